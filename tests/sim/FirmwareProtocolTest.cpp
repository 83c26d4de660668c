// SPDX-License-Identifier: MIT
// The simulated firmware as the host sees it on the wire: vendor requests and their records,
// the code buffer, response blocks, interrupt reports, modes, segments and reset.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "sim/tarvik2/SimControl.h"
#include "tests/sim/SimHarness.h"

using namespace simtest;

namespace {

// One command block holding the given payload bytes.
Bytes Block(const Bytes& payload) {
  Bytes block(12, 0);
  block[0] = 0xDA;
  block[2] = static_cast<uint8_t>(payload.size() >> 8);
  block[3] = static_cast<uint8_t>(payload.size());
  block[7] = static_cast<uint8_t>(payload.size());
  block[11] = 1;
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// Writes a pattern of SIZE bytes into the chip of adapter SERIAL at ADDRESS and returns it.
Bytes PutPattern(const std::string& serial, uint32_t address, std::size_t size) {
  Bytes pattern(size);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  auto adapter = sim::FindAdapter(serial);
  EXPECT_TRUE(adapter && adapter->WriteChip(address, pattern));
  return pattern;
}

}  // namespace

TEST(SimFirmware, RecordsOfAnIdleAdapter) {
  Host host("FW01 chip=W25Q32JV");
  Result state = host.ControlIn(0x41, 8);
  ASSERT_EQ(state.status, TransferStatus::Completed);
  EXPECT_EQ(state.data, (Bytes{0x00, 0x00, 0, 0, 0, 0, 0, 0}));
  Result buffers = host.ControlIn(0x42, 8);
  EXPECT_EQ(buffers.data, (Bytes{0x10, 0x10, 0x10, 0x10, 0, 0, 0, 0}));
  Result reset = host.ControlIn(0x49, 4);
  EXPECT_EQ(reset.data, (Bytes{0, 0, 0, 0}));
  Result version = host.ControlIn(0x45, 16);
  ASSERT_EQ(version.data.size(), 16u);
  EXPECT_EQ(Bytes(version.data.begin(), version.data.begin() + 4), (Bytes{2, 1, 0, 7}));
  // An I2C part puts the adapter on the I2C bus at power-up.
  Host i2c("FW01b chip=24LC02B");
  EXPECT_EQ(i2c.ControlIn(0x41, 8).data[1], 1);
}

TEST(SimFirmware, RequestsItDoesNotKnowStall) {
  Host host("FW02 chip=none");
  struct Case {
    uint8_t type, request;
    uint16_t value, index, length;
  } cases[] = {
      {0xC0, 0x47, 0, 0, 8},        // unknown vendor request
      {0x40, 0x41, 0, 0, 0},        // device state asked for in the wrong direction
      {0x80, 0x06, 0x0100, 0, 18},  // a standard request
      {0xC0, 0x81, 4090, 0, 16},    // configuration memory beyond its 4096 bytes
      {0xC0, 0x83, 0x0010, 0, 4},   // processor memory below its base
      {0xC0, 0x85, 1024, 0, 1},     // logic memory beyond its end
  };
  for (const Case& c : cases) {
    Transfer t;
    t.type = EndpointType::Control;
    t.setup[0] = c.type;
    t.setup[1] = c.request;
    t.setup[2] = static_cast<uint8_t>(c.value);
    t.setup[3] = static_cast<uint8_t>(c.value >> 8);
    t.setup[4] = static_cast<uint8_t>(c.index);
    t.setup[5] = static_cast<uint8_t>(c.index >> 8);
    t.setup[6] = static_cast<uint8_t>(c.length);
    t.setup[7] = static_cast<uint8_t>(c.length >> 8);
    t.timeoutMs = 1000;
    Bytes buffer(c.length);
    Result r = RunTransfer(*host.device, t, buffer);
    EXPECT_EQ(r.status, TransferStatus::Stall)
        << "type " << int(c.type) << " request " << int(c.request);
  }
}

TEST(SimFirmware, MemoryAreasKeepWhatIsWritten) {
  Host host("FW03 chip=none");
  ASSERT_EQ(host.ControlOut(0x82, 0x0010, {1, 2, 3, 4}).status, TransferStatus::Completed);
  EXPECT_EQ(host.ControlIn(0x81, 4, 0x0010).data, (Bytes{1, 2, 3, 4}));
  // Processor address 0x20000100 travels as setup bytes 20 00 01 00.
  ASSERT_EQ(host.ControlOut(0x84, 0x0020, {9, 8, 7}, 0x0001).status, TransferStatus::Completed);
  EXPECT_EQ(host.ControlIn(0x83, 3, 0x0020, 0x0001).data, (Bytes{9, 8, 7}));
  ASSERT_EQ(host.ControlOut(0x86, 1020, {5, 6, 7, 8}).status, TransferStatus::Completed);
  EXPECT_EQ(host.ControlIn(0x85, 4, 1020).data, (Bytes{5, 6, 7, 8}));
  // A request with no data stage still completes.
  EXPECT_EQ(host.ControlIn(0x81, 0, 0).status, TransferStatus::Completed);
}

TEST(SimFirmware, ModeZeroRunsABlockOnArrival) {
  Host host("FW04 chip=none");
  // Command 1: 0x81, firmware version.
  ASSERT_EQ(host.BulkOut(Block({0x00, 0x01, 0x81, 0x00})).status, TransferStatus::Completed);
  Result report = host.Report();
  ASSERT_EQ(report.status, TransferStatus::Completed);
  // One report: response ready and program ended, command 1, code buffer empty, one block of
  // 20 bytes waiting (15/16 free), report number 1, no error word.
  Bytes expectedReport = {0x11, 0, 0x00, 0x01, 0x10, 0x0F, 0x00, 0x01,
                          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  expectedReport.resize(32, 0);
  EXPECT_EQ(report.data, expectedReport);
  Result buffers = host.ControlIn(0x42, 8);
  EXPECT_EQ(buffers.data, (Bytes{0x10, 0x10, 0x10, 0x0F, 0, 0, 0, 1}));
  Result block = host.BulkIn(16384);
  ASSERT_EQ(block.status, TransferStatus::Completed);
  EXPECT_EQ(block.data, (Bytes{0xDB, 0x00, 0x00, 0x0C, 0, 0, 0, 0,              //
                               0x00, 0x01, 0x81, 0x00, 0, 0, 0, 0, 2, 1, 0, 7}));
  EXPECT_EQ(host.ControlIn(0x42, 8).data, (Bytes{0x10, 0x10, 0x10, 0x10, 0, 0, 0, 0}));
  Result state = host.ControlIn(0x41, 8);
  EXPECT_EQ(state.data, (Bytes{0x10, 0x00, 0, 0, 0x00, 0x01, 0x00, 0x01}));
}

TEST(SimFirmware, ModeOneWaitsForExecute) {
  Host host("FW05 chip=none");
  ASSERT_EQ(host.ControlOut(0x03, 1).status, TransferStatus::Completed);
  ASSERT_EQ(host.BulkOut(Block({0x00, 0x01, 0x81, 0x00, 0x00, 0x02, 0x87, 0x00})).status,
            TransferStatus::Completed);
  EXPECT_EQ(host.Report(150).status, TransferStatus::TimedOut);
  Result state = host.ControlIn(0x41, 8);
  EXPECT_EQ(state.data, (Bytes{0x40, 0x00, 0, 1, 0, 0, 0, 0}));
  // Byte 0 other than 1 does not start it.
  Bytes record(16, 0);
  record[0] = 2;
  host.ControlOut(0x02, 0, record);
  EXPECT_EQ(host.Report(150).status, TransferStatus::TimedOut);
  record[0] = 1;
  ASSERT_EQ(host.ControlOut(0x02, 0, record).status, TransferStatus::Completed);
  EXPECT_EQ(host.NextEvents(), 0x11);
  Result block = host.BulkIn();
  ASSERT_EQ(block.data.size(), 8u + 12 + 8);
  EXPECT_EQ(Bytes(block.data.begin() + 20, block.data.end()),
            (Bytes{0x00, 0x02, 0x87, 0x00, 0, 0, 0, 0}));
}

TEST(SimFirmware, CodeBufferTakesBlocksOnlyWhileItHasRoom) {
  Host host("FW06 chip=none code-blocks=2");
  Program p;
  p.Power(true);
  for (int i = 0; i < 5; ++i) p.Spi(Bytes(16000, 0x5A), 0, 0x30);
  p.End();
  std::vector<Bytes> blocks = p.Blocks();
  ASSERT_EQ(blocks.size(), 5u);
  host.ControlOut(0x03, 1);
  ASSERT_EQ(host.BulkOut(blocks[0]).status, TransferStatus::Completed);
  EXPECT_EQ(host.ControlIn(0x41, 8).data[0] & 0x04, 0);
  ASSERT_EQ(host.BulkOut(blocks[1]).status, TransferStatus::Completed);
  EXPECT_EQ(host.ControlIn(0x41, 8).data[0] & 0x04, 0x04);
  EXPECT_EQ(host.ControlIn(0x42, 8).data[1], 0x00);
  // A third block is not taken: the request stays pending until its time-out.
  EXPECT_EQ(host.BulkOut(blocks[2], 150).status, TransferStatus::TimedOut);

  Bytes record(16, 0);
  record[0] = 1;
  host.ControlOut(0x02, 0, record);
  std::size_t next = 2;
  int wantsCode = 0;
  for (;;) {
    uint8_t ev = host.NextEvents();
    ASSERT_NE(ev, 0xFF);
    if (ev & 0x01) host.BulkIn();
    if (ev & 0x08) {
      ++wantsCode;
      if (next < blocks.size()) {
        ASSERT_EQ(host.BulkOut(blocks[next]).status, TransferStatus::Completed);
        ++next;
      }
    }
    if (ev & 0x10) break;
  }
  EXPECT_EQ(next, blocks.size());
  // Blocks 1-4 were read to the end while the program still wanted code.
  EXPECT_EQ(wantsCode, 4);
}

TEST(SimFirmware, LongResponsesStreamInBlocksOfAtMost16352Bytes) {
  Host host("FW07 chip=spi-flash:size=1M");
  const Bytes pattern = PutPattern("FW07", 0x100, 40000);
  Program p;
  p.Power(true);
  p.Spi({0x03, 0x00, 0x01, 0x00}, 40000);
  p.End();
  RunOutcome out = RunProgram(host, p);
  ASSERT_TRUE(out.ended);
  ASSERT_EQ(out.blocks.size(), 3u);
  for (std::size_t i = 0; i < out.blocks.size(); ++i) {
    const Bytes& b = out.blocks[i];
    EXPECT_EQ(b[0], 0xDB);
    EXPECT_EQ(Be16(b, 2), b.size() - 8);
    if (i + 1 < out.blocks.size()) {
      EXPECT_EQ(b.size(), 16352u);
    }
  }
  // 0x83 response (8), then the 0x52 response: 12 + 40004 + 4, then 0x87 (8).
  ASSERT_EQ(out.payload.size(), 8u + 12 + 40004 + 4 + 8);
  EXPECT_EQ(out.payload[8 + 2], 0x52);
  EXPECT_EQ(Be32(out.payload, 8 + 8), 40004u);
  EXPECT_EQ(Bytes(out.payload.begin() + 20, out.payload.begin() + 24), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(out.payload.begin() + 24, out.payload.begin() + 24 + 40000), pattern);
  EXPECT_EQ(out.payload[24 + 40000], 0x52);
  EXPECT_EQ(out.payload[24 + 40001], 0x00);
  // Exactly one response-ready report per block.
  int ready = 0;
  for (uint8_t ev : out.events) ready += (ev & 0x01) ? 1 : 0;
  EXPECT_EQ(ready, 3);
}

TEST(SimFirmware, DrainAfterTheEndFindsOneReportPerWaitingBlock) {
  Host host("FW08 chip=spi-flash:size=1M response-blocks=8");
  Program p;
  p.Power(true);
  p.Spi({0x03, 0, 0, 0}, 100000);
  p.End();
  std::vector<Bytes> blocks = p.Blocks();
  host.ControlOut(0x03, 1);
  host.BulkOut(blocks[0]);
  Bytes record(16, 0);
  record[0] = 1;
  host.ControlOut(0x02, 0, record);
  // Nothing is read until the program has ended: all seven blocks wait in the buffer, each
  // announced by a report of its own.
  for (int i = 0; i < 200 && (host.ControlIn(0x41, 8).data[0] & 0x10) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Result buffers = host.ControlIn(0x42, 8);
  EXPECT_EQ(Be16(buffers.data, 6), 7u);
  EXPECT_NE(buffers.data[2], buffers.data[3]);
  int reports = 0, blocksRead = 0;
  for (;;) {
    Result b = host.ControlIn(0x42, 8);
    if (b.data[2] == b.data[3]) break;
    uint8_t ev = host.NextEvents();
    ASSERT_NE(ev, 0xFF) << "a waiting block without its report";
    ++reports;
    if (ev & 0x01) {
      Result blk = host.BulkIn();
      ASSERT_EQ(blk.data[0], 0xDB);
      ++blocksRead;
    }
  }
  // 100000 data bytes + headers make 7 blocks.
  EXPECT_EQ(blocksRead, 7);
  EXPECT_EQ(reports, 7);
}

TEST(SimFirmware, ResetStopsTheProgramAndEmptiesBothBuffers) {
  Host host("FW09 chip=spi-flash:size=1M");
  host.ControlOut(0x03, 1);
  // A program that reads and then waits for code that never comes (no OP_CMD_END).
  Program p;
  p.Power(true);
  p.Spi({0x03, 0, 0, 0}, 64);
  host.BulkOut(p.Blocks()[0]);
  Bytes record(16, 0);
  record[0] = 1;
  host.ControlOut(0x02, 0, record);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(host.ControlIn(0x41, 8).data[0] & 0x03, 0x03);  // running, waiting for code

  ASSERT_EQ(host.ControlOut(0x01).status, TransferStatus::Completed);
  for (int i = 0; i < 100 && host.ControlIn(0x49, 4).data[0] != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(host.ControlIn(0x49, 4).data[0], 0);
  Result state = host.ControlIn(0x41, 8);
  EXPECT_EQ(state.data[0] & 0x21, 0);  // not running, supply off
  EXPECT_EQ(state.data[3], 0);
  EXPECT_EQ(host.ControlIn(0x42, 8).data, (Bytes{0x10, 0x10, 0x10, 0x10, 0, 0, 0, 0}));
  EXPECT_EQ(host.Report(100).status, TransferStatus::TimedOut);
  EXPECT_EQ(sim::FindAdapter("FW09")->Stats().controlRequests[0x01], 1u);

  // The adapter runs the next program normally.
  Program q;
  q.Power(true);
  q.End();
  RunOutcome out = RunProgram(host, q);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.payload.size(), 16u);
}

TEST(SimFirmware, ResetEndsALongWaitAtOnce) {
  Host host("FW10 chip=none timing=realistic");
  host.ControlOut(0x03, 1);
  Program p;
  p.Add(0x92, 0, {0xEA, 0x60, 0, 0});  // 60 s
  p.End();
  host.BulkOut(p.Blocks()[0]);
  Bytes record(16, 0);
  record[0] = 1;
  host.ControlOut(0x02, 0, record);
  // The firmware thread takes the program up when the machine lets it: wait until it runs.
  bool running = false;
  for (int i = 0; i < 400 && !running; ++i) {
    running = (host.ControlIn(0x41, 8).data[0] & 0x01) == 0x01;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(running);
  host.ControlOut(0x01);
  bool stopped = false;
  for (int i = 0; i < 400 && !stopped; ++i) {
    stopped = host.ControlIn(0x49, 4).data[0] == 0 && (host.ControlIn(0x41, 8).data[0] & 1) == 0;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(stopped);
}

TEST(SimFirmware, SegmentsAreSeparateProgramsNumberedFromOne) {
  Host host("FW11 chip=none");
  for (int segment = 0; segment < 2; ++segment) {
    Program p;
    p.Power(true);
    p.Add(0x92, 0, {0, 1, 0, 0});
    p.End();
    RunOutcome out = RunProgram(host, p);
    ASSERT_TRUE(out.ended);
    ASSERT_EQ(out.payload.size(), 24u);
    EXPECT_EQ(Be16(out.payload, 0), 1);
    EXPECT_EQ(Be16(out.payload, 16), 3);
    Result state = host.ControlIn(0x41, 8);
    EXPECT_EQ(Be16(state.data, 4), segment + 1);  // programs run
    EXPECT_EQ(Be16(state.data, 6), 3);            // the last command executed
  }
}

TEST(SimFirmware, ACommandMayContinueInTheNextBlockInModeZero) {
  Host host("FW12 chip=spi-flash:size=1M");
  // The library's multi-block form: a 0x52 sending 20000 bytes (kept), split over two blocks.
  Bytes stream = {0x00, 0x01, 0x83, 0x07};  // supply on, 3.3 V
  Bytes spi = {0x00, 0x02, 0x52, 0x00, 0x20, 0x08, 0, 0, 0, 0, 0, 0};
  Program::Append32(&spi, 20000);
  Bytes data(20000, 0x00);
  stream.insert(stream.end(), spi.begin(), spi.end());
  stream.insert(stream.end(), data.begin(), data.end());
  Bytes first(stream.begin(), stream.begin() + 16372);
  Bytes second(stream.begin() + 16372, stream.end());
  ASSERT_EQ(host.BulkOut(Block(first)).status, TransferStatus::Completed);
  // The first block yields one full response block and then asks for more code.
  std::vector<uint8_t> events;
  for (int i = 0; i < 2; ++i) events.push_back(host.NextEvents());
  EXPECT_EQ(events, (std::vector<uint8_t>{0x01, 0x08}));
  EXPECT_EQ(host.ControlIn(0x42, 8).data[1], 0x10);
  // The request for code goes out as the block is given back; the firmware marks itself
  // starved a moment later, when it finds no block waiting.
  uint8_t flags = 0;
  for (int i = 0; i < 400 && (flags & 0x03) != 0x03; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    flags = host.ControlIn(0x41, 8).data[0];
  }
  EXPECT_EQ(flags & 0x03, 0x03);
  ASSERT_EQ(host.BulkOut(Block(second)).status, TransferStatus::Completed);
  EXPECT_EQ(host.NextEvents(), 0x11);
  Result b1 = host.BulkIn();
  Result b2 = host.BulkIn();
  EXPECT_EQ(b1.data.size(), 16352u);
  // 8 + (12 + 20000 + 4) = 20024 payload bytes in all.
  EXPECT_EQ(Be16(b1.data, 2) + Be16(b2.data, 2), 20024u);
}

TEST(SimFirmware, AnUnknownOpcodeEndsTheProgramWithAnErrorWord) {
  Host host("FW13 chip=none");
  host.BulkOut(Block({0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x81, 0x00}));
  Result report = host.Report();
  ASSERT_EQ(report.status, TransferStatus::Completed);
  EXPECT_EQ(report.data[0], 0x11);
  EXPECT_EQ(report.data[12], 0x10);
  EXPECT_EQ(report.data[13], 0x00);
  Result block = host.BulkIn();
  EXPECT_EQ(block.data, (Bytes{0xDB, 0, 0x00, 0x08, 0, 0, 0, 0, 0x00, 0x01, 0x01, 129, 0, 0, 0, 0}));
}

TEST(SimFirmware, ABlockWithoutItsMarkIsReported) {
  Host host("FW14 chip=none");
  Bytes bad = Block({0x00, 0x01, 0x81, 0x00});
  bad[0] = 0x00;
  ASSERT_EQ(host.BulkOut(bad).status, TransferStatus::Completed);
  Result report = host.Report();
  ASSERT_EQ(report.status, TransferStatus::Completed);
  EXPECT_EQ(report.data[0], 0x10);
  EXPECT_EQ(report.data[12] | (report.data[13] << 8), 0x0002);
  // A payload length beyond the block.
  Bytes tooLong = Block({0x00, 0x01, 0x81, 0x00});
  tooLong[3] = 0x40;
  host.BulkOut(tooLong);
  report = host.Report();
  EXPECT_EQ(report.data[12] | (report.data[13] << 8), 0x0010);
  EXPECT_EQ(host.ControlIn(0x42, 8).data[3], 0x10);
}

TEST(SimFirmware, CommandNumberAdvancesDuringARealisticRun) {
  Host host("FW15 chip=none timing=realistic");
  Program p;
  for (int i = 0; i < 4; ++i) p.Add(0x92, 0, {0, 60, 0, 0});
  p.End();
  host.ControlOut(0x03, 1);
  host.BulkOut(p.Blocks()[0]);
  Bytes record(16, 0);
  record[0] = 1;
  host.ControlOut(0x02, 0, record);
  std::set<uint16_t> seen;
  for (int i = 0; i < 400; ++i) {
    Result state = host.ControlIn(0x41, 8);
    if ((state.data[0] & 0x01) == 0 && (state.data[0] & 0x10)) break;
    if (state.data[0] & 0x01) seen.insert(Be16(state.data, 6));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(seen.size(), 3u);
  EXPECT_EQ(Be16(host.ControlIn(0x41, 8).data, 6), 5);
}

TEST(SimFirmware, ShortBulkInReadsTakeTheBlockInPieces) {
  Host host("FW16 chip=none");
  host.BulkOut(Block({0x00, 0x01, 0x81, 0x00}));
  host.Report();
  Result a = host.BulkIn(12);
  Result b = host.BulkIn(16384);
  ASSERT_EQ(a.data.size(), 12u);
  ASSERT_EQ(b.data.size(), 8u);
  EXPECT_EQ(a.data[0], 0xDB);
  EXPECT_EQ(b.data, (Bytes{0, 0, 0, 0, 2, 1, 0, 7}));
  // A report buffer shorter than a report overflows; a longer one gets the 32 bytes.
  host.BulkOut(Block({0x00, 0x01, 0x81, 0x00}));
  EXPECT_EQ(host.Report(5000, 16).status, TransferStatus::Error);
  host.BulkIn();
  host.BulkOut(Block({0x00, 0x01, 0x81, 0x00}));
  Result longer = host.Report(5000, 64);
  EXPECT_EQ(longer.status, TransferStatus::Completed);
  EXPECT_EQ(longer.data.size(), 32u);
}

TEST(SimFirmware, CancelAndAbortEndPendingRequests) {
  Host host("FW17 chip=none");
  Transfer t;
  t.type = EndpointType::Interrupt;
  t.endpoint = 0x83;
  Bytes buffer(32);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  t.SetDataStage({buffer.data(), buffer.size()});
  t.onComplete = [&](Transfer&) {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  };
  ASSERT_TRUE(host.device->Submit(&t));
  host.device->Cancel(&t);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; }));
  }
  EXPECT_EQ(t.status, TransferStatus::Cancelled);
  // A second cancel of a finished request changes nothing.
  host.device->Cancel(&t);

  done = false;
  ASSERT_TRUE(host.device->Submit(&t));
  host.device->AbortPipe(0x83);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; }));
  }
  EXPECT_EQ(t.status, TransferStatus::Cancelled);
  EXPECT_TRUE(host.device->ClearHalt(0x83));
  // Closing the device ends a request that is still pending before it returns.
  done = false;
  ASSERT_TRUE(host.device->Submit(&t));
  host.device.reset();
  EXPECT_TRUE(done);
  EXPECT_EQ(t.status, TransferStatus::Cancelled);
}

