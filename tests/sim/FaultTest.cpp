// SPDX-License-Identifier: MIT
// Every configurable fault, observed at the transport interface.
#include <gtest/gtest.h>

#include <thread>

#include "sim/tarvik2/SimControl.h"
#include "tests/sim/SimHarness.h"

using namespace simtest;

namespace {

// A program reading `length` bytes of an SPI flash in one transfer.
Program LongRead(uint32_t length) {
  Program p;
  p.Mode(0);
  p.Power(true);
  // The read opcode 0x03 and a 24-bit address of 0 go out first, so the data comes from where
  // FillPattern starts writing.
  p.Spi({0x03, 0, 0, 0}, length);
  p.End();
  return p;
}

// Needs the Host that creates the adapter to exist first. A failed ASSERT_TRUE leaves only this
// helper, and the calling test carries on.
void FillPattern(const std::string& serial) {
  auto adapter = sim::FindAdapter(serial);
  ASSERT_TRUE(adapter);
  Bytes pattern(1 << 20);
  // Mixing in the second byte of the offset makes the pattern repeat after 65536 bytes instead of
  // 256: offset 0x0000 holds 0x00, offset 0x0100 holds 0x01. A 40000-byte read therefore never
  // runs through the whole pattern twice.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i ^ (i >> 8));
  adapter->WriteChip(0, pattern);
}

// Counts reports, not bits: 0x11 adds one for 0x01 and, in a separate call, one for 0x10.
int CountEvents(const RunOutcome& out, uint8_t bit) {
  int n = 0;
  for (uint8_t ev : out.events) n += (ev & bit) ? 1 : 0;
  return n;
}

}  // namespace

TEST(SimFaults, NoAcknowledgeFromAnAddressOn) {
  Host host("FT01 chip=24LC256 fault=nack-from:0x100");
  Program p;
  p.Mode(1);
  p.Power(true);
  // Two data bytes from 0x00FE end at 0x00FF, the last address the fault leaves working.
  uint16_t below = p.I2cWrite(0x50, {0x00, 0xFE, 0x11, 0x22});
  p.I2cAck(0x50);
  // Address 0x0100 is complete only with its second byte, so the refusal falls on that byte and
  // 0x33 is never accepted.
  uint16_t above = p.I2cWrite(0x50, {0x01, 0x00, 0x33});
  uint16_t readAbove = p.I2cRead(0x50, {0x01, 0x00}, 2);
  uint16_t readBelow = p.I2cRead(0x50, {0x00, 0xFE}, 2);
  p.End();
  std::vector<Response> r = RunAndParse(host, p);
  EXPECT_EQ(FindResponse(r, below)->status, 0);
  const Response* w = FindResponse(r, above);
  EXPECT_EQ(w->status, 131);
  EXPECT_EQ(Be32(w->fields, 0), 1u);  // only the first address byte was acknowledged
  EXPECT_EQ(FindResponse(r, readAbove)->status, 131);
  // This read comes after two failed commands, so a refusal neither ends the program nor spoils
  // lower addresses.
  EXPECT_EQ(FindResponse(r, readBelow)->status, 0);
  EXPECT_EQ(FindResponse(r, readBelow)->data, (Bytes{0x11, 0x22}));
  Bytes chip;
  // Looks into the chip directly, past the bus: 0xFF is the erased state, so the refused write
  // left nothing behind.
  sim::FindAdapter("FT01")->ReadChip(0x100, 1, &chip);
  EXPECT_EQ(chip, Bytes{0xFF});
}

TEST(SimFaults, StuckBusyRunsThePollsOut) {
  Host spi("FT02 chip=W25Q32JV-IQ fault=stuck-busy");
  Program p;
  p.Mode(0);
  p.Power(true);
  uint16_t wait = p.WaitStatus(0x05, 50, 1);
  uint16_t longWait = p.WaitStatus(0x05, 40000, 10);
  p.End();
  std::vector<Response> r = RunAndParse(spi, p);
  EXPECT_EQ(FindResponse(r, wait)->status, 162);
  // All 50 polls were used up, and the status byte after the count still has the flash's busy bit,
  // bit 0, set.
  EXPECT_EQ(Be32(FindResponse(r, wait)->fields, 0), 50u);
  EXPECT_EQ(FindResponse(r, wait)->fields[4] & 0x01, 0x01);
  EXPECT_EQ(FindResponse(r, longWait)->status, 162);

  Host i2c("FT03 chip=24LC256 fault=stuck-busy");
  Program q;
  q.Mode(1);
  q.Power(true);
  uint16_t ack = q.I2cAck(0x50);
  uint16_t read = q.I2cRead(0x50, {0, 0}, 1);
  q.End();
  r = RunAndParse(i2c, q);
  EXPECT_EQ(FindResponse(r, ack)->status, 134);
  EXPECT_EQ(FindResponse(r, ack)->fields[7], 0);
  // The acknowledge poll has its own status, 134, while a plain read of the busy part fails with
  // 131, as for a refused address.
  EXPECT_EQ(FindResponse(r, read)->status, 131);
}

