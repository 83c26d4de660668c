// SPDX-License-Identifier: MIT
// The command exports of the library (I2C, SPI, device, digital I/O, registers, waits),
// called through their C entry points over simulated adapters. The command blocks they send
// are taken from the library's own USB capture (KORTARVIK2_CAPTURE) and compared with blocks
// written out by hand; what the exports return is checked against the simulated chips.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarvik2lib/include/KORTARVIK2.h"
#include "tests/tarvik2lib/support/LibraryTestSupport.h"

namespace {

using namespace tarvik2::test_support;

std::string CapturePath() {
  static const std::string path = [] {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime && *runtime ? runtime : "/tmp") + "/command-exports-" +
           std::to_string(::getpid()) + ".pcap";
  }();
  return path;
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Every bulk OUT the library has submitted so far (usbmon records of kind 'S' on endpoint
// 0x01, their data whole), in order.
std::vector<std::vector<uint8_t>> CapturedBulkOut() {
  std::ifstream in(CapturePath(), std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> blocks;
  std::size_t at = 24;  // file header
  while (at + 16 + 64 <= file.size()) {
    const uint32_t included = Le32(&file[at + 8]);
    const uint8_t* usbmon = &file[at + 16];
    const uint32_t captured = Le32(usbmon + 36);
    if (at + 16 + included > file.size()) break;
    if (usbmon[8] == 'S' && usbmon[10] == 0x01 && captured > 0)
      blocks.emplace_back(usbmon + 64, usbmon + 64 + captured);
    at += 16 + included;
  }
  return blocks;
}

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream in(text);
  std::string word;
  while (in >> word) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X ", b);
    text += two;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

class CommandExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("KORTARVIK2_SIMULATE", "KT2-0CMD00", 1);
    setenv("KORTARVIK2_CAPTURE", CapturePath().c_str(), 1);
    UsePrivateRuntimeFolder();
  }
  static void TearDownTestSuite() { std::remove(CapturePath().c_str()); }

  void Attach(const std::string& config) {
    char reply[256];
    ASSERT_GT(tarvik2_sim_control(("attach " + config).c_str(), reply, sizeof reply), 0);
    ASSERT_STREQ(reply, "ok");
  }

  // The blocks that run sent, after those sent before it.
  std::vector<std::vector<uint8_t>> BlocksOf(const std::function<void()>& run) {
    const std::size_t before = CapturedBulkOut().size();
    run();
    std::vector<std::vector<uint8_t>> all = CapturedBulkOut();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
  }

  // Target supply on at 3.3 V and the bus chosen (0 SPI, 1 I2C), as the programs do.
  void PowerUp(int interfaceMode) {
    ASSERT_EQ(tarvik2_set_mode(0, 0), 0);
    ASSERT_EQ(tarvik2_mode_change(0, interfaceMode), 0);
    ASSERT_EQ(tarvik2_power_control(0, 0x07), 0);
    if (interfaceMode == 1) {
      ASSERT_EQ(tarvik2_i2c_pullup(0, 1), 0);
    }
  }
};

// ---- Single commands: the block each export sends ----

struct BlockCase {
  const char* name;
  std::function<int32_t()> call;
  const char* block;  // as sent, header included
};

TEST_F(CommandExports, EachSingleCommandSendsItsBlock) {
  Attach("KT2-0CMD01 chip=W25Q32JV");
  static uint32_t registerValue = 0x44332211;
  static uint8_t getRecord[4] = {0x05, 0, 1, 0};
  static const uint32_t spiClock[2] = {0x01, 1000000};
  static const uint32_t ack[4] = {0xA0500000, 0x03, 10, 0x00010203};
  static uint32_t ackRecord[4];
  static const uint8_t threeBytes[3] = {0xAB, 0xCD, 0xEF};
  static const uint32_t masterConfig[3] = {0x50, 0, 0};
  const BlockCase cases[] = {
      {"reset", [] { return tarvik2_reset(0); }, "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 80 00"},
      {"led", [] { return tarvik2_led_control(0, 0x15A); },
       "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 82 5A"},
      {"power", [] { return tarvik2_power_control(0, 0x07); },
       "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 83 07"},
      {"mode", [] { return tarvik2_mode_change(0, 0); },
       "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 84 00"},
      {"interval", [] { return tarvik2_set_interval(0, 0x12345); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 85 00 23 45 00 00"},
      {"cmd end", [] { return tarvik2_cmd_end(0); },
       "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 87 00"},
      {"dio mode", [] { return tarvik2_set_dio_mode(0, 1, 2, 3, 0x104); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 70 77 01 02 03 04"},
      {"dio", [] { return tarvik2_set_dio(0, 0x3C); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 72 01 3C 00 00 00"},
      {"chattering", [] { return tarvik2_set_dio_chattering(0, 0x1234); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 74 00 12 34 00 00"},
      {"set reg", [] { return tarvik2_set_reg(0, &registerValue); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 90 00 11 22 44 33"},
      // The register number goes into the parameter byte; the opcode stays 0x91.
      {"get reg", [] { return tarvik2_get_reg(0, getRecord); },
       "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 91 05"},
      {"wait process", [] { return tarvik2_wait_process(0, 0x0102); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 92 00 01 02 00 00"},
      {"wait interrupt", [] { return tarvik2_wait_interrupt(0, 3); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 93 00 00 03 00 00"},
      {"i2c freq", [] { return tarvik2_i2c_set_freq(0, 400000); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 42 00 00 06 1A 80"},
      {"i2c bus reset", [] { return tarvik2_i2c_bus_reset(0); },
       "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 41 00"},
      {"i2c freq ex", [] { return tarvik2_i2c_get_freq_ex(0, nullptr, nullptr); },
       "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 89 01"},
      {"spi freq ex", [] { return tarvik2_spi_get_freq_ex(0, nullptr, nullptr); },
       "DA 00 00 04 00 00 00 04 00 00 00 01 00 01 89 00"},
      {"spi freq", [] { return tarvik2_spi_set_freq(0, spiClock); },
       "DA 00 00 0C 00 00 00 0C 00 00 00 01 00 01 50 00 00 0F 42 40 01 00 00 00"},
      {"slave status", [] { return tarvik2_spi_write_slave_status(0, 1, 0x12, 0, 0x34); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 5A 01 12 34 00 00"},
      {"slave select", [] { return tarvik2_spi_set_slave_select(0, 2, 0x101); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 E1 00 02 01 00 00"},
      {"slave data write",
       [] { return tarvik2_i2c_write_slave_data(0, 2, 0x0102, 3, threeBytes); },
       "DA 00 00 0C 00 00 00 0C 00 00 00 01 00 01 4A 02 01 02 00 03 AB CD EF 00"},
      {"acknowledge",
       [] {
         std::memcpy(ackRecord, ack, sizeof ack);
         return tarvik2_i2c_acknowledge(0, ackRecord);
       },
       "DA 00 00 10 00 00 00 10 00 00 00 01 00 01 4F 03 A0 50 00 00 00 00 00 0A 02 03 01 00"},
      {"master config", [] { return tarvik2_i2c_write_master_config(0, 1, 0, 1, masterConfig); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 C1 05 00 50 00 00"},
      {"wait readstatus", [] { return tarvik2_wait_readstatus(0, 0x05, 0x01, 0x00, 0x32); },
       "DA 00 00 10 00 00 00 10 00 00 00 01 00 01 5F 00 05 01 00 00 00 00 00 32 00 0A 00 00"},
  };
  PowerUp(0);
  for (const BlockCase& c : cases) {
    int32_t result = -100;
    auto blocks = BlocksOf([&] { result = c.call(); });
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    EXPECT_EQ(HexOf(blocks[0]), HexOf(Hex(c.block))) << c.name;
  }
}

TEST_F(CommandExports, EachDataAndConfigurationCommandSendsItsBlock) {
  Attach("KT2-0CMD15 chip=24LC256");
  PowerUp(1);
  static uint8_t buffer[256];
  static const uint8_t address[2] = {0x01, 0x00};
  static const uint8_t masterCode[1] = {0x08};
  static const uint8_t twoBytes[2] = {0xAA, 0xBB};
  static const uint8_t spiConfig[5] = {7, 0, 0, 0, 9};
  static const uint32_t i2cSlave[10] = {0x1234, 0x56, 0x78, 0x9A, 1, 2, 3, 4, 5, 6};
  static const uint32_t spiSlave[11] = {0x0200, 0x44332211, 0x0A0B0C0D, 0, 0, 0,
                                        0x0102, 0x10,       0x20,       1, 2};
  static uint32_t ackRecord[4];
  const BlockCase cases[] = {
      {"i2c read",
       [] {
         TARVIK2_I2C_TRANSFER read{0x50, 0x22, 0, 0x01000000, 256, buffer};
         return tarvik2_i2c_read_master(0, &read);
       },
       "DA 00 00 10 00 00 00 10 00 00 00 01 00 01 43 00 00 50 22 00 01 00 00 00 00 00 01 00"},
      {"register write then read",
       [] {
         TARVIK2_I2C_TRANSFER write{0x50, 0x02, 0, 0, 2, const_cast<uint8_t*>(address)};
         TARVIK2_I2C_TRANSFER read{0x50, 0x02, 0, 0, 16, buffer};
         return tarvik2_i2c_read_master_ex(0, &write, &read);
       },
       "DA 00 00 20 00 00 00 20 00 00 00 01 00 01 44 00 00 50 02 00 00 00 00 02 01 00 00 00 "
       "00 02 43 00 00 50 02 00 00 00 00 00 00 00 00 10"},
      {"send",
       [] {
         TARVIK2_I2C_SEND send{0x00010000, 1, 1, masterCode};
         return tarvik2_i2c_send(0, &send);
       },
       "DA 00 00 10 00 00 00 10 00 00 00 01 00 01 4D 00 10 08 00 00 00 00 00 01 08 00 00 00"},
      {"reset device", [] { return tarvik2_i2c_reset_device(0, 0x33); },
       "DA 00 00 0C 00 00 00 0C 00 00 00 01 00 01 4E 33 00 00 00 00 00 00 00 00"},
      {"master acknowledge",
       [] {
         const uint32_t record[4] = {0xA0500000, 0x03, 10, 0x00010203};
         std::memcpy(ackRecord, record, sizeof record);
         return tarvik2_i2c_master_acknowledge(0, ackRecord);
       },
       "DA 00 00 10 00 00 00 10 00 00 00 01 00 01 C4 00 00 00 00 00 00 00 00 0A 02 03 01 00"},
      {"slave data read", [] { return tarvik2_i2c_read_slave_data(0, 1, 0x0203, 5, buffer); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 49 01 02 03 00 05"},
      {"spi slave data read", [] { return tarvik2_spi_read_slave_data(0, 0, 0x10, 4, buffer); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 57 00 00 10 00 04"},
      {"spi master config", [] { return tarvik2_spi_write_master_config(0, 0, 1, spiConfig); },
       "DA 00 00 08 00 00 00 08 00 00 00 01 00 01 E3 02 07 09 00 00"},
      {"master data read",
       [] {
         TARVIK2_I2C_TRANSFER read{0, 0x02, 0, 0x10, 4, buffer};
         return tarvik2_i2c_read_master_data(0, &read);
       },
       "DA 00 00 10 00 00 00 10 00 00 00 01 00 01 C2 00 00 00 02 00 00 00 00 10 00 00 00 04"},
      {"master data write",
       [] {
         TARVIK2_I2C_TRANSFER write{0x00020000, 0x0100, 0, 0, 2, const_cast<uint8_t*>(twoBytes)};
         return tarvik2_i2c_write_master_data(0, &write);
       },
       "DA 00 00 10 00 00 00 10 00 00 00 01 00 01 C3 00 00 00 03 00 00 00 00 02 AA BB 00 00"},
      {"i2c slave config", [] { return tarvik2_i2c_write_slave_config(0, 0x40, i2cSlave); },
       "DA 00 00 24 00 00 00 24 00 00 00 01 00 01 48 00 12 34 56 78 00 00 9A 00 "
       "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06"},
      {"spi slave config", [] { return tarvik2_spi_write_slave_config(0, 0x01, spiSlave); },
       "DA 00 00 28 00 00 00 28 00 00 00 01 00 01 56 00 03 11 22 00 33 44 0D 0C 0B 0A "
       "00 00 00 00 00 00 00 00 00 00 00 00 02 01 10 20 00 00 00 00 00 01 00 00 00 02"},
  };
  for (const BlockCase& c : cases) {
    auto blocks = BlocksOf([&] { c.call(); });
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    EXPECT_EQ(HexOf(blocks[0]), HexOf(Hex(c.block))) << c.name;
  }
}

TEST_F(CommandExports, ShortWriteIsPaddedAndOnlyBitsAboveSevenOfTheFlagsReachTheTransfer) {
  Attach("KT2-0CMD02 chip=24LC256");
  PowerUp(1);
  const uint8_t data[3] = {0x00, 0x10, 0x7E};
  TARVIK2_I2C_TRANSFER write{0x50, 0x02, 0, 0, 3, const_cast<uint8_t*>(data)};
  auto blocks = BlocksOf([&] { EXPECT_EQ(tarvik2_i2c_write_master(0, &write), 0); });
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(HexOf(blocks[0]), HexOf(Hex("DA 00 00 10 00 00 00 10 00 00 00 01 00 01 44 00 "
                                        "00 50 02 00 00 00 00 03 00 10 7E 00")));

  Attach("KT2-0CMD03 chip=W25Q32JV");
  PowerUp(0);
  const uint8_t jedec[1] = {0x9F};
  uint8_t id[3] = {};
  TARVIK2_SPI_TRANSFER transfer{0x01, 8, 1, 3, jedec, id};
  blocks = BlocksOf([&] { EXPECT_EQ(tarvik2_spi_transmit(0, &transfer), 0); });
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(HexOf(blocks[0]), HexOf(Hex("DA 00 00 14 00 00 00 14 00 00 00 01 00 01 E4 00 "
                                        "00 00 00 00 00 00 00 03 00 00 00 01 9F 00 00 00")));
}

// ---- Answers ----

TEST_F(CommandExports, DeviceAnswersReachTheOutputs) {
  Attach("KT2-0CMD04 chip=W25Q32JV code-blocks=4 response-blocks=8");
  PowerUp(0);
  uint8_t v[4] = {};
  EXPECT_EQ(tarvik2_get_fw_version(0, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(HexOf({v, v + 4}), "02 01 00 07");

  uint8_t info[18];
  std::memset(info, 0xEE, sizeof info);
  EXPECT_EQ(tarvik2_get_hw_info(0, info), 0);
  uint16_t spiMhz, i2cKhz;
  uint32_t codeBytes;
  std::memcpy(&spiMhz, info + 2, 2);
  std::memcpy(&i2cKhz, info + 4, 2);
  std::memcpy(&codeBytes, info + 8, 4);
  EXPECT_EQ(info[0], 2);
  EXPECT_EQ(info[1], 1);
  EXPECT_EQ(spiMhz, 50);
  EXPECT_EQ(i2cKhz, 3400);
  EXPECT_EQ(codeBytes, 4u * 16384u);
  EXPECT_EQ(info[12], 1);  // supply on
  EXPECT_EQ(info[14], 0);  // SPI
  EXPECT_EQ(info[15], 3);  // 3.3 V
  EXPECT_EQ(info[16], 4);
  EXPECT_EQ(info[17], 8);

  EXPECT_EQ(tarvik2_set_dio_mode(0, 1, 0, 1, 0), 0);
  uint8_t m[4] = {9, 9, 9, 9};
  EXPECT_EQ(tarvik2_get_dio_mode(0, &m[0], &m[1], &m[2], &m[3]), 0);
  EXPECT_EQ(HexOf({m, m + 4}), "01 00 01 00");
  EXPECT_EQ(tarvik2_set_dio(0, 0xA5), 0);
  uint8_t dio = 0;
  EXPECT_EQ(tarvik2_get_dio(0, &dio), 0);
  EXPECT_EQ(dio, 0xA5);
  EXPECT_EQ(tarvik2_set_dio_chattering(0, 0x0321), 0);
  uint16_t chattering = 0;
  EXPECT_EQ(tarvik2_get_dio_chattering(0, &chattering), 0);
  EXPECT_EQ(chattering, 0x0321);

  const uint32_t reg = 0x5A07;  // register 7 := 0x5A
  EXPECT_EQ(tarvik2_set_reg(0, &reg), 0);
  uint8_t record[4] = {7, 0, 1, 0};
  EXPECT_EQ(tarvik2_get_reg(0, record), 0);
  uint16_t value;
  std::memcpy(&value, record + 2, 2);
  EXPECT_EQ(value, 0x5A);
  // A zero field asks for nothing.
  uint8_t quiet[4] = {7, 0, 0, 0};
  EXPECT_EQ(tarvik2_get_reg(0, quiet), 0);
  EXPECT_EQ(quiet[2], 0);

  const uint32_t clock[2] = {0x01, 2000000};
  EXPECT_EQ(tarvik2_spi_set_freq(0, clock), 0);
  uint8_t freq[8] = {};
  EXPECT_EQ(tarvik2_spi_get_freq(0, freq), 0);
  uint32_t hz;
  std::memcpy(&hz, freq + 4, 4);
  EXPECT_EQ(hz, 2000000u);
  EXPECT_EQ(freq[0], 1);
  uint32_t requested = 0, actual = 0;
  EXPECT_EQ(tarvik2_spi_get_freq_ex(0, &requested, &actual), 0);
  EXPECT_EQ(requested, 2000000u);
  EXPECT_GT(actual, 0u);

  // The status register of an idle Flash reads 0: the wait ends at once with that value.
  EXPECT_EQ(tarvik2_wait_readstatus(0, 0x05, 0x01, 0x00, 10), 0);
  EXPECT_EQ(tarvik2_cmd_end(0), 0);
}

TEST_F(CommandExports, SpiTransfersReadTheChip) {
  Attach("KT2-0CMD05 chip=W25Q32JV-IQ");
  PowerUp(0);
  const uint8_t jedec[1] = {0x9F};
  uint8_t id[4] = {};
  TARVIK2_SPI_TRANSFER read{0x20, 8, 1, 4, jedec, id};
  EXPECT_EQ(tarvik2_spi_transmit_master(0, &read), 0);
  // The first byte was clocked in while the opcode went out.
  EXPECT_EQ(HexOf({id + 1, id + 4}), "EF 40 16");

  uint8_t full[3] = {};
  TARVIK2_SPI_TRANSFER duplex{0x01, 8, 1, 3, jedec, full};
  EXPECT_EQ(tarvik2_spi_transmit(0, &duplex), 0);
  EXPECT_EQ(HexOf({full, full + 3}), "EF 40 16");
}

// A write, and reads whose responses span several blocks, against the chip's contents.
TEST_F(CommandExports, LongTransfersCrossBlocks) {
  Attach("KT2-0CMD06 chip=W25Q32JV");
  PowerUp(0);
  std::vector<uint8_t> image(3 * 16384 + 100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  // Write enable, then the page program command and 256 bytes, page after page.
  const uint8_t writeEnable[1] = {0x06};
  TARVIK2_SPI_TRANSFER command{0x30, 8, 1, 0, writeEnable, nullptr};
  TARVIK2_SPI_TRANSFER data{0x30, 8, static_cast<uint32_t>(image.size()), 0, image.data(),
                            nullptr};
  ASSERT_EQ(tarvik2_spi_transmit_master_fast(0, &command, &data, 0x05, 0x01, 0x00, 1000), 0);

  // One read of it all: 4 bytes out, the image back after them.
  const uint8_t readCommand[4] = {0x03, 0, 0, 0};
  std::vector<uint8_t> back(image.size() + 4, 0xEE);
  TARVIK2_SPI_TRANSFER read{0x20, 8, 4, static_cast<uint32_t>(image.size()), readCommand,
                            back.data()};
  ASSERT_EQ(tarvik2_spi_transmit_master(0, &read), 0);
  EXPECT_EQ(back[image.size()], 0xEE);  // only receiveLength bytes are written
  EXPECT_TRUE(std::equal(image.begin(), image.end() - 4, back.begin() + 4));

  // A send of more than one block: the chip's page buffer sees the last bytes.
  std::vector<uint8_t> longSend(20000, 0x00);
  longSend[0] = 0x03;
  TARVIK2_SPI_TRANSFER longWrite{0x20, 8, static_cast<uint32_t>(longSend.size()), 0,
                                 longSend.data(), nullptr};
  auto blocks = BlocksOf([&] { EXPECT_EQ(tarvik2_spi_transmit_master(0, &longWrite), 0); });
  ASSERT_EQ(blocks.size(), 2u);
  // First block: full, payload 16372, the whole payload (20000 + 16) in bytes 4-7.
  EXPECT_EQ(HexOf({blocks[0].begin(), blocks[0].begin() + 28}),
            "DA 00 3F F4 00 00 4E 30 00 00 00 01 00 01 52 00 20 08 00 00 00 00 00 00 00 00 4E 20");
  // Second: the rest, 20000 + 16 - 16372 = 3644 bytes, block number 2.
  EXPECT_EQ(HexOf({blocks[1].begin(), blocks[1].begin() + 12}), "DA 00 0E 3C 00 00 0E 3C 00 00 00 02");
  EXPECT_EQ(blocks[1].size(), 12u + 3644u);
}

TEST_F(CommandExports, BatchedPageProgramOfOneMebibyteReadsBackEqual) {
  Attach("KT2-0CMD07 chip=W25Q80DV");
  PowerUp(0);
  std::vector<uint8_t> image(1 << 20);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
  const uint8_t writeEnable[1] = {0x06};
  TARVIK2_SPI_TRANSFER command{0x30, 8, 1, 0, writeEnable, nullptr};
  TARVIK2_SPI_TRANSFER data{0x30, 8, static_cast<uint32_t>(image.size()), 0, image.data(),
                            nullptr};
  std::vector<std::vector<uint8_t>> blocks;
  blocks = BlocksOf([&] {
    ASSERT_EQ(tarvik2_spi_transmit_master_fast(0, &command, &data, 0x05, 0x01, 0x00, 1000), 0);
  });
  // 4096 pages, 50 to a packet of one block: 82 blocks numbered 1, 2, 3, ...
  ASSERT_EQ(blocks.size(), 82u);
  EXPECT_EQ(HexOf({blocks[1].begin() + 8, blocks[1].begin() + 12}), "00 00 00 02");
  // The second packet's first command is number 151 (three commands a page).
  EXPECT_EQ(HexOf({blocks[1].begin() + 12, blocks[1].begin() + 14}), "00 97");

  const uint8_t readCommand[4] = {0x03, 0, 0, 0};
  std::vector<uint8_t> back(image.size() + 4);
  TARVIK2_SPI_TRANSFER read{0x20, 8, 4, static_cast<uint32_t>(image.size()), readCommand,
                            back.data()};
  ASSERT_EQ(tarvik2_spi_transmit_master(0, &read), 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end() - 4, back.begin() + 4));
}

TEST_F(CommandExports, PageProgramSendsThreeCommandsAPageAndALastShortPage) {
  Attach("KT2-0CMD08 chip=W25Q32JV");
  PowerUp(0);
  std::vector<uint8_t> image(600, 0x5A);
  const uint8_t writeEnable[1] = {0x06};
  TARVIK2_SPI_TRANSFER command{0x30, 8, 1, 0, writeEnable, nullptr};
  TARVIK2_SPI_TRANSFER data{0x30, 8, 600, 0, image.data(), nullptr};
  auto blocks = BlocksOf([&] {
    EXPECT_EQ(tarvik2_spi_transmit_master_fast(0, &command, &data, 0x05, 0x01, 0x00, 50), 0);
  });
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<uint8_t>& b = blocks[0];
  // Page 1: write enable, page program of 260 bytes to address 0, status wait.
  EXPECT_EQ(HexOf({b.begin() + 12, b.begin() + 32}),
            "00 01 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00");
  EXPECT_EQ(HexOf({b.begin() + 32, b.begin() + 52}),
            "00 02 52 00 30 08 00 00 00 00 00 00 00 00 01 04 02 00 00 00");
  EXPECT_EQ(HexOf({b.begin() + 308, b.begin() + 324}),
            "00 03 5F 00 05 01 00 00 00 00 00 32 00 0A 00 00");
  // Page 3 sends 92 bytes: the command and address, then 88 data bytes from 512.
  const std::size_t page = 16 + 4 + 16 + 260 + 16;
  const std::size_t third = 12 + 2 * page;
  EXPECT_EQ(HexOf({b.begin() + third + 20, b.begin() + third + 40}),
            "00 08 52 00 30 08 00 00 00 00 00 00 00 00 00 5C 02 00 02 00");
  EXPECT_EQ(b.size(), third + 20 + 16 + 92 + 16);
}

TEST_F(CommandExports, AnI2cWriteThatFillsOneBlockIsOneBlockAndOneByteMoreIsTwo) {
  Attach("KT2-0CMD13 chip=24LC256");
  PowerUp(1);
  // 16360 data bytes and the 12-byte command fill the 16372 payload bytes of one block.
  std::vector<uint8_t> data(16361, 0x3C);
  TARVIK2_I2C_TRANSFER write{0x50, 0x02, 0, 0, 16360, data.data()};
  auto blocks = BlocksOf([&] { tarvik2_i2c_write_master(0, &write); });
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size(), 16384u);
  EXPECT_EQ(HexOf({blocks[0].begin(), blocks[0].begin() + 12}),
            "DA 00 3F F4 00 00 3F F4 00 00 00 01");
  // One byte more: a full first block (its own payload, then the packet's: 16376), and a
  // second block numbered 2 with the last byte and three zeros.
  write.length = 16361;
  blocks = BlocksOf([&] { tarvik2_i2c_write_master(0, &write); });
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(HexOf({blocks[0].begin(), blocks[0].begin() + 24}),
            "DA 00 3F F4 00 00 3F F8 00 00 00 01 00 01 44 00 00 50 02 00 00 00 3F E9");
  EXPECT_EQ(HexOf(blocks[1]), "DA 00 00 04 00 00 00 04 00 00 00 02 3C 00 00 00");
  // The block-number word is 1 again afterwards.
  blocks = BlocksOf([] { tarvik2_i2c_bus_reset(0); });
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(HexOf({blocks[0].begin() + 8, blocks[0].begin() + 12}), "00 00 00 01");
}

TEST_F(CommandExports, QuadPageProgramSendsFourCommandsAPageAndReadsBackEqual) {
  Attach("KT2-0CMD14 chip=W25Q32JV-IQ");
  PowerUp(0);
  // Quad enable: write enable, then status register 2 := 0x02, then wait until ready.
  const uint8_t writeEnable[1] = {0x06};
  const uint8_t quadEnable[2] = {0x31, 0x02};
  TARVIK2_SPI_TRANSFER enable{0x30, 8, 1, 0, writeEnable, nullptr};
  TARVIK2_SPI_TRANSFER status{0x30, 8, 2, 0, quadEnable, nullptr};
  ASSERT_EQ(tarvik2_spi_transmit_master(0, &enable), 0);
  ASSERT_EQ(tarvik2_spi_transmit_master(0, &status), 0);
  ASSERT_EQ(tarvik2_wait_readstatus(0, 0x05, 0x01, 0x00, 1000), 0);

  std::vector<uint8_t> image(700);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ 0xA5);
  // Data on four lines (byte 0: width 2, discard, end); command and address on one line,
  // what they clock in discarded (byte 1).
  TARVIK2_SPI_TRANSFER data{0x00001032, 8, static_cast<uint32_t>(image.size()), 0, image.data(),
                            nullptr};
  auto blocks = BlocksOf([&] {
    EXPECT_EQ(tarvik2_spi_transmit_master_quad_fast(0, &enable, &data, 0x05, 0x01, 0x00, 1000),
              0);
  });
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<uint8_t>& b = blocks[0];
  // Page 1: write enable; 0x32 and the address on one line; 256 bytes on four; the wait.
  EXPECT_EQ(HexOf({b.begin() + 32, b.begin() + 52}),
            "00 02 52 00 10 08 00 00 00 00 00 00 00 00 00 04 32 00 00 00");
  EXPECT_EQ(HexOf({b.begin() + 52, b.begin() + 68}),
            "00 03 52 00 32 08 00 00 00 00 00 00 00 00 01 00");
  EXPECT_EQ(HexOf({b.begin() + 324, b.begin() + 328}), "00 04 5F 00");

  const uint8_t readCommand[4] = {0x03, 0, 0, 0};
  std::vector<uint8_t> back(image.size() + 4);
  TARVIK2_SPI_TRANSFER read{0x20, 8, 4, static_cast<uint32_t>(image.size()), readCommand,
                            back.data()};
  ASSERT_EQ(tarvik2_spi_transmit_master(0, &read), 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end() - 4, back.begin() + 4));
}

TEST_F(CommandExports, I2cReadsAndWritesOfAnEeprom) {
  Attach("KT2-0CMD09 chip=24LC256");
  PowerUp(1);
  // Write one page with its two address bytes in front, then read it back three ways.
  std::vector<uint8_t> page(2 + 64);
  page[0] = 0x01;
  page[1] = 0x00;
  for (std::size_t i = 0; i < 64; ++i) page[2 + i] = static_cast<uint8_t>(0xC0 ^ i);
  TARVIK2_I2C_TRANSFER write{0x50, 0x02, 0, 0, static_cast<uint32_t>(page.size()), page.data()};
  ASSERT_EQ(tarvik2_i2c_write_master(0, &write), 0);
  // The page is programmed within 5 ms.
  EXPECT_EQ(tarvik2_wait_process(0, 10), 0);

  std::vector<uint8_t> back(64, 0);
  TARVIK2_I2C_TRANSFER read{0x50, 0x22, 0, 0x01000000, 64, back.data()};
  EXPECT_EQ(tarvik2_i2c_read_master(0, &read), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), page.begin() + 2));

  const uint8_t address[2] = {0x01, 0x00};
  TARVIK2_I2C_TRANSFER setAddress{0x50, 0x02, 0, 0, 2, const_cast<uint8_t*>(address)};
  std::vector<uint8_t> again(64, 0);
  TARVIK2_I2C_TRANSFER readOn{0x50, 0x02, 0, 0, 64, again.data()};
  EXPECT_EQ(tarvik2_i2c_read_master_ex(0, &setAddress, &readOn), 0);
  EXPECT_EQ(again, back);

  // The whole chip in one read: three response blocks.
  std::vector<uint8_t> chip(32768 + 1, 0xEE);
  TARVIK2_I2C_TRANSFER whole{0x50, 0x22, 0, 0, 32768, chip.data()};
  EXPECT_EQ(tarvik2_i2c_read_master(0, &whole), 0);
  EXPECT_TRUE(std::equal(page.begin() + 2, page.end(), chip.begin() + 0x100));
  EXPECT_EQ(chip[0], 0xFF);
  EXPECT_EQ(chip[32768], 0xEE);

  // A slave that does not answer: the adapter's status comes back.
  std::vector<uint8_t> none(16, 0xEE);
  TARVIK2_I2C_TRANSFER absent{0x23, 0x02, 0, 0, 16, none.data()};
  EXPECT_EQ(tarvik2_i2c_read_master(0, &absent), TARVIK2_ST_I2C_NO_ACK);
}

TEST_F(CommandExports, SlaveDataTravelsLikeAReadResponse) {
  Attach("KT2-0CMD10 chip=24LC256");
  PowerUp(1);
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(tarvik2_i2c_write_slave_data(0, 0, 0x20, 5, data), 0);
  uint8_t back[6];
  std::memset(back, 0xEE, sizeof back);
  EXPECT_EQ(tarvik2_i2c_read_slave_data(0, 0, 0x20, 5, back), 0);
  EXPECT_EQ(HexOf({back, back + 6}), "01 02 03 04 05 EE");
  EXPECT_EQ(tarvik2_spi_write_slave_data(0, 0, 0x40, 5, data), 0);
  std::memset(back, 0xEE, sizeof back);
  EXPECT_EQ(tarvik2_spi_read_slave_data(0, 0, 0x40, 5, back), 0);
  EXPECT_EQ(HexOf({back, back + 6}), "01 02 03 04 05 EE");
}

// ---- Arguments the exports refuse ----

TEST_F(CommandExports, NullRecordsAndBadLengthsFailWithoutSendingAnything) {
  Attach("KT2-0CMD11 chip=W25Q32JV");
  PowerUp(0);
  TARVIK2_SPI_TRANSFER noData{0, 8, 16, 0, nullptr, nullptr};
  TARVIK2_SPI_TRANSFER huge{0, 8, 0xFFFFFFFFu, 0, "x", nullptr};
  TARVIK2_I2C_TRANSFER hugeRead{0x50, 0x02, 0, 0, 0xFFFFFFFFu, nullptr};
  TARVIK2_I2C_SEND noBytes{0, 0, 4, nullptr};
  const std::function<int32_t()> calls[] = {
      [] { return tarvik2_i2c_read_master(0, nullptr); },
      [] { return tarvik2_i2c_write_master(0, nullptr); },
      [] { return tarvik2_i2c_read_master_ex(0, nullptr, nullptr); },
      [] { return tarvik2_i2c_write_slave_config(0, 0, nullptr); },
      [] { return tarvik2_i2c_read_slave_data(0, 0, 0, -1, nullptr); },
      [] { return tarvik2_i2c_read_slave_data(0, 0, 0, 0x10000, nullptr); },
      [] { return tarvik2_i2c_write_slave_data(0, 0, 0, 4, nullptr); },
      [] { return tarvik2_spi_write_slave_data(0, 0, 0, -5, nullptr); },
      [&] { return tarvik2_i2c_send(0, &noBytes); },
      [] { return tarvik2_i2c_send(0, nullptr); },
      [] { return tarvik2_i2c_acknowledge(0, nullptr); },
      [] { return tarvik2_i2c_master_acknowledge(0, nullptr); },
      [] { return tarvik2_i2c_write_master_config(0, 0, 0, 0, nullptr); },
      [] { return tarvik2_i2c_read_master_data(0, nullptr); },
      [&] { return tarvik2_i2c_read_master_data(0, &hugeRead); },
      [] { return tarvik2_i2c_write_master_data(0, nullptr); },
      [] { return tarvik2_spi_set_freq(0, nullptr); },
      [] { return tarvik2_spi_write_slave_config(0, 0, nullptr); },
      [] { return tarvik2_spi_write_master_config(0, 0, 0, nullptr); },
      [] { return tarvik2_spi_transmit(0, nullptr); },
      [&] { return tarvik2_spi_transmit(0, &noData); },
      [] { return tarvik2_spi_transmit_master(0, nullptr); },
      [&] { return tarvik2_spi_transmit_master(0, &noData); },
      [&] { return tarvik2_spi_transmit_master(0, &huge); },
      [&] { return tarvik2_spi_transmit_master_fast(0, nullptr, &noData, 5, 1, 0, 1); },
      [&] { return tarvik2_spi_transmit_master_quad_fast(0, &noData, nullptr, 5, 1, 0, 1); },
      [] { return tarvik2_set_reg(0, nullptr); },
      [] { return tarvik2_get_reg(0, nullptr); },
  };
  int index = 0;
  for (const auto& call : calls) {
    auto blocks = BlocksOf([&] { EXPECT_EQ(call(), TARVIK2_E_ARGUMENT) << "call " << index; });
    EXPECT_TRUE(blocks.empty()) << "call " << index;
    ++index;
  }
  // Null outputs are skipped, the command still runs.
  EXPECT_EQ(tarvik2_get_fw_version(0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(tarvik2_get_hw_info(0, nullptr), 0);
  EXPECT_EQ(tarvik2_spi_read_slave_config(0, 0, nullptr), 0);
  EXPECT_EQ(tarvik2_i2c_read_slave_config(0, 0, nullptr), 0);
  EXPECT_EQ(tarvik2_spi_get_slave_select(0, nullptr, nullptr), 0);
  EXPECT_EQ(tarvik2_spi_read_slave_status(0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(tarvik2_get_dio_chattering(0, nullptr), 0);
  // A unit without an adapter.
  EXPECT_EQ(tarvik2_reset(5), TARVIK2_E_NO_ADAPTER);
  uint8_t fw = 0xEE;
  EXPECT_EQ(tarvik2_get_fw_version(0x7F, &fw, nullptr, nullptr, nullptr), TARVIK2_E_NO_ADAPTER);
  EXPECT_EQ(fw, 0);  // zeros after a failure
}

TEST_F(CommandExports, AResponseWithoutItsMarkGivesOne) {
  Attach("KT2-0CMD12 chip=W25Q32JV fault=bad-mark:1");
  EXPECT_EQ(tarvik2_reset(0), TARVIK2_NO_RESPONSE);
}

}  // namespace
