// SPDX-License-Identifier: MIT
// The chip models against their datasheets, driven through the adapter with SPI and I2C
// commands exactly as a host program sends them.
#include <gtest/gtest.h>

#include "sim/chips/ChipCatalogue.h"
#include "sim/tarvik2/SimControl.h"
#include "tests/sim/SimHarness.h"

using namespace simtest;

namespace {

// A host session with one SPI part: transfers are collected into one program and run.
class SpiSession {
 public:
  explicit SpiSession(const std::string& config, uint8_t voltageCode = 3)
      : host(config), m_voltage(voltageCode) {
    std::string serial = config.substr(0, config.find(' '));
    adapter = sim::FindAdapter(serial);
    Begin();
  }
  void Begin() {
    m_program = Program();
    m_program.Mode(0);
    m_program.Power(true, m_voltage);
  }
  // A whole transaction on one line: the sent bytes, then `receive` more clocked in.
  uint16_t Cmd(const Bytes& send, uint32_t receive = 0) { return m_program.Spi(send, receive, 0x20); }
  // A transfer on `width` (0 single, 1 dual, 2 quad), optionally keeping chip select.
  uint16_t Transfer(const Bytes& send, uint32_t receive, uint8_t width, bool end) {
    return m_program.Spi(send, receive, static_cast<uint8_t>(width | (end ? 0x20 : 0)));
  }
  uint16_t Wait(uint32_t polls, uint16_t intervalMs) { return m_program.WaitStatus(0x05, polls, intervalMs); }
  // The SPI clock (0x50) and the pause after each transfer (0x85).
  uint16_t Clock(uint32_t hz) {
    return m_program.Add(0x50, 0, {static_cast<uint8_t>(hz >> 24), static_cast<uint8_t>(hz >> 16),
                                   static_cast<uint8_t>(hz >> 8), static_cast<uint8_t>(hz), 0x01, 0, 0, 0});
  }
  uint16_t Pause(uint16_t us) {
    return m_program.Add(0x85, 0, {static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us), 0, 0});
  }
  // Until bit 7 of the flag status register (70h) is 1.
  uint16_t WaitFlagReady(uint32_t polls, uint16_t intervalMs) {
    return m_program.WaitStatus(0x70, polls, intervalMs, 0x80, 0x80);
  }
  std::vector<Response> Run() {
    m_program.Power(false, m_voltage);
    m_program.End();
    std::vector<Response> r = RunAndParse(host, m_program);
    Begin();
    return r;
  }
  // Runs what was collected and gives the bytes clocked in after the first `skip` of
  // transfer `number`.
  Bytes RunFor(uint16_t number, std::size_t skip) {
    std::vector<Response> r = Run();
    const Response* resp = FindResponse(r, number);
    if (!resp || resp->data.size() < skip) return {};
    return Bytes(resp->data.begin() + static_cast<std::ptrdiff_t>(skip), resp->data.end());
  }
  uint8_t Status1() {
    uint16_t n = Cmd({0x05}, 1);
    Bytes d = RunFor(n, 1);
    return d.empty() ? 0xEE : d[0];
  }
  Bytes Read(uint32_t address, uint32_t length) {
    uint16_t n = Cmd({0x03, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                      static_cast<uint8_t>(address)},
                     length);
    return RunFor(n, 4);
  }
  Bytes Chip(uint32_t address, uint32_t length) {
    Bytes out;
    adapter->ReadChip(address, length, &out);
    return out;
  }
  void Program3(uint8_t opcode, uint32_t address, const Bytes& data) {
    Bytes send = {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                  static_cast<uint8_t>(address)};
    send.insert(send.end(), data.begin(), data.end());
    Cmd(send);
  }

  Host host;
  std::shared_ptr<sim::Adapter> adapter;

 private:
  Program m_program;
  uint8_t m_voltage;
};

Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

}  // namespace

TEST(SimSpiFlash, ProgrammingOnlyClearsBits) {
  SpiSession s("CF01 chip=W25Q32JV-IQ");
  ASSERT_TRUE(s.adapter->WriteChip(0x1000, Bytes(4, 0xF0)));
  s.Cmd({0x06});
  s.Program3(0x02, 0x1000, {0x0F, 0x3C, 0xFF, 0x00});
  s.Wait(50, 1);
  s.Run();
  EXPECT_EQ(s.Chip(0x1000, 4), (Bytes{0x00, 0x30, 0xF0, 0x00}));
}

TEST(SimSpiFlash, PageProgramWrapsInsideThePage) {
  SpiSession s("CF02 chip=W25Q32JV-IQ");
  Bytes data = Pattern(32, 1);
  s.Cmd({0x06});
  s.Program3(0x02, 0x0200F0, data);
  s.Run();
  EXPECT_EQ(s.Chip(0x0200F0, 16), Bytes(data.begin(), data.begin() + 16));
  EXPECT_EQ(s.Chip(0x020000, 16), Bytes(data.begin() + 16, data.end()));
  EXPECT_EQ(s.Chip(0x020100, 16), Bytes(16, 0xFF));
}

TEST(SimSpiFlash, WriteEnableLatchRules) {
  SpiSession s("CF03 chip=W25Q32JV-IQ");
  // Without WREN nothing is programmed or erased.
  s.Program3(0x02, 0x0, {0x00});
  s.Run();
  EXPECT_EQ(s.Chip(0, 1), Bytes{0xFF});
  s.Cmd({0x06});
  EXPECT_EQ(s.Status1() & 0x02, 0x02);
  s.Cmd({0x06});
  s.Cmd({0x04});
  EXPECT_EQ(s.Status1() & 0x02, 0x00);
  // A program clears the latch; so does an erase and a status write.
  s.Cmd({0x06});
  s.Program3(0x02, 0x0, {0x00});
  s.Wait(50, 1);
  EXPECT_EQ(s.Status1() & 0x03, 0x00);
  s.Cmd({0x06});
  s.Program3(0x20, 0x0, {});
  s.Wait(40000, 10);
  EXPECT_EQ(s.Status1() & 0x03, 0x00);
  EXPECT_EQ(s.Chip(0, 1), Bytes{0xFF});
  s.Cmd({0x06});
  s.Cmd({0x01, 0x00, 0x00});
  s.Wait(50, 1);
  EXPECT_EQ(s.Status1() & 0x03, 0x00);
}

TEST(SimSpiFlash, BusyWhileProgrammingAndThePollEndsIt) {
  SpiSession s("CF04 chip=W25Q32JV-IQ");
  s.Cmd({0x06});
  s.Program3(0x02, 0x0, {0x12});
  uint16_t busy = s.Cmd({0x05}, 1);
  uint16_t wait = s.Wait(50, 1);
  uint16_t after = s.Cmd({0x05}, 1);
  std::vector<Response> r = s.Run();
  ASSERT_TRUE(FindResponse(r, busy) && FindResponse(r, wait) && FindResponse(r, after));
  EXPECT_EQ(FindResponse(r, busy)->data[1] & 0x03, 0x03);  // WIP and WEL while programming
  const Response* w = FindResponse(r, wait);
  EXPECT_EQ(w->status, 0);
  EXPECT_GE(Be32(w->fields, 0), 2u);  // at least one poll saw it busy
  EXPECT_EQ(w->fields[4] & 0x01, 0);
  EXPECT_EQ(FindResponse(r, after)->data[1], 0x00);
}