// The first bus command after Power(true) has to report the missing supply, with a status that
// depends on the bus: 163 on SPI, 135 on I2C.
TEST(SimFaults, NoTargetSupply) {
  Host host("FT04 chip=W25Q32JV-IQ fault=no-supply");
  Program p;
  p.Mode(0);
  p.Power(true);
  uint16_t id = p.Spi({0x9F}, 3);
  p.End();
  std::vector<Response> r = RunAndParse(host, p);
  EXPECT_EQ(FindResponse(r, id)->status, 163);

  Host i2c("FT05 chip=24LC256 fault=no-supply");
  Program q;
  q.Mode(1);
  q.Power(true);
  uint16_t read = q.I2cRead(0x50, {0, 0}, 1);
  q.End();
  r = RunAndParse(i2c, q);
  EXPECT_EQ(FindResponse(r, read)->status, 135);
}

TEST(SimFaults, UnplugAfterCommands) {
  Host host("FT06 chip=none fault=unplug-after-commands:3");
  Program p;
  for (int i = 0; i < 5; ++i) p.Add(0x92, 0, {0, 1, 0, 0});
  p.End();
  host.ControlOut(0x03, 1);
  ASSERT_EQ(host.BulkOut(p.Blocks()[0]).status, TransferStatus::Completed);
  Bytes record(16, 0);
  record[0] = 1;
  host.ControlOut(0x02, 0, record);
  EXPECT_EQ(host.Report(5000).status, TransferStatus::NoDevice);
  EXPECT_EQ(host.ControlIn(0x41, 8).status, TransferStatus::NoDevice);
  EXPECT_EQ(host.BulkIn(16384, 1000).status, TransferStatus::NoDevice);
  EXPECT_TRUE(host.transport->Enumerate(false).empty());
  chipwright::transport::usb::DeviceInfo info;
  info.path = "sim:FT06";
  EXPECT_EQ(host.transport->Open(info), nullptr);
  EXPECT_EQ(sim::FindAdapter("FT06")->Stats().commandsExecuted, 3u);

  // Plugged in again it is a fresh adapter.
  EXPECT_EQ(sim::HandleControlRequest("plug FT06"), "ok");
  ASSERT_EQ(host.transport->Enumerate(false).size(), 1u);
  auto device = host.transport->Open(host.transport->Enumerate(false)[0]);
  ASSERT_TRUE(device);
}

TEST(SimFaults, UnplugAfterBlocks) {
  Host host("FT07 chip=none fault=unplug-after-blocks:2");
  Program p;
  p.Power(true);
  for (int i = 0; i < 3; ++i) p.Spi(Bytes(16000, 0), 0, 0x30);
  p.End();
  std::vector<Bytes> blocks = p.Blocks();
  ASSERT_GE(blocks.size(), 3u);
  // The program is never started, so only the arrival of blocks counts: two are taken and the
  // third finds no device.
  host.ControlOut(0x03, 1);
  EXPECT_EQ(host.BulkOut(blocks[0]).status, TransferStatus::Completed);
  EXPECT_EQ(host.BulkOut(blocks[1]).status, TransferStatus::Completed);
  EXPECT_EQ(host.BulkOut(blocks[2]).status, TransferStatus::NoDevice);
  EXPECT_TRUE(host.transport->Enumerate(false).empty());
}

TEST(SimFaults, ALostBlockIsNeverAnnounced) {
  Host good("FT08a chip=spi-flash:size=1M");
  Host bad("FT08b chip=spi-flash:size=1M fault=lose-block:2");
  FillPattern("FT08a");
  FillPattern("FT08b");
  RunOutcome expected = RunProgram(good, LongRead(40000));
  RunOutcome got = RunProgram(bad, LongRead(40000));
  // A block carries at most 16344 payload bytes. Two hold 32688, too few for 40000 data bytes, and
  // three hold 49032.
  ASSERT_EQ(expected.blocks.size(), 3u);
  ASSERT_TRUE(got.ended);
  ASSERT_EQ(got.blocks.size(), 2u);
  EXPECT_EQ(got.blocks[0], expected.blocks[0]);
  // The third block follows the first directly. The host gets two reports for two blocks, so only
  // the missing data shows the loss.
  EXPECT_EQ(got.blocks[1], expected.blocks[2]);
  EXPECT_EQ(CountEvents(got, 0x01), 2);
  Result buffers = bad.ControlIn(0x42, 8);
  // Equal bytes 2 and 3 mean that no response block is waiting: the lost one does not keep its
  // place in the buffer.
  EXPECT_EQ(buffers.data[2], buffers.data[3]);
}

