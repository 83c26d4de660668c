// SPDX-License-Identifier: MIT
// The legacy adapter's firmware model through the SCSI transport interface: CDBs written out
// byte by byte as the adapter's command table gives them, answers and sense data checked
// byte by byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "sim/tarvik/FirmwareCommands.h"
#include "sim/tarvik/LegacySimTransport.h"

namespace {

using chipwright::transport::scsi::Command;
using chipwright::transport::scsi::DataDirection;
using chipwright::transport::scsi::Outcome;

struct Node {
  explicit Node(const std::string& config) {
    std::string error;
    transport = sim::CreateSimulatedScsiTransport(config, &error);
    EXPECT_TRUE(transport) << error;
    int osError = 0;
    if (transport) device = transport->Open(1, &osError);
    EXPECT_TRUE(device) << osError;
  }
  Outcome Run(std::vector<uint8_t> cdb, DataDirection direction = DataDirection::None,
              std::vector<uint8_t>* data = nullptr) {
    Command command;
    command.cdb = cdb;
    command.direction = direction;
    if (data) command.SetDataPhase(*data);
    Outcome outcome;
    device->Execute(command, &outcome);
    return outcome;
  }
  std::unique_ptr<chipwright::transport::scsi::Transport> transport;
  std::unique_ptr<chipwright::transport::scsi::Device> device;
};

TEST(LegacyFirmware, InquiryIdentifiesTheAdapter) {
  Node node("LFW-0001 chip=W25Q32JV-IQ");
  std::vector<uint8_t> answer(36, 0xAA);
  Outcome o = node.Run({0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, DataDirection::In, &answer);
  ASSERT_EQ(o.osError, 0);
  EXPECT_EQ(o.status, 0x00);
  EXPECT_EQ(o.residual, 0u);
  const std::string vendor(answer.begin() + 8, answer.begin() + 16);
  const std::string product(answer.begin() + 16, answer.begin() + 32);
  EXPECT_EQ(vendor, "VERAN   ");
  EXPECT_EQ(product, "USB-SPI/I2C Cnv.");
  EXPECT_TRUE(chipwright::transport::scsi::IdentifiesAdapter(answer));
}

TEST(LegacyFirmware, SpiSendAndReceivePhasesReadTheJedecId) {
  Node node("LFW-0002 chip=W25Q32JV-IQ");
  // Supply on at 3.3 V, SPI master.
  EXPECT_EQ(node.Run({0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(node.Run({0xDD, 0, 0, 0, 0x00, 0, 0, 0, 0, 0}).status, 0);
  std::vector<uint8_t> out = {0x9F, 0x00, 0x00, 0x00};
  Outcome o = node.Run({0xF1, 0x01, 0, 0, 0, 0, 0, 0x00, 0x04, 0}, DataDirection::Out, &out);
  ASSERT_EQ(o.status, 0);
  std::vector<uint8_t> in(4, 0);
  o = node.Run({0xF2, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0}, DataDirection::In, &in);
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(in, (std::vector<uint8_t>{0xFF, 0xEF, 0x40, 0x16}));
}

TEST(LegacyFirmware, UnsuppliedFlashAnswersAllOnes) {
  Node node("LFW-0003 chip=W25Q32JV-IQ");
  std::vector<uint8_t> out = {0x9F, 0x00, 0x00, 0x00};
  ASSERT_EQ(node.Run({0xF1, 0x01, 0, 0, 0, 0, 0, 0x00, 0x04, 0}, DataDirection::Out, &out).status, 0);
  std::vector<uint8_t> in(4, 0);
  ASSERT_EQ(node.Run({0xF2, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0}, DataDirection::In, &in).status, 0);
  EXPECT_EQ(in, (std::vector<uint8_t>(4, 0xFF)));
}

TEST(LegacyFirmware, I2cWithoutAcknowledgeIsCheckConditionWithAdapterSense) {
  Node node("LFW-0004 chip=24LC02B");
  node.Run({0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0});
  node.Run({0xDD, 0, 0, 0, 0x04, 0, 0, 0, 0, 0});
  std::vector<uint8_t> data(4, 0);
  // Slave 0x51 is not the chip (0x50).
  Outcome o = node.Run({0xEB, 0, 0x00, 0x51, 0x02, 0, 0, 0x00, 0x04, 0}, DataDirection::In, &data);
  EXPECT_EQ(o.osError, 0);
  EXPECT_EQ(o.status, 0x02);
  ASSERT_EQ(o.senseLength, 18u);
  const std::vector<uint8_t> sense(o.sense, o.sense + 18);
  EXPECT_EQ(sense, (std::vector<uint8_t>{0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x80, 0x05,
                                         0, 0, 0, 0}));
  // REQUEST SENSE gives the same bytes afterwards.
  std::vector<uint8_t> again(18, 0);
  ASSERT_EQ(node.Run({0x03, 0, 0, 0, 18, 0}, DataDirection::In, &again).status, 0);
  EXPECT_EQ(again, sense);
}

TEST(LegacyFirmware, I2cWriteThenRegisterReadRoundTrips) {
  Node node("LFW-0005 chip=24LC02B");
  node.Run({0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0});
  node.Run({0xDD, 0, 0, 0, 0x04, 0, 0, 0, 0, 0});
  node.Run({0xE8, 0, 0x01, 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> page = {0x10, 0xDE, 0xAD, 0xBE, 0xEF};  // word address 0x10, four bytes
  ASSERT_EQ(node.Run({0xEC, 0, 0x00, 0x50, 0x02, 0, 0, 0x00, 0x05, 0}, DataDirection::Out, &page).status, 0);
  // During the write cycle the chip does not acknowledge; the host waits as the programmer does.
  std::vector<uint8_t> data(4, 0);
  Outcome o;
  for (int i = 0; i < 20; ++i) {
    o = node.Run({0xEB, 0, 0x00, 0x50, 0x06, 0x10, 0, 0x00, 0x04, 0}, DataDirection::In, &data);
    if (o.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(LegacyFirmware, AOneByteCdbInATwoByteBufferMovesOneByte) {
  Node node("LFW-0006 chip=W25Q32JV-IQ");
  node.Run({0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> out = {0x05, 0x77};
  ASSERT_EQ(node.Run({0xF1, 0x11, 0, 0, 0, 0, 0, 0x00, 0x01, 0}, DataDirection::Out, &out).residual, 1u);
  const auto recent = sim::FindLegacyAdapter("LFW-0006")->RecentCommands();
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.back().dataOut, (std::vector<uint8_t>{0x05}));
  EXPECT_EQ(recent.back().offered, 2u);
}

TEST(LegacyFirmware, AdapterEepromWriteAndRead) {
  Node node("LFW-0007 chip=W25Q32JV-IQ");
  std::vector<uint8_t> out = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(node.Run({0xF9, 0, 0, 0, 0, 0x00, 0, 0x00, 0x06, 0}, DataDirection::Out, &out).status, 0);
  std::vector<uint8_t> in(6, 0);
  ASSERT_EQ(node.Run({0xF8, 0, 0, 0, 0, 0x00, 0, 0x00, 0x06, 0}, DataDirection::In, &in).status, 0);
  EXPECT_EQ(in, out);
}

TEST(LegacyFirmware, UnknownOpcodeIsIllegalRequest) {
  Node node("LFW-0008 chip=W25Q32JV-IQ");
  Outcome o = node.Run({0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(o.status, 0x02);
  EXPECT_EQ(o.sense[2], 0x05);
  EXPECT_EQ(o.sense[12], 0x20);
}

TEST(LegacyFirmware, SpiPhaseLongerThanTheBufferOverflows) {
  Node node("LFW-0009 chip=W25Q32JV-IQ");
  std::vector<uint8_t> out(257, 0);
  Outcome o = node.Run({0xF1, 0x01, 0, 0, 0, 0, 0, 0x01, 0x01, 0}, DataDirection::Out, &out);
  ASSERT_EQ(o.status, 0x02);
  EXPECT_EQ(o.sense[12], 0x80);
  EXPECT_EQ(o.sense[13], 0x06);
}

TEST(LegacyFirmware, SlaveStatusAndDataOfAQueuedBlock) {
  Node node("LFW-0010 chip=24LC02B");
  auto adapter = sim::FindLegacyAdapter("LFW-0010");
  const uint8_t status[4] = {0x11, 0x22, 0x33, 0x44};
  adapter->QueueSlaveData(true, {9, 8, 7}, status);
  std::vector<uint8_t> six(6, 0xEE);
  // Not in a slave mode: nothing announced.
  ASSERT_EQ(node.Run({0xEF, 0, 0, 0, 0, 0, 0, 0x00, 0x06, 0}, DataDirection::In, &six).status, 0);
  EXPECT_EQ(six, (std::vector<uint8_t>(6, 0)));
  node.Run({0xDD, 0, 0, 0, 0x06, 0, 0, 0, 0, 0});  // I2C slave
  ASSERT_EQ(node.Run({0xEF, 0, 0, 0, 0, 0, 0, 0x00, 0x06, 0}, DataDirection::In, &six).status, 0);
  EXPECT_EQ(six, (std::vector<uint8_t>{0x00, 0x03, 0x11, 0x22, 0x33, 0x44}));
  std::vector<uint8_t> data(3, 0);
  ASSERT_EQ(node.Run({0xED, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0}, DataDirection::In, &data).status, 0);
  EXPECT_EQ(data, (std::vector<uint8_t>{9, 8, 7}));
}

TEST(LegacyFirmware, HardwareInformationCarriesTheClockOfTheBus) {
  Node node("LFW-0011 chip=W25Q32JV-IQ");
  node.Run({0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0});
  // 5000 kHz asked: 12 MHz divided by 3 = 4000 kHz made.
  node.Run({0xF0, 0, 0x13, 0x88, 0x01, 0, 0, 0, 0, 0});
  std::vector<uint8_t> info(8, 0);
  ASSERT_EQ(node.Run({0xDE, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0}, DataDirection::In, &info).status, 0);
  EXPECT_EQ(info[0], 0x01);  // supply on, SPI
  EXPECT_EQ(info[1], 0x0F);
  EXPECT_EQ(info[2], 0xA0);
  EXPECT_EQ(info[6], 0x02);  // 3.3 V
}

TEST(LegacyFirmware, OneProgramAtATimeAndUnplugFails) {
  std::string error;
  auto transport = sim::CreateSimulatedScsiTransport("LFW-0012 chip=W25Q32JV-IQ", &error);
  ASSERT_TRUE(transport);
  int osError = 0;
  auto first = transport->Open(1, &osError);
  ASSERT_TRUE(first);
  EXPECT_FALSE(transport->Open(1, &osError));
  EXPECT_EQ(osError, EBUSY);
  EXPECT_FALSE(transport->Open(2, &osError));
  EXPECT_EQ(osError, ENOENT);
  sim::FindLegacyAdapter("LFW-0012")->Unplug();
  std::vector<uint8_t> cdb = {0x00, 0, 0, 0, 0, 0};
  Command command;
  command.cdb = cdb;
  Outcome o;
  first->Execute(command, &o);
  EXPECT_EQ(o.osError, ENODEV);
  sim::FindLegacyAdapter("LFW-0012")->Plug();
}

}  // namespace