// The wait polls once at once and then once per interval: a chip that is ready takes one
// poll, a page program shorter than the interval (0.7 ms against 1 ms) two, and a program
// kept busy for 3 ms the polls at 0, 1, 2 and 3 ms.
TEST(SimSpiFlash, StatusWaitPollsAtOnceThenOncePerInterval) {
  SpiSession s("CF19 chip=W25Q32JV-IQ fault=slow-program-from:0x10000:3");
  const uint16_t idle = s.Wait(50, 1);
  s.Cmd({0x06});
  s.Program3(0x02, 0x0, {0x12});
  const uint16_t page = s.Wait(50, 1);
  s.Cmd({0x06});
  s.Program3(0x02, 0x10000, {0x34});
  const uint16_t slow = s.Wait(50, 1);
  std::vector<Response> r = s.Run();
  ASSERT_TRUE(FindResponse(r, idle) && FindResponse(r, page) && FindResponse(r, slow));
  for (uint16_t n : {idle, page, slow}) {
    EXPECT_EQ(FindResponse(r, n)->status, 0) << n;
    EXPECT_EQ(FindResponse(r, n)->fields[4] & 0x01, 0) << n;
  }
  EXPECT_EQ(Be32(FindResponse(r, idle)->fields, 0), 1u);
  EXPECT_EQ(Be32(FindResponse(r, page)->fields, 0), 2u);
  EXPECT_EQ(Be32(FindResponse(r, slow)->fields, 0), 4u);
}

TEST(SimSpiFlash, EraseCommandsEraseTheirUnit) {
  struct Case {
    uint8_t opcode;
    uint32_t address, first, size;
  } cases[] = {
      {0x20, 0x12345, 0x12000, 0x1000},
      {0x52, 0x12345, 0x10000, 0x8000},
      {0xD8, 0x12345, 0x10000, 0x10000},
      {0xC7, 0, 0, 0x400000},
      {0x60, 0, 0, 0x400000},
  };
  for (const Case& c : cases) {
    std::string serial = "CF05" + std::to_string(c.opcode);
    SpiSession s(serial + " chip=W25Q32JV-IQ fill=0x00");
    s.Cmd({0x06});
    if (c.size == 0x400000) {
      s.Cmd({c.opcode});
    } else {
      s.Program3(c.opcode, c.address, {});
    }
    s.Wait(40000, 10);
    std::vector<Response> r = s.Run();
    ASSERT_EQ(r.back().status, 0);
    Bytes all;
    s.adapter->ReadChip(0, 0x400000, &all);
    std::size_t erased = static_cast<std::size_t>(std::count(all.begin(), all.end(), 0xFF));
    EXPECT_EQ(erased, c.size) << "opcode " << int(c.opcode);
    EXPECT_EQ(all[c.first], 0xFF);
    EXPECT_EQ(all[c.first + c.size - 1], 0xFF);
    if (c.first > 0) {
      EXPECT_EQ(all[c.first - 1], 0x00);
    }
  }
}

TEST(SimSpiFlash, BlockProtectBitsAreHonoured) {
  SpiSession s("CF06 chip=W25Q32JV-IQ fill=0x00");
  // BP0: the top 64 KiB of the 4 MiB part.
  s.Cmd({0x06});
  s.Cmd({0x01, 0x04, 0x00});
  s.Wait(50, 1);
  s.Cmd({0x06});
  s.Program3(0x20, 0x3F0000, {});
  s.Wait(40000, 10);
  s.Cmd({0x06});
  s.Program3(0x20, 0x3E0000, {});
  s.Wait(40000, 10);
  s.Cmd({0x06});
  s.Cmd({0xC7});
  s.Wait(40000, 10);
  s.Run();
  EXPECT_EQ(s.Chip(0x3F0000, 4), Bytes(4, 0x00));
  EXPECT_EQ(s.Chip(0x3E0000, 4), Bytes(4, 0xFF));
  EXPECT_EQ(s.Chip(0x000000, 4), Bytes(4, 0x00));  // chip erase refused
  // Clearing the bits lifts the protection.
  s.Cmd({0x06});
  s.Cmd({0x01, 0x00, 0x00});
  s.Wait(50, 1);
  s.Cmd({0x06});
  s.Program3(0x20, 0x3F0000, {});
  s.Wait(40000, 10);
  s.Run();
  EXPECT_EQ(s.Chip(0x3F0000, 4), Bytes(4, 0xFF));
}

TEST(SimSpiFlash, QuadCommandsNeedTheQuadEnableBit) {
  SpiSession s("CF07 chip=W25Q32JV-IQ");
  Bytes data = Pattern(256, 7);
  ASSERT_TRUE(s.adapter->WriteChip(0x4000, data));
  auto quadRead = [&]() {
    s.Transfer({0x6B, 0x00, 0x40, 0x00, 0xFF}, 0, 0, false);
    uint16_t n = s.Transfer({}, 256, 2, true);
    return s.RunFor(n, 0);
  };
  Bytes before = quadRead();
  EXPECT_EQ(before, Bytes(256, 0xFF));
  // 32h without QE programs nothing.
  s.Cmd({0x06});
  s.Transfer({0x32, 0x00, 0x80, 0x00}, 0, 0, false);
  s.Transfer(Bytes(16, 0x00), 0, 2, true);
  s.Run();
  EXPECT_EQ(s.Chip(0x8000, 16), Bytes(16, 0xFF));
  // WREN, then 01h SR1 SR2 with QE (bit 1 of SR2).
  s.Cmd({0x06});
  s.Cmd({0x01, 0x00, 0x02});
  s.Wait(50, 1);
  s.Run();
  EXPECT_EQ(quadRead(), data);
  s.Cmd({0x06});
  s.Transfer({0x32, 0x00, 0x80, 0x00}, 0, 0, false);
  s.Transfer(Bytes(16, 0x00), 0, 2, true);
  s.Wait(50, 1);
  s.Run();
  EXPECT_EQ(s.Chip(0x8000, 16), Bytes(16, 0x00));
}

TEST(SimSpiFlash, QuadEnableFollowsEachPartsMethod) {
  struct Case {
    const char* part;
    std::vector<Bytes> enable;  // each sent after a WREN, then polled
    bool quadWorks;
  } cases[] = {
      {"W25Q32JV-IQ", {{0x01, 0x00, 0x02}}, true},
      {"W25Q32JV-IQ", {{0x31, 0x02}}, true},                   // notes: 31h works too
      {"W25Q32JV-IQ", {{0x01, 0x00, 0x02}, {0x01, 0x00}}, true},  // newer parts keep SR2
      {"W25Q32BV", {{0x01, 0x00, 0x02}, {0x01, 0x00}}, false},  // a one-byte 01h clears QE
      {"W25Q32BV", {{0x31, 0x02}}, false},                     // no 31h on that generation
      {"MX25L3233F", {{0x01, 0x40}}, true},                    // QE is status bit 6
      {"MX25L3233F", {{0x01, 0x00, 0x02}}, false},
      {"GD25Q128C", {{0x31, 0x02}}, true},
      {"EN25Q32A", {}, false},                                 // no 6Bh on this part
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string serial = "CF08x" + std::to_string(index++);
    SpiSession s(serial + " chip=" + c.part);
    ASSERT_TRUE(s.adapter) << c.part;
    Bytes data = Pattern(64, 3);
    ASSERT_TRUE(s.adapter->WriteChip(0, data));
    for (const Bytes& seq : c.enable) {
      s.Cmd({0x06});
      s.Cmd(seq);
      s.Wait(50, 1);
    }
    s.Transfer({0x6B, 0, 0, 0, 0xFF}, 0, 0, false);
    uint16_t n = s.Transfer({}, 64, 2, true);
    Bytes got = s.RunFor(n, 0);
    EXPECT_EQ(got == data, c.quadWorks) << c.part << " case " << index - 1;
  }
}