TEST(SimFaults, AStaleBlockTakesThePlaceOfTheNextOne) {
  Host good("FT09a chip=spi-flash:size=1M");
  Host bad("FT09b chip=spi-flash:size=1M fault=stale-block:2");
  FillPattern("FT09a");
  FillPattern("FT09b");
  RunOutcome expected = RunProgram(good, LongRead(40000));
  RunOutcome got = RunProgram(bad, LongRead(40000));
  ASSERT_EQ(got.blocks.size(), 3u);
  EXPECT_EQ(got.blocks[0], expected.blocks[0]);
  // The number of blocks and reports stays right, unlike with a lost block. Only the content
  // tells, as the first block comes twice.
  EXPECT_EQ(got.blocks[1], expected.blocks[0]);
  EXPECT_EQ(got.blocks[2], expected.blocks[2]);
  EXPECT_EQ(CountEvents(got, 0x01), 3);
}

TEST(SimFaults, AReportHeldBackPastTheHostsTimeOut) {
  Host host("FT10 chip=none fault=hold-report:1:600");
  Bytes block(12, 0);
  block[0] = 0xDA;
  block[3] = 4;
  block.insert(block.end(), {0x00, 0x01, 0x81, 0x00});
  ASSERT_EQ(host.BulkOut(block).status, TransferStatus::Completed);
  // The hold of 600 lies between the two time-outs, 100 and 5000. The read that times out must not
  // use up the report, which the next read still gets.
  EXPECT_EQ(host.Report(100).status, TransferStatus::TimedOut);
  Result late = host.Report(5000);
  EXPECT_EQ(late.status, TransferStatus::Completed);
  EXPECT_EQ(late.data[0], 0x11);
}

TEST(SimFaults, AnErrorWordEndsTheNextProgram) {
  Host host("FT11 chip=none fault=error-word:0x0100");
  Program p;
  p.End();
  RunOutcome first = RunProgram(host, p);
  EXPECT_EQ(first.errorWord, 0x0100);
  RunOutcome second = RunProgram(host, p);
  // The fault is spent after one run, so the same program then ends without an error word.
  EXPECT_EQ(second.errorWord, 0);
}

TEST(SimFaults, EndBitsAskTheHostToRunAgainOrRaiseAnAlert) {
  Host host("FT15 chip=none fault=end-bits:0x40 fault=error-word:0x0004");
  Program p;
  p.End();
  RunOutcome first = RunProgram(host, p);
  ASSERT_FALSE(first.events.empty());
  // The extra bits are merged into the ending report: 0x11 (response ready, ended) with 0x40 gives
  // 0x51, and 0xA0 below gives 0xB1.
  EXPECT_EQ(first.events.back(), 0x51);
  EXPECT_EQ(first.errorWord, 0x0004);
  RunOutcome second = RunProgram(host, p);
  EXPECT_EQ(second.events.back(), 0x11);
  EXPECT_EQ(sim::HandleControlRequest("fault FT15 end-bits:0xA0"), "ok");
  RunOutcome third = RunProgram(host, p);
  EXPECT_EQ(third.events.back(), 0xB1);
  // 0x01 is the report's own response-ready bit, so it is refused as an extra end bit.
  EXPECT_EQ(sim::HandleControlRequest("fault FT15 end-bits:0x01").rfind("error:", 0), 0u);
}

TEST(SimFaults, MalformedResponseBlocks) {
  Host mark("FT12 chip=none fault=bad-mark:1");
  Program p;
  p.Add(0x81, 0);
  p.End();
  RunOutcome out = RunProgram(mark, p);
  ASSERT_EQ(out.blocks.size(), 1u);
  EXPECT_EQ(out.blocks[0][0], 0x00);
  // The block header takes 8 bytes and the command number 2, so byte 10 is the opcode. Each of the
  // two faults damages one of these bytes and leaves the other intact.
  EXPECT_EQ(out.blocks[0][10], 0x81);

  Host opcode("FT13 chip=none fault=bad-opcode:1");
  out = RunProgram(opcode, p);
  ASSERT_EQ(out.blocks.size(), 1u);
  EXPECT_EQ(out.blocks[0][0], 0xDB);
  EXPECT_EQ(out.blocks[0][10], 0xFF);
}

TEST(SimFaults, FaultsSwitchedAtRunTime) {
  Host host("FT14 chip=spi-flash:size=1M");
  FillPattern("FT14");
  EXPECT_EQ(sim::HandleControlRequest("fault FT14 lose-block:1"), "ok");
  RunOutcome lost = RunProgram(host, LongRead(100));
  // 100 bytes fit in one block, so losing it leaves nothing to read, yet the program's end is
  // still reported.
  EXPECT_TRUE(lost.blocks.empty());
  EXPECT_TRUE(lost.ended);
  EXPECT_EQ(sim::HandleControlRequest("fault FT14 clear"), "ok");
  RunOutcome fine = RunProgram(host, LongRead(100));
  EXPECT_EQ(fine.blocks.size(), 1u);
  // A count of zero and an unknown fault name are both answered with text starting with "error:".
  EXPECT_EQ(sim::HandleControlRequest("fault FT14 unplug-after-commands:0").rfind("error:", 0), 0u);
  EXPECT_EQ(sim::HandleControlRequest("fault FT14 wobble").rfind("error:", 0), 0u);
}
