// SPDX-License-Identifier: MIT
// End-to-end checks that a host can find a simulated adapter, talk to it and run programs.
#include <gtest/gtest.h>

#include "tests/sim/SimHarness.h"

using namespace simtest;

TEST(SimSmoke, EnumeratesAndAnswersSerialText) {
  Host host("SMK01 chip=W25Q32JV; SMK02 chip=24LC256");
  ASSERT_TRUE(host.device);
  auto list = host.transport->Enumerate(false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].serialNumber, "SMK01");
  EXPECT_EQ(list[0].path, "sim:SMK01");
  EXPECT_EQ(list[1].serialNumber, "SMK02");
  EXPECT_TRUE(host.transport->Enumerate(true).empty());
  Result serial = host.ControlIn(0x48, 24);
  ASSERT_EQ(serial.status, TransferStatus::Completed);
  Bytes expected = {'S', 0, 'M', 0, 'K', 0, '0', 0, '1', 0};
  expected.resize(24, 0);
  EXPECT_EQ(serial.data, expected);
}

TEST(SimSmoke, ReadsJedecIdThroughAProgram) {
  Host host("SMK03 chip=W25Q32JV-IQ");
  Program p;
  p.Mode(0);
  p.Power(true, 3);
  uint16_t id = p.Spi({0x9F}, 3);
  p.Power(false, 3);
  p.End();
  RunOutcome out = RunProgram(host, p);
  ASSERT_TRUE(out.ended);
  ASSERT_FALSE(out.payload.empty());
  // Responses: 0x84 (8), 0x83 (8), then the 0x52 response.
  std::size_t at = 16;
  ASSERT_GE(out.payload.size(), at + 24);
  EXPECT_EQ(Be16(out.payload, at), id);
  EXPECT_EQ(out.payload[at + 2], 0x52);
  EXPECT_EQ(out.payload[at + 3], 0);
  EXPECT_EQ(Be32(out.payload, at + 8), 4u);
  Bytes data(out.payload.begin() + at + 12, out.payload.begin() + at + 16);
  EXPECT_EQ(data, (Bytes{0xFF, 0xEF, 0x40, 0x16}));
  EXPECT_EQ(out.payload[at + 16], 0x52);
  EXPECT_EQ(out.payload[at + 17], 0);
}

TEST(SimSmoke, WritesAndReadsAnI2cEeprom) {
  Host host("SMK04 chip=24LC256");
  Program p;
  p.Mode(1);
  p.Power(true, 3);
  p.I2cWrite(0x50, {0x01, 0x00, 0xAA, 0xBB, 0xCC});
  p.I2cAck(0x50);
  p.I2cRead(0x50, {0x01, 0x00}, 3);
  p.Power(false, 3);
  p.End();
  RunOutcome out = RunProgram(host, p);
  ASSERT_TRUE(out.ended);
  // 0x84 8, 0x83 8, 0x44 8, 0x4F 12, then 0x43.
  std::size_t at = 36;
  ASSERT_GE(out.payload.size(), at + 24);
  EXPECT_EQ(out.payload[16 + 2], 0x44);
  EXPECT_EQ(out.payload[16 + 3], 0);
  EXPECT_EQ(out.payload[at + 2], 0x43);
  EXPECT_EQ(out.payload[at + 3], 0);
  EXPECT_EQ(Be32(out.payload, at + 12), 3u);
  EXPECT_EQ(Bytes(out.payload.begin() + at + 16, out.payload.begin() + at + 19),
            (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(out.payload[at + 20], 0x43);
  EXPECT_EQ(out.payload[at + 21], 0);
}