TEST(SimSpiFlash, DualReadTakesItsDummyByteAndTwoLines) {
  SpiSession s("CF09 chip=W25Q32JV-IQ");
  Bytes data = Pattern(64, 9);
  ASSERT_TRUE(s.adapter->WriteChip(0x100, data));
  s.Transfer({0x3B, 0x00, 0x01, 0x00, 0xFF}, 0, 0, false);
  uint16_t dual = s.Transfer({}, 64, 1, true);
  EXPECT_EQ(s.RunFor(dual, 0), data);
  // Sampled on one line, a dual-output stream is not the data.
  s.Transfer({0x3B, 0x00, 0x01, 0x00, 0xFF}, 0, 0, false);
  uint16_t single = s.Transfer({}, 32, 0, true);
  Bytes wrong = s.RunFor(single, 0);
  ASSERT_EQ(wrong.size(), 32u);
  EXPECT_NE(wrong, Bytes(data.begin(), data.begin() + 32));
  // The odd bits of the first two data bytes, as IO1 carries them.
  uint8_t b0 = data[0], b1 = data[1];
  uint8_t expected = static_cast<uint8_t>(((b0 >> 7) & 1) << 7 | ((b0 >> 5) & 1) << 6 |
                                          ((b0 >> 3) & 1) << 5 | ((b0 >> 1) & 1) << 4 |
                                          ((b1 >> 7) & 1) << 3 | ((b1 >> 5) & 1) << 2 |
                                          ((b1 >> 3) & 1) << 1 | ((b1 >> 1) & 1));
  EXPECT_EQ(wrong[0], expected);
  // 0Bh fast read: one dummy byte, then the data.
  uint16_t fast = s.Cmd({0x0B, 0x00, 0x01, 0x00, 0xFF}, 8);
  EXPECT_EQ(s.RunFor(fast, 5), Bytes(data.begin(), data.begin() + 8));
}