TEST(SimFirmware, SeveralAdaptersAreIndependent) {
  Host host("FW18a chip=none; FW18b chip=none");
  auto list = host.transport->Enumerate(false);
  ASSERT_EQ(list.size(), 2u);
  auto second = host.transport->Open(list[1]);
  ASSERT_TRUE(second);
  host.ControlOut(0x03, 1);
  EXPECT_EQ(host.ControlIn(0x41, 8).data[0] & 0x40, 0x40);
  // The second adapter is still in mode 0 and has its own serial text.
  Transfer t;
  t.type = EndpointType::Control;
  t.setup[0] = 0xC0;
  t.setup[1] = 0x41;
  t.setup[6] = 8;
  Bytes state(8);
  EXPECT_EQ(RunTransfer(*second, t, state).data[0] & 0x40, 0);
  t.setup[1] = 0x48;
  t.setup[6] = 24;
  Bytes serial(24);
  Result r = RunTransfer(*second, t, serial);
  EXPECT_EQ(r.data[8], 'b');
  // A second transport made from the same text sees the same adapters.
  std::string error;
  auto again = sim::CreateSimulatedTransport("FW18a chip=none; FW18b chip=none", &error);
  ASSERT_TRUE(again);
  auto device = again->Open(again->Enumerate(false)[0]);
  Bytes state2(8);
  t.setup[1] = 0x41;
  t.setup[6] = 8;
  EXPECT_EQ(RunTransfer(*device, t, state2).data[0] & 0x40, 0x40);
}