TEST(SimSpiFlash, IdentificationAsTheTablesSay) {
  struct Case {
    const char* part;
    Bytes command;
    std::size_t skip;
    Bytes expected;
  } cases[] = {
      {"W25Q32JV-IQ", {0x9F}, 1, {0xEF, 0x40, 0x16}},
      {"W25Q32JV-IM", {0x9F}, 1, {0xEF, 0x70, 0x16}},
      {"A25L16PT", {0x9F}, 1, {0x7F, 0x37, 0x20, 0x25}},
      {"SST25LF020A", {0x9F}, 1, {0xFF, 0xFF, 0xFF}},
      {"SST25LF020A", {0x90, 0, 0, 0}, 4, {0xBF, 0x43}},
      {"W25Q32JV-IQ", {0x90, 0, 0, 0}, 4, {0xEF, 0x15}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SpiSession s("CF10x" + std::to_string(index++) + " chip=" + c.part);
    uint16_t n = s.Cmd(c.command, static_cast<uint32_t>(c.expected.size()));
    EXPECT_EQ(s.RunFor(n, c.skip), c.expected) << c.part;
  }
}

TEST(SimSpiFlash, PartsWithoutAPageProgramTakeOneByte) {
  SpiSession s("CF11 chip=SST25VF016B:protect=none");
  ASSERT_TRUE(s.adapter);
  s.Cmd({0x06});
  s.Program3(0x02, 0x10, {0x11, 0x22, 0x33});
  s.Run();
  EXPECT_EQ(s.Chip(0x10, 3), (Bytes{0x11, 0xFF, 0xFF}));
}

// SST25VF016B: "AAI word program ADh". WREN, ADh with the address and a word, ADh with a
// word each, WRDI; status register 1 shows AAI (bit 6) and WEL while the mode lasts.
TEST(SimSpiFlash, AaiWordProgramWritesWordsAtRisingAddresses) {
  SpiSession s("CF11a chip=SST25VF016B:protect=none");
  ASSERT_TRUE(s.adapter);
  s.Cmd({0x06});
  s.Program3(0xAD, 0x101, {0x11, 0x22});  // A0 is ignored: the word starts at 0x100
  s.Wait(50, 1);
  s.Cmd({0xAD, 0x33, 0x44});
  s.Wait(50, 1);
  s.Cmd({0xAD, 0x55, 0x66, 0x77});  // a third byte is no part of the word
  s.Wait(50, 1);
  const uint16_t during = s.Cmd({0x05}, 1);
  s.Cmd({0x04});
  const uint16_t after = s.Cmd({0x05}, 1);
  std::vector<Response> r = s.Run();
  EXPECT_EQ(FindResponse(r, during)->data[1] & 0x43, 0x42);
  EXPECT_EQ(FindResponse(r, after)->data[1] & 0x43, 0x00);
  EXPECT_EQ(s.Chip(0xFF, 8), (Bytes{0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF}));
}

// A word sent while the last one is still programming is ignored, and the next one lands
// where it should have: two bytes early.
TEST(SimSpiFlash, AaiWordSentIntoABusyPartIsLost) {
  SpiSession s("CF11b chip=SST25VF016B:protect=none");
  s.Clock(48000000);
  s.Cmd({0x06});
  s.Program3(0xAD, 0x200, {0x01, 0x02});
  s.Cmd({0xAD, 0x03, 0x04});  // no wait: the part is still busy
  s.Wait(50, 1);
  // A pause of the word's longest time after each transfer is enough.
  s.Pause(10);
  s.Cmd({0xAD, 0x05, 0x06});
  s.Cmd({0xAD, 0x07, 0x08});
  s.Pause(0);
  s.Wait(50, 1);
  s.Cmd({0x04});
  s.Run();
  EXPECT_EQ(s.Chip(0x200, 8), (Bytes{0x01, 0x02, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFF}));
}

// The stretch fault makes every word outlast the pause that the datasheet's longest time
// allows for.
TEST(SimSpiFlash, StretchedProgramsOutlastThePause) {
  SpiSession s("CF11e chip=SST25VF016B:protect=none timing=realistic-max fault=stretch-program:2");
  s.Clock(48000000);
  s.Pause(10);
  s.Cmd({0x06});
  s.Program3(0xAD, 0x300, {0x01, 0x02});
  s.Cmd({0xAD, 0x03, 0x04});
  s.Cmd({0xAD, 0x05, 0x06});
  s.Pause(0);
  s.Wait(50, 1);
  s.Cmd({0x04});
  s.Run();
  EXPECT_EQ(s.Chip(0x300, 6), (Bytes{0x01, 0x02, 0x05, 0x06, 0xFF, 0xFF}));
}

// A status wait that reads back to back (interval 0) counts its reads as if it had clocked
// each: it ends at the read that a status read of its own, sent at the same point after the
// same word, finds ready, and a limit below that ends it with the time-out after exactly
// the reads the limit allows. Instant timing starts every program at the same point of a
// microsecond, so that the two programs compared see the part alike. (A read that falls on
// the very microsecond the part becomes ready may go either way with the rounding of the
// reads' times added up one by one; the clocks here leave none there.)
TEST(SimSpiFlash, BackToBackWaitEndsAtTheFirstReadThatFindsThePartReady) {
  struct Case {
    const char* config;
    uint32_t hz;
  } cases[] = {
      {"CF11w chip=SST25VF016B:protect=none", 48000000},
      {"CF11x chip=SST25VF016B:protect=none", 12000000},
      {"CF11y chip=SST25VF016B:protect=none", 16000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    SpiSession s(c.config);
    ASSERT_TRUE(s.adapter);
    auto word = [&](uint32_t address) {
      s.Clock(c.hz);
      s.Cmd({0x06});
      s.Program3(0xAD, address, {0x12, 0x34});
    };
    // Single reads after the word: the first that finds WIP clear.
    word(0x1000);
    std::vector<uint16_t> reads;
    for (int i = 0; i < 200; ++i) reads.push_back(s.Cmd({0x05}, 1));
    s.Cmd({0x04});
    const std::vector<Response> single = s.Run();
    uint32_t firstReady = 0;
    uint8_t readyValue = 0xFF;
    for (std::size_t i = 0; i < reads.size() && firstReady == 0; ++i) {
      const Response* r = FindResponse(single, reads[i]);
      ASSERT_TRUE(r && r->data.size() == 2);
      if ((r->data[1] & 0x01) == 0) {
        firstReady = static_cast<uint32_t>(i + 1);
        readyValue = r->data[1];
      }
    }
    ASSERT_GT(firstReady, 2u) << "the part must be busy for more than a read or two";

    for (const uint32_t limit : {firstReady + 20, firstReady, firstReady - 1}) {
      SCOPED_TRACE(limit);
      word(0x2000 + 0x10 * limit);
      const uint16_t wait = s.Wait(limit, 0);
      s.Cmd({0x04});
      const std::vector<Response> waited = s.Run();
      const Response* r = FindResponse(waited, wait);
      ASSERT_TRUE(r && r->fields.size() >= 8);
      const bool ends = limit >= firstReady;
      EXPECT_EQ(r->status, ends ? 0 : 162);  // 162: SPI time-out
      EXPECT_EQ(Be32(r->fields, 0), ends ? firstReady : limit);
      if (ends) EXPECT_EQ(r->fields[4], readyValue);
      else EXPECT_EQ(r->fields[4] & 0x01, 0x01);
    }
  }
}

// Without WREN the first word does not start the mode; in the mode, commands other than
// ADh, RDSR and WRDI are ignored; parts without AAI ignore ADh.
TEST(SimSpiFlash, AaiNeedsWrenAndIgnoresOtherCommandsInTheMode) {
  SpiSession s("CF11c chip=SST25VF016B:protect=none");
  s.Program3(0xAD, 0x000, {0x12, 0x34});
  s.Wait(50, 1);
  s.Cmd({0x06});
  s.Program3(0xAD, 0x010, {0x56, 0x78});
  s.Wait(50, 1);
  s.Program3(0x02, 0x020, {0x9A});  // byte program: ignored in the mode
  s.Cmd({0x04});
  s.Run();
  EXPECT_EQ(s.Chip(0x000, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(s.Chip(0x010, 2), (Bytes{0x56, 0x78}));
  EXPECT_EQ(s.Chip(0x020, 1), (Bytes{0xFF}));

  SpiSession old("CF11d chip=SST25VF040:protect=none");
  old.Cmd({0x06});
  old.Program3(0xAD, 0x000, {0x12, 0x34});
  old.Wait(50, 1);
  old.Cmd({0x04});
  old.Run();
  EXPECT_EQ(old.Chip(0x000, 2), (Bytes{0xFF, 0xFF}));
}

// The word program time of the datasheets: 7 us typically, 10 us at most; the stretch fault
// multiplies it.
TEST(SimSpiFlash, ByteProgramPartsTakeTheirDatasheetTimes) {
  const sim::ChipFacts* part = sim::FindCataloguePart("SST25VF032B");
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->aaiWordProgram);
  EXPECT_EQ(part->byteProgram, 7);
  sim::ChipFacts max = *part;
  sim::UseMaximumTimes(&max);
  EXPECT_EQ(max.byteProgram, 10);
  for (const sim::EraseCommand& e : part->erases) {
    EXPECT_EQ(e.duration, e.size == 0 ? 35000 : 18000) << int(e.opcode);
  }
  for (const sim::EraseCommand& e : max.erases) {
    EXPECT_EQ(e.duration, e.size == 0 ? 50000 : 25000) << int(e.opcode);
  }
  // A paged part keeps its times.
  const sim::ChipFacts* paged = sim::FindCataloguePart("W25Q32JV-IQ");
  ASSERT_TRUE(paged);
  EXPECT_FALSE(paged->aaiWordProgram);
  EXPECT_EQ(paged->pageProgram, 400);
}

TEST(SimSpiFlash, StatusWriteNeedsEwsrWhereTheNotesSaySo) {
  // SST25LF020A: "status register write needs EWSR 50h (not 06h)", BP bits set at power-up.
  SpiSession s("CF12 chip=SST25LF020A");
  uint16_t atPowerUp = s.Cmd({0x05}, 1);
  s.Cmd({0x06});
  s.Cmd({0x01, 0x00});
  uint16_t afterWren = s.Cmd({0x05}, 1);
  s.Cmd({0x50});
  s.Cmd({0x01, 0x00});
  s.Wait(50, 1);
  uint16_t afterEwsr = s.Cmd({0x05}, 1);
  std::vector<Response> r = s.Run();
  EXPECT_EQ(FindResponse(r, atPowerUp)->data[1] & 0x1C, 0x1C);
  EXPECT_EQ(FindResponse(r, afterWren)->data[1] & 0x1C, 0x1C);
  EXPECT_EQ(FindResponse(r, afterEwsr)->data[1] & 0x1C, 0x00);
  // The protection comes back with the next power-up.
  EXPECT_EQ(s.Status1() & 0x1C, 0x1C);
}

TEST(SimSpiFlash, SupplyAndVoltageGateEverySpiCommand) {
  // W25Q32JW is a 1.8 V part.
  SpiSession low("CF13 chip=W25Q32JW-IQ", 3);
  uint16_t n = low.Cmd({0x9F}, 3);
  std::vector<Response> r = low.Run();
  ASSERT_TRUE(FindResponse(r, n));
  EXPECT_EQ(FindResponse(r, n)->status, 163);
  EXPECT_EQ(FindResponse(r, n)->trailerStatus, 163);
  EXPECT_TRUE(FindResponse(r, n)->data.empty());

  SpiSession ok("CF14 chip=W25Q32JW-IQ", 1);
  uint16_t m = ok.Cmd({0x9F}, 3);
  EXPECT_EQ(ok.RunFor(m, 1), (Bytes{0xEF, 0x60, 0x16}));

  // No power control at all: no supply.
  Host bare("CF15 chip=W25Q32JV-IQ");
  Program p;
  p.Mode(0);
  uint16_t id = p.Spi({0x9F}, 3);
  uint16_t poll = p.WaitStatus(0x05, 50, 1);
  p.End();
  r = RunAndParse(bare, p);
  EXPECT_EQ(FindResponse(r, id)->status, 163);
  EXPECT_EQ(FindResponse(r, poll)->status, 163);

  // An external supply needs none.
  Host external("CF16 chip=W25Q32JV-IQ supply=external:3.3");
  Program q;
  q.Mode(0);
  uint16_t id2 = q.Spi({0x9F}, 3);
  q.End();
  r = RunAndParse(external, q);
  EXPECT_EQ(FindResponse(r, id2)->status, 0);
  EXPECT_EQ(Bytes(FindResponse(r, id2)->data.begin() + 1, FindResponse(r, id2)->data.end()),
            (Bytes{0xEF, 0x40, 0x16}));
}

TEST(SimSpiFlash, CommandsOfTheOtherInterfaceAreRefused) {
  Host host("CF17 chip=W25Q32JV-IQ");
  Program p;
  p.Mode(1);
  p.Power(true);
  uint16_t spi = p.Spi({0x9F}, 3);
  uint16_t poll = p.WaitStatus(0x05, 50, 1);
  p.End();
  std::vector<Response> r = RunAndParse(host, p);
  EXPECT_EQ(FindResponse(r, spi)->status, 150);
  EXPECT_EQ(FindResponse(r, poll)->status, 150);
}

TEST(SimSpiFlash, DiscardedTransfersCarryNoDataAndAnUnknownWidthIsRefused) {
  SpiSession s("CF18 chip=W25Q32JV-IQ");
  Program p;
  p.Mode(0);
  p.Power(true);
  uint16_t d = p.Spi({0x9F}, 3, 0x30);
  uint16_t bad = p.Spi({0x9F}, 3, 0x23);
  p.End();
  std::vector<Response> r = RunAndParse(s.host, p);
  ASSERT_TRUE(FindResponse(r, d) && FindResponse(r, bad));
  EXPECT_EQ(FindResponse(r, d)->status, 0);
  EXPECT_TRUE(FindResponse(r, d)->data.empty());
  EXPECT_EQ(FindResponse(r, bad)->status, 164);
}

// ---- SPI EEPROM ----

TEST(SimSpiEeprom, WriteNeedsTheLatchAndWrapsInsideThePage) {
  SpiSession s("CE01 chip=25LC640A");
  ASSERT_TRUE(s.adapter);
  // 25LC640A: 8 KiB, 32-byte pages, two address bytes.
  s.Cmd({0x02, 0x00, 0x10, 0xAA});
  s.Run();
  EXPECT_EQ(s.Chip(0x10, 1), Bytes{0xFF});
  Bytes data = Pattern(40, 5);
  Bytes send = {0x06};
  s.Cmd(send);
  Bytes write = {0x02, 0x00, 0x18};
  write.insert(write.end(), data.begin(), data.end());
  s.Cmd(write);
  uint16_t busy = s.Cmd({0x05}, 1);
  uint16_t wait = s.Wait(50, 1);
  uint16_t after = s.Cmd({0x05}, 1);
  std::vector<Response> r = s.Run();
  EXPECT_EQ(FindResponse(r, busy)->data[1] & 0x03, 0x03);
  EXPECT_EQ(FindResponse(r, wait)->status, 0);
  EXPECT_EQ(FindResponse(r, after)->data[1] & 0x03, 0x00);
  // 40 bytes from 0x18 in a 32-byte page: 0x18-0x1F, then 0x00-0x1F (the last 32 bytes win
  // where they overlap).
  Bytes page = s.Chip(0x00, 32);
  for (int i = 0; i < 40; ++i) {
    int offset = (0x18 + i) % 32;
    if (i + 32 < 40) continue;  // overwritten by a later byte
    EXPECT_EQ(page[offset], data[i]) << "offset " << offset;
  }
  EXPECT_EQ(s.Chip(0x20, 1), Bytes{0xFF});
}

TEST(SimSpiEeprom, AddressBitEightTravelsInTheOpcode) {
  SpiSession s("CE02 chip=25AA040A");
  ASSERT_TRUE(s.adapter);
  s.Cmd({0x06});
  s.Cmd({0x0A, 0x10, 0x5A, 0xA5});
  s.Wait(50, 1);
  uint16_t high = s.Cmd({0x0B, 0x10}, 2);
  uint16_t low = s.Cmd({0x03, 0x10}, 2);
  std::vector<Response> r = s.Run();
  EXPECT_EQ(s.Chip(0x110, 2), (Bytes{0x5A, 0xA5}));
  EXPECT_EQ(Bytes(FindResponse(r, high)->data.begin() + 2, FindResponse(r, high)->data.end()),
            (Bytes{0x5A, 0xA5}));
  EXPECT_EQ(Bytes(FindResponse(r, low)->data.begin() + 2, FindResponse(r, low)->data.end()),
            (Bytes{0xFF, 0xFF}));
}

TEST(SimSpiEeprom, BlockProtectBitsGuardTheUpperPart) {
  SpiSession s("CE03 chip=25LC640A");
  s.Cmd({0x06});
  s.Cmd({0x01, 0x04});  // BP0: the upper quarter
  s.Wait(50, 1);
  s.Cmd({0x06});
  s.Cmd({0x02, 0x18, 0x00, 0x11});
  s.Wait(50, 1);
  s.Cmd({0x06});
  s.Cmd({0x02, 0x17, 0xFF, 0x22});
  s.Wait(50, 1);
  s.Run();
  EXPECT_EQ(s.Chip(0x1800, 1), Bytes{0xFF});
  EXPECT_EQ(s.Chip(0x17FF, 1), Bytes{0x22});
}

// ---- I2C EEPROM ----

namespace {

class I2cSession {
 public:
  explicit I2cSession(const std::string& config) : host(config) {
    adapter = sim::FindAdapter(config.substr(0, config.find(' ')));
    Begin();
  }
  void Begin() {
    m_program = Program();
    m_program.Mode(1);
    m_program.Power(true, 3);
  }
  Program& P() { return m_program; }
  std::vector<Response> Run() {
    m_program.Power(false, 3);
    m_program.End();
    std::vector<Response> r = RunAndParse(host, m_program);
    Begin();
    return r;
  }
  Bytes Chip(uint32_t address, uint32_t length) {
    Bytes out;
    adapter->ReadChip(address, length, &out);
    return out;
  }
  Host host;
  std::shared_ptr<sim::Adapter> adapter;

 private:
  Program m_program;
};

}  // namespace

TEST(SimI2cEeprom, BlockSelectBitsAddressTheHighPart) {
  // 24LC16B: device byte bits 1-3 carry A8-A10.
  I2cSession s("CI01 chip=24LC16B");
  s.P().I2cWrite(0x53, {0x10, 0xC3});
  s.P().I2cAck(0x50);
  uint16_t read = s.P().I2cRead(0x53, {0x10}, 1);
  std::vector<Response> r = s.Run();
  EXPECT_EQ(s.Chip(0x310, 1), Bytes{0xC3});
  EXPECT_EQ(FindResponse(r, read)->data, Bytes{0xC3});

  // 24LC1025: device byte bit 3 carries A16.
  I2cSession big("CI02 chip=24LC1025");
  big.P().I2cWrite(0x54, {0x00, 0x20, 0x77});
  big.P().I2cAck(0x50);
  big.Run();
  EXPECT_EQ(big.Chip(0x10020, 1), Bytes{0x77});
  EXPECT_EQ(big.Chip(0x00020, 1), Bytes{0xFF});
}

TEST(SimI2cEeprom, PageWriteWrapsInsideThePage) {
  I2cSession s("CI03 chip=24LC02B");
  // 8-byte pages: 12 bytes from 0x06 land at 6, 7, 0 … 7, 0, 1.
  Bytes data = Pattern(12, 40);
  Bytes write = {0x06};
  write.insert(write.end(), data.begin(), data.end());
  s.P().I2cWrite(0x50, write);
  s.P().I2cAck(0x50);
  s.Run();
  Bytes page = s.Chip(0, 8);
  Bytes expected(8);
  for (int i = 0; i < 12; ++i) expected[(6 + i) % 8] = data[i];
  EXPECT_EQ(page, expected);
  EXPECT_EQ(s.Chip(8, 1), Bytes{0xFF});
}

TEST(SimI2cEeprom, SequentialReadsCrossPagesAndWrapAtTheEnd) {
  I2cSession s("CI04 chip=24LC02B");
  Bytes all = Pattern(256, 1);
  ASSERT_TRUE(s.adapter->WriteChip(0, all));
  uint16_t across = s.P().I2cRead(0x50, {0x05}, 16);
  uint16_t wrap = s.P().I2cRead(0x50, {0xFC}, 8);
  std::vector<Response> r = s.Run();
  EXPECT_EQ(FindResponse(r, across)->data, Bytes(all.begin() + 5, all.begin() + 21));
  Bytes expected(all.begin() + 0xFC, all.end());
  expected.insert(expected.end(), all.begin(), all.begin() + 4);
  EXPECT_EQ(FindResponse(r, wrap)->data, expected);
}

TEST(SimI2cEeprom, NoAcknowledgeDuringTheWriteCycle) {
  I2cSession s("CI05 chip=24LC256");
  s.P().I2cWrite(0x50, {0x00, 0x00, 0x01});
  uint16_t tooSoon = s.P().I2cRead(0x50, {0x00, 0x00}, 1);
  uint16_t poll = s.P().I2cAck(0x50);
  uint16_t read = s.P().I2cRead(0x50, {0x00, 0x00}, 1);
  std::vector<Response> r = s.Run();
  const Response* first = FindResponse(r, tooSoon);
  EXPECT_EQ(first->status, 131);
  EXPECT_EQ(first->trailerStatus, 131);
  EXPECT_TRUE(first->data.empty());
  const Response* ack = FindResponse(r, poll);
  EXPECT_EQ(ack->status, 0);
  EXPECT_GT(Be16(ack->fields, 5), 1);  // more than one attempt before the cycle ended
  EXPECT_EQ(ack->fields[7], 1);
  EXPECT_EQ(FindResponse(r, read)->data, Bytes{0x01});
}

TEST(SimI2cEeprom, AddressesNobodyAnswersAndTheGates) {
  I2cSession s("CI06 chip=24LC256 pullups=none");
  uint16_t noPullups = s.P().I2cRead(0x50, {0, 0}, 1);
  s.P().Add(0x40, 1);
  uint16_t other = s.P().I2cRead(0x51, {0, 0}, 1);
  uint16_t ok = s.P().I2cRead(0x50, {0, 0}, 1);
  std::vector<Response> r = s.Run();
  EXPECT_EQ(FindResponse(r, noPullups)->status, 133);
  EXPECT_EQ(FindResponse(r, other)->status, 131);
  EXPECT_EQ(FindResponse(r, ok)->status, 0);

  Host unpowered("CI07 chip=24LC256");
  Program p;
  p.Mode(1);
  uint16_t read = p.I2cRead(0x50, {0, 0}, 4);
  uint16_t write = p.I2cWrite(0x50, {0, 0, 1});
  p.End();
  r = RunAndParse(unpowered, p);
  EXPECT_EQ(FindResponse(r, read)->status, 135);
  EXPECT_EQ(FindResponse(r, read)->trailerStatus, 135);
  EXPECT_EQ(FindResponse(r, write)->status, 135);
}

TEST(SimSpiFlash, ADedicatedCommandCanSetQuadMode) {
  SpiSession s("CF19 chip=spi-flash:size=1M,qe=cmd/0x38/0xFF");
  Bytes data = Pattern(32, 11);
  ASSERT_TRUE(s.adapter->WriteChip(0, data));
  auto quadRead = [&]() {
    s.Transfer({0x6B, 0, 0, 0, 0xFF}, 0, 0, false);
    return s.Transfer({}, 32, 2, true);
  };
  uint16_t before = quadRead();
  s.Cmd({0x38});
  uint16_t on = quadRead();
  s.Cmd({0xFF});
  uint16_t off = quadRead();
  std::vector<Response> r = s.Run();
  EXPECT_EQ(FindResponse(r, before)->data, Bytes(32, 0xFF));
  EXPECT_EQ(FindResponse(r, on)->data, data);
  EXPECT_EQ(FindResponse(r, off)->data, Bytes(32, 0xFF));
}

TEST(SimSpiFlash, WaitFieldsInEitherByteOrder) {
  // The library's form of 0x5F writes the poll limit and interval most significant first.
  SpiSession s("CF20 chip=W25Q32JV-IQ fault=stuck-busy");
  Program p;
  p.Mode(0);
  p.Power(true);
  uint16_t bigEndian = p.Add(0x5F, 0, {0x05, 0, 0, 0, 0x00, 0x00, 0x00, 0x07, 0x00, 0x0A, 0, 0});
  uint16_t littleEndian = p.WaitStatus(0x05, 7, 10);
  p.End();
  std::vector<Response> r = RunAndParse(s.host, p);
  EXPECT_EQ(FindResponse(r, bigEndian)->status, 162);
  EXPECT_EQ(Be32(FindResponse(r, bigEndian)->fields, 0), 7u);
  EXPECT_EQ(Be32(FindResponse(r, littleEndian)->fields, 0), 7u);
}

// ---- Flash above 16 MiB ----

namespace {

Bytes Command4(uint8_t opcode, uint32_t address) {
  return {opcode, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

Bytes Command3(uint8_t opcode, uint32_t address) {
  return {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address)};
}

}  // namespace

// The dedicated opcodes take four address bytes whatever the mode; a 3-byte command on the
// same part reaches only the lowest 16 MiB, and its read wraps there, not into the next bank.
TEST(SimSpiFlash, FourByteOpcodesReachTheWholePartAndThreeBytesWrapAt16MiB) {
  SpiSession s("CF40 chip=W25Q256JV-IQ");
  const Bytes upper = Pattern(32, 3), lower = Pattern(32, 90), top = Pattern(16, 200);
  ASSERT_TRUE(s.adapter->WriteChip(0x01FFFFE0, upper));
  ASSERT_TRUE(s.adapter->WriteChip(0x00FFFFE0, lower));
  ASSERT_TRUE(s.adapter->WriteChip(0x00000000, top));
  uint16_t read4 = s.Cmd(Command4(0x13, 0x01FFFFE0), 32);
  uint16_t read3 = s.Cmd(Command3(0x03, 0xFFFFE0), 48);
  std::vector<Response> r = s.Run();
  ASSERT_TRUE(FindResponse(r, read4) && FindResponse(r, read3));
  EXPECT_EQ(Bytes(FindResponse(r, read4)->data.begin() + 5, FindResponse(r, read4)->data.end()),
            upper);
  Bytes wrapped = lower;
  wrapped.insert(wrapped.end(), top.begin(), top.end());
  EXPECT_EQ(Bytes(FindResponse(r, read3)->data.begin() + 4, FindResponse(r, read3)->data.end()),
            wrapped);

  // Program and erase above 16 MiB: only the addressed page and units change.
  Bytes page = Command4(0x12, 0x01000100);
  const Bytes data = Pattern(8, 7);
  page.insert(page.end(), data.begin(), data.end());
  s.Cmd({0x06});
  s.Cmd(page);
  s.Wait(50, 1);
  s.Run();
  EXPECT_EQ(s.Chip(0x01000100, 8), data);
  EXPECT_EQ(s.Chip(0x00000100, 8), Bytes(8, 0xFF));
  ASSERT_TRUE(s.adapter->WriteChip(0x01FF0000, Bytes(0x10000, 0x00)));
  s.Cmd({0x06});
  s.Cmd(Command4(0x21, 0x01FF3000));
  s.Wait(40000, 10);
  s.Run();
  EXPECT_EQ(s.Chip(0x01FF3000, 0x1000), Bytes(0x1000, 0xFF));
  EXPECT_EQ(s.Chip(0x01FF2FFF, 1), Bytes{0x00});
  EXPECT_EQ(s.Chip(0x01FF4000, 1), Bytes{0x00});
  s.Cmd({0x06});
  s.Cmd(Command4(0xDC, 0x01FF8000));
  s.Wait(40000, 10);
  s.Run();
  EXPECT_EQ(s.Chip(0x01FF0000, 0x10000), Bytes(0x10000, 0xFF));
}

// B7h puts the part into 4-byte mode, shown in its status bit; then 03h takes four address
// bytes, and E9h goes back to three. The bit is where each maker puts it.
TEST(SimSpiFlash, EnterFourByteModeChangesTheAddressLengthAndShowsInTheStatus) {
  struct Case {
    const char* chip;
    uint8_t statusBit;
  } cases[] = {{"W25Q256JV-IQ", 0x01}, {"MX25L25635E", 0x20}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    SpiSession s("CF4" + std::to_string(1 + n++) + " chip=" + c.chip + " supply=external");
    const Bytes upper = Pattern(16, 11);
    ASSERT_TRUE(s.adapter->WriteChip(0x01234560, upper));
    uint16_t before = s.Cmd({0x15}, 1);
    s.Cmd({0x06});
    s.Cmd({0xB7});
    uint16_t during = s.Cmd({0x15}, 1);
    uint16_t read = s.Cmd(Command4(0x03, 0x01234560), 16);
    s.Cmd({0x06});
    s.Cmd({0xE9});
    uint16_t after = s.Cmd({0x15}, 1);
    uint16_t read3 = s.Cmd(Command3(0x03, 0x234560), 16);
    std::vector<Response> r = s.Run();
    ASSERT_TRUE(FindResponse(r, before) && FindResponse(r, during) && FindResponse(r, after));
    EXPECT_EQ(FindResponse(r, before)->data[1] & c.statusBit, 0);
    EXPECT_EQ(FindResponse(r, during)->data[1] & c.statusBit, c.statusBit);
    EXPECT_EQ(FindResponse(r, after)->data[1] & c.statusBit, 0);
    ASSERT_TRUE(FindResponse(r, read) && FindResponse(r, read3));
    EXPECT_EQ(Bytes(FindResponse(r, read)->data.begin() + 5, FindResponse(r, read)->data.end()),
              upper);
    EXPECT_EQ(Bytes(FindResponse(r, read3)->data.begin() + 4, FindResponse(r, read3)->data.end()),
              Bytes(16, 0xFF));
  }
}

// W25Q256FV: B7h and E9h only after WREN, and leaving the mode sets the extended address
// register to 1, so that 3-byte addresses land in the second 16 MiB until C5h clears it.
TEST(SimSpiFlash, ExtendedAddressRegisterSelectsTheBankOfThreeByteAddresses) {
  SpiSession s("CF43 chip=W25Q256FV supply=external");
  const Bytes bank1 = Pattern(16, 21), bank0 = Pattern(16, 77);
  ASSERT_TRUE(s.adapter->WriteChip(0x01000040, bank1));
  ASSERT_TRUE(s.adapter->WriteChip(0x00000040, bank0));
  s.Cmd({0xB7});  // without WREN: ignored
  uint16_t ignored = s.Cmd({0x15}, 1);
  s.Cmd({0x06});
  s.Cmd({0xB7});
  s.Cmd({0x06});
  s.Cmd({0xE9});
  uint16_t ear = s.Cmd({0xC8}, 1);
  uint16_t inBank1 = s.Cmd(Command3(0x03, 0x000040), 16);
  s.Cmd({0x06});
  s.Cmd({0xC5, 0x00});
  uint16_t cleared = s.Cmd({0xC8}, 1);
  uint16_t inBank0 = s.Cmd(Command3(0x03, 0x000040), 16);
  std::vector<Response> r = s.Run();
  for (uint16_t n : {ignored, ear, inBank1, cleared, inBank0}) ASSERT_TRUE(FindResponse(r, n));
  EXPECT_EQ(FindResponse(r, ignored)->data[1] & 0x01, 0);
  EXPECT_EQ(FindResponse(r, ear)->data[1], 0x01);
  EXPECT_EQ(Bytes(FindResponse(r, inBank1)->data.begin() + 4, FindResponse(r, inBank1)->data.end()),
            bank1);
  EXPECT_EQ(FindResponse(r, cleared)->data[1], 0x00);
  EXPECT_EQ(Bytes(FindResponse(r, inBank0)->data.begin() + 4, FindResponse(r, inBank0)->data.end()),
            bank0);
}

// A part whose non-volatile bit says so comes up in 4-byte mode at every power-up; without it
// a power cycle ends the mode.
TEST(SimSpiFlash, PowerUpAddressModeFollowsTheNonVolatileBit) {
  for (const bool fourByteDefault : {false, true}) {
    SCOPED_TRACE(fourByteDefault);
    SpiSession s(std::string(fourByteDefault ? "CF44" : "CF45") +
                 " chip=spi-flash:size=32M,addr4-default=" + (fourByteDefault ? "yes" : "no"));
    s.Cmd({0xB7});
    s.Run();  // powers the part down at the end
    uint16_t status = s.Cmd({0x15}, 1);
    std::vector<Response> r = s.Run();
    ASSERT_TRUE(FindResponse(r, status));
    EXPECT_EQ(FindResponse(r, status)->data[1] & 0x01, fourByteDefault ? 0x01 : 0x00);
  }
}

// S25FL512S: the bank register (17h/16h) selects the bank of 3-byte addresses, and its bit 7
// switches to 4-byte addressing without B7h.
TEST(SimSpiFlash, BankRegisterBitSevenSwitchesToFourByteAddressing) {
  SpiSession s("CF46 chip=S25FL512S supply=external");
  const Bytes bank3 = Pattern(16, 5);
  ASSERT_TRUE(s.adapter->WriteChip(0x03000010, bank3));
  s.Cmd({0x06});
  s.Cmd({0x17, 0x03});
  uint16_t banked = s.Cmd(Command3(0x03, 0x000010), 16);
  s.Cmd({0x06});
  s.Cmd({0x17, 0x80});
  uint16_t bank = s.Cmd({0x16}, 1);
  uint16_t wide = s.Cmd(Command4(0x03, 0x03000010), 16);
  std::vector<Response> r = s.Run();
  for (uint16_t n : {banked, bank, wide}) ASSERT_TRUE(FindResponse(r, n));
  EXPECT_EQ(Bytes(FindResponse(r, banked)->data.begin() + 4, FindResponse(r, banked)->data.end()),
            bank3);
  EXPECT_EQ(FindResponse(r, bank)->data[1], 0x80);
  EXPECT_EQ(Bytes(FindResponse(r, wide)->data.begin() + 5, FindResponse(r, wide)->data.end()),
            bank3);
}

namespace {
Bytes Joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}
}  // namespace

// Micron's flag status register on a stack of two dice of 64 MiB: 70h bit 7 is 0 while a
// program or erase runs in either die, status register 1 shows only what runs in the first,
// and the part ignores commands until the die is done. The wait on bit 7 = 1 ends when it is.
TEST(SimSpiFlash, FlagStatusRegisterShowsTheBusyDieWhereStatusRegisterOneDoesNot) {
  SpiSession s("CF47 chip=MT25QL01G supply=external");
  const uint32_t secondDie = 0x04000000;
  const Bytes first = Pattern(16, 21), second = Pattern(16, 77);
  Bytes page = Command4(0x12, secondDie + 0x100);
  page.insert(page.end(), first.begin(), first.end());
  s.Cmd({0x06});
  s.Cmd(page);
  const uint16_t wip = s.Cmd({0x05}, 1);
  const uint16_t flags = s.Cmd({0x70}, 1);
  // Sent while the die programs: lost.
  Bytes lost = Command4(0x12, secondDie + 0x200);
  lost.insert(lost.end(), second.begin(), second.end());
  s.Cmd({0x06});
  s.Cmd(lost);
  const uint16_t wait = s.WaitFlagReady(50, 1);
  const uint16_t after = s.Cmd({0x70}, 1);
  std::vector<Response> r = s.Run();
  for (uint16_t n : {wip, flags, wait, after}) ASSERT_TRUE(FindResponse(r, n)) << n;
  EXPECT_EQ(FindResponse(r, wip)->data[1] & 0x01, 0x00) << "WIP shows the second die";
  EXPECT_EQ(FindResponse(r, flags)->data[1] & 0x80, 0x00) << "ready while programming";
  const Response* w = FindResponse(r, wait);
  EXPECT_EQ(w->status, 0);
  EXPECT_GE(Be32(w->fields, 0), 2u);
  EXPECT_EQ(w->fields[4], 0x80);
  EXPECT_EQ(FindResponse(r, after)->data[1], 0x80);
  EXPECT_EQ(s.Chip(secondDie + 0x100, 16), first);
  EXPECT_EQ(s.Chip(secondDie + 0x200, 16), Bytes(16, 0xFF));

  // A program in the first die shows in both registers.
  s.Cmd({0x06});
  s.Cmd(Joined(Command4(0x12, 0x100), {0x5A}));
  const uint16_t wip0 = s.Cmd({0x05}, 1);
  const uint16_t flags0 = s.Cmd({0x70}, 1);
  s.WaitFlagReady(50, 1);
  r = s.Run();
  ASSERT_TRUE(FindResponse(r, wip0) && FindResponse(r, flags0));
  EXPECT_EQ(FindResponse(r, wip0)->data[1] & 0x01, 0x01);
  EXPECT_EQ(FindResponse(r, flags0)->data[1] & 0x80, 0x00);
}

// A program or erase refused for protection sets the program or erase failure bit with the
// protection bit; they stay through later commands until 50h clears them. 50h is not EWSR on
// these parts.
TEST(SimSpiFlash, FlagStatusFailureBitsStayUntilCleared) {
  SpiSession s("CF48 chip=MT25QL512 supply=external");
  const uint32_t top = 0x03FFFF00;
  s.Cmd({0x06});
  s.Cmd({0x01, 0x1C});  // BP2-BP0: the upper part protected
  s.Wait(50, 1);
  s.Cmd({0x06});
  s.Cmd(Joined(Command4(0x12, top), {0x00, 0x00}));
  s.WaitFlagReady(50, 1);
  const uint16_t programFailed = s.Cmd({0x70}, 1);
  s.Cmd({0x06});
  s.Cmd(Joined(Command4(0x12, 0x100), {0x00}));  // unprotected: the bits stay
  s.WaitFlagReady(50, 1);
  const uint16_t still = s.Cmd({0x70}, 1);
  s.Cmd({0x50});
  const uint16_t cleared = s.Cmd({0x70}, 1);
  s.Cmd({0x06});
  s.Cmd(Command4(0xDC, 0x03FF0000));
  s.WaitFlagReady(40000, 10);
  const uint16_t eraseFailed = s.Cmd({0x70}, 1);
  s.Cmd({0x50});
  // A status write after 50h without WREN is refused: 50h enabled nothing.
  s.Cmd({0x01, 0x00});
  s.Wait(50, 1);
  const uint16_t status = s.Cmd({0x05}, 1);
  std::vector<Response> r = s.Run();
  for (uint16_t n : {programFailed, still, cleared, eraseFailed, status}) {
    ASSERT_TRUE(FindResponse(r, n)) << n;
  }
  EXPECT_EQ(FindResponse(r, programFailed)->data[1], 0x92);
  EXPECT_EQ(FindResponse(r, still)->data[1], 0x92);
  EXPECT_EQ(FindResponse(r, cleared)->data[1], 0x80);
  EXPECT_EQ(FindResponse(r, eraseFailed)->data[1], 0xA2);
  EXPECT_EQ(FindResponse(r, status)->data[1] & 0x1C, 0x1C);
  EXPECT_EQ(s.Chip(top, 2), Bytes(2, 0xFF));
  EXPECT_EQ(s.Chip(0x100, 1), Bytes{0x00});
}

// C4h erases the die that holds the address: a 3-byte address reaches the first die, the
// 4-byte mode the others.
TEST(SimSpiFlash, DieEraseErasesOneDie) {
  SpiSession s("CF49 chip=MT25QL01G supply=external");
  const uint32_t secondDie = 0x04000000;
  ASSERT_TRUE(s.adapter->WriteChip(0x03FFFFF0, Bytes(32, 0x00)));
  s.Cmd({0x06});
  s.Cmd(Command3(0xC4, 0x000000));
  s.WaitFlagReady(40000, 10);
  s.Run();
  EXPECT_EQ(s.Chip(0x03FFFFF0, 16), Bytes(16, 0xFF));
  EXPECT_EQ(s.Chip(secondDie, 16), Bytes(16, 0x00));
  s.Cmd({0x06});
  s.Cmd({0xB7});
  s.Cmd({0x06});
  s.Cmd(Command4(0xC4, secondDie + 0x1234));
  s.WaitFlagReady(40000, 10);
  s.Cmd({0x06});
  s.Cmd({0xE9});
  s.Run();
  EXPECT_EQ(s.Chip(secondDie, 16), Bytes(16, 0xFF));
}