TEST(SimFirmware, TheLibrarysSingleCommandsGetWellFormedAnswers) {
  Host host("FW19 chip=W25Q32JV-IQ supply=external");
  struct Case {
    Bytes command;
    Bytes response;  // the whole response block, written out by hand
  } cases[] = {
      // 0x89 with parameter 0: the SPI clock asked for and the one the divider gives.
      {{0x00, 0x01, 0x89, 0x00},
       {0xDB, 0, 0x00, 0x14, 0, 0, 0, 0, 0x00, 0x01, 0x89, 0x00, 0, 0, 0, 0,
        0x00, 0x0F, 0x42, 0x40, 0x00, 0x0F, 0x42, 0x40, 0, 0, 0, 0}},
      // 0x86: 24 bytes.
      {{0x00, 0x01, 0x86, 0x00},
       {0xDB, 0, 0x00, 0x18, 0, 0, 0, 0, 0x00, 0x01, 0x86, 0x00, 0, 0, 0, 0,
        0x02, 0x01, 0x00, 0x32, 0x0D, 0x48, 0x00, 0x8F, 0x00, 0x04, 0x00, 0x00, 0, 0, 0, 0}},
      // 0x72 then 0x73 read back the digital outputs.
      {{0x00, 0x01, 0x72, 0x01, 0x5A, 0, 0, 0},
       {0xDB, 0, 0x00, 0x08, 0, 0, 0, 0, 0x00, 0x01, 0x72, 0x00, 0, 0, 0, 0}},
      {{0x00, 0x01, 0x73, 0x00},
       {0xDB, 0, 0x00, 0x0C, 0, 0, 0, 0, 0x00, 0x01, 0x73, 0x00, 0, 0, 0, 0, 0x5A, 0, 0, 0}},
      // 0xE4: send 9Fh, receive three bytes; only the received ones come back.
      {{0x00, 0x01, 0xE4, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0x9F, 0, 0, 0},
       {0xDB, 0, 0x00, 0x14, 0, 0, 0, 0, 0x00, 0x01, 0xE4, 0x00, 0x00, 0x00, 0, 0,
        0, 0, 0, 3, 0xEF, 0x40, 0x16, 0x00, 0xE4, 0x00, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes block(12, 0);
    block[0] = 0xDA;
    block[3] = static_cast<uint8_t>(c.command.size());
    block.insert(block.end(), c.command.begin(), c.command.end());
    ASSERT_EQ(host.BulkOut(block).status, TransferStatus::Completed);
    EXPECT_EQ(host.NextEvents(), 0x11);
    EXPECT_EQ(host.BulkIn().data, c.response) << "opcode " << int(c.command[2]);
  }
}

TEST(SimFirmware, BlocksOfTheNextProgramAreNeverTakenForLeftovers) {
  // A host may upload its next program the moment the ending report arrives.
  Host host("FW20 chip=none");
  host.ControlOut(0x03, 1);
  Program p;
  p.Add(0x92, 0, {0, 0, 0, 0});
  p.Add(0x92, 0, {0, 0, 0, 0});
  p.End();
  const Bytes block = p.Blocks()[0];
  Bytes record(16, 0);
  record[0] = 1;
  ASSERT_EQ(host.BulkOut(block).status, TransferStatus::Completed);
  for (int round = 0; round < 40; ++round) {
    host.ControlOut(0x02, 0, record);
    ASSERT_EQ(host.NextEvents(), 0x11) << "round " << round;
    ASSERT_EQ(host.BulkOut(block).status, TransferStatus::Completed);
    Result responses = host.BulkIn();
    ASSERT_EQ(responses.data.size(), 8u + 3 * 8) << "round " << round;
  }
}

namespace {

// One request whose completion notes whether it ran before Submit returned, and where.
struct WatchedRequest {
  WatchedRequest(EndpointType type, uint8_t endpoint, Bytes bytes) : buffer(std::move(bytes)) {
    t.type = type;
    t.endpoint = endpoint;
    t.timeoutMs = 5000;
    t.SetDataStage({buffer.data(), buffer.size()});
    t.onComplete = [this](Transfer&) {
      thread = std::this_thread::get_id();
      done = true;
    };
  }
  // True when the request completed inside Submit, on the submitting thread.
  bool SubmitAndComplete(chipwright::transport::usb::Device& device) {
    done = false;
    if (!device.Submit(&t)) return false;
    return done.load() && thread == std::this_thread::get_id();
  }

  Transfer t;
  Bytes buffer;
  std::atomic<bool> done{false};
  std::thread::id thread;
};

}  // namespace

// With instant timing the firmware runs on the thread whose request gave it work, up to its
// next wait for the host: a whole run streams without the host ever waiting for another
// thread, so a loaded machine cannot put a wait for a core between two of its requests.
TEST(SimFirmware, InstantTimingAnswersEveryRequestOfARunInsideItsSubmit) {
  Host host("FW30 chip=spi-flash:size=1M response-blocks=8");
  const Bytes pattern = PutPattern("FW30", 0, 300000);
  Program p;
  p.Power(true);
  p.Spi({0x03, 0, 0, 0}, static_cast<uint32_t>(pattern.size()));
  p.End();

  // A report read waits before the program arrives, as the library keeps one pending; the
  // block that starts the program (mode 0) gets it answered before its own Submit returns,
  // after the block's own completion.
  WatchedRequest firstReport(EndpointType::Interrupt, 0x83, Bytes(32));
  ASSERT_TRUE(host.device->Submit(&firstReport.t));
  EXPECT_FALSE(firstReport.done.load());
  WatchedRequest code(EndpointType::Bulk, 0x01, p.Blocks().front());
  ASSERT_TRUE(code.SubmitAndComplete(*host.device));
  ASSERT_TRUE(firstReport.done.load());
  EXPECT_EQ(firstReport.thread, std::this_thread::get_id());

  Bytes payload;
  uint8_t events = firstReport.buffer[0];
  bool ended = false;
  int blocks = 0;
  for (int reports = 1; reports < 200; ++reports) {
    if (events & 0x01) {
      WatchedRequest block(EndpointType::Bulk, 0x82, Bytes(16384));
      ASSERT_TRUE(block.SubmitAndComplete(*host.device)) << "block " << blocks;
      ASSERT_EQ(block.t.status, TransferStatus::Completed);
      payload.insert(payload.end(), block.buffer.begin() + 8,
                     block.buffer.begin() + static_cast<std::ptrdiff_t>(block.t.actualLength));
      ++blocks;
    }
    ended = ended || (events & 0x10) != 0;
    // Ended, and every block it made read: the response buffer is wholly free.
    if (ended && host.ControlIn(0x42, 8).data[3] == 0x10) break;
    WatchedRequest report(EndpointType::Interrupt, 0x83, Bytes(32));
    ASSERT_TRUE(report.SubmitAndComplete(*host.device)) << "report " << reports;
    events = report.buffer[0];
  }
  EXPECT_TRUE(ended);
  // 8 + (12 + 300004 + 4) + 8 bytes of responses in blocks of at most 16344.
  EXPECT_EQ(blocks, 19);
  ASSERT_EQ(payload.size(), 8u + 12 + 300004 + 4 + 8);
  EXPECT_EQ(Bytes(payload.begin() + 24, payload.begin() + 24 + 300000), pattern);
}
