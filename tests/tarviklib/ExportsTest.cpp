// SPDX-License-Identifier: MIT
// The exports of tarvikapi end to end: the library's real code in this process over the
// simulated legacy adapter, chosen the way a program chooses it (TARVIKAPI_SIMULATE). What
// reached the adapter is read back from the firmware model.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "model/Sfdp.h"
#include "sim/tarvik/LegacySimTransport.h"
#include "tarviklib/include/tarvikapi.h"

namespace {

using chipwright::transport::scsi::DataDirection;

class TarvikExports : public ::testing::Test {
 protected:
  // Attaches the simulated adapters of config and opens the first one.
  void Attach(const std::string& config) {
    ::setenv("TARVIKAPI_SIMULATE", config.c_str(), 1);
    std::string error;
    auto adapters = sim::AcquireLegacyAdapters(config, &error);
    ASSERT_FALSE(adapters.empty()) << error;
    adapter = adapters.front();
  }
  void Open() {
    int32_t result = 1;
    handle = tarvik_open(&result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(handle, 0);
    adapter->ResetStats();
  }
  void TearDown() override {
    if (handle) tarvik_close(handle);
    ::unsetenv("TARVIKAPI_SIMULATE");
  }
  std::vector<sim::ReceivedCommand> Sent() const { return adapter->RecentCommands(); }

  std::shared_ptr<sim::LegacyAdapter> adapter;
  TARVIK_HANDLE handle = 0;
};

TEST_F(TarvikExports, OpenTwiceAndWithoutAdapter) {
  Attach("LEX-0001 chip=W25Q32JV-IQ");
  Open();
  int32_t result = 0;
  EXPECT_EQ(tarvik_open(&result), 0);
  EXPECT_EQ(result, -22);
  EXPECT_EQ(tarvik_close(handle), 0);
  handle = 0;
  adapter->Unplug();
  EXPECT_EQ(tarvik_open(&result), 0);
  EXPECT_EQ(result, -21);
  adapter->Plug();
  // Closing -1 closes nothing but clears the open flag.
  Open();
  EXPECT_EQ(tarvik_close(-1), 0);
  TARVIK_HANDLE second = tarvik_open(&result);
  EXPECT_EQ(result, -21) << "the adapter itself is still held by the first handle";
  EXPECT_EQ(second, 0);
}

TEST_F(TarvikExports, FindDeviceListsEveryAdapterAscending) {
  Attach("LEX-0002 chip=W25Q32JV-IQ; LEX-0003 chip=24LC02B");
  int32_t count = 0;
  int32_t numbers[9] = {};
  ASSERT_EQ(tarvik_find_device(&count, numbers), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 2);
  // Identification sends INQUIRY only.
  for (const auto& c : adapter->RecentCommands()) EXPECT_EQ(c.cdb[0], 0x12);
  int32_t result = 0;
  TARVIK_HANDLE second = tarvik_open_ex(2, &result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(second, 0);
  tarvik_close(second);
  EXPECT_EQ(tarvik_open_ex(7, &result), 0);
  EXPECT_EQ(result, -21);
}

TEST_F(TarvikExports, PowerControlSwitchesOffFirst) {
  Attach("LEX-0004 chip=W25Q32JV-IQ");
  Open();
  ASSERT_EQ(tarvik_power_control(handle, 0x03), 0);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cdb, (std::vector<uint8_t>{0xDC, 0, 0x00, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[1].cdb, (std::vector<uint8_t>{0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(adapter->SupplyOn());
}

TEST_F(TarvikExports, I2cSetFreqModesSendTheirClock) {
  Attach("LEX-0005 chip=24LC02B");
  Open();
  ASSERT_EQ(tarvik_i2c_set_freq(handle, 0), 0);
  ASSERT_EQ(tarvik_i2c_set_freq(handle, 2), 0);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cdb, (std::vector<uint8_t>{0xEA, 0, 0x03, 0xE8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[1].cdb, (std::vector<uint8_t>{0xEA, 0, 0x00, 0x64, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TarvikExports, ClockRangesAreCheckedBeforeAnythingIsSent) {
  Attach("LEX-0006 chip=W25Q32JV-IQ");
  Open();
  uint16_t actual = 0;
  EXPECT_EQ(tarvik_spi_set_freq(handle, 1, 0, &actual), -208);
  EXPECT_EQ(tarvik_spi_set_freq(handle, 1, 12001, &actual), -208);
  EXPECT_EQ(tarvik_i2c_set_freq_ex(handle, 46, &actual), -111);
  EXPECT_EQ(tarvik_i2c_set_freq_ex(handle, 1001, &actual), -111);
  EXPECT_EQ(tarvik_mode_change(handle, 7, 0), -104);
  EXPECT_EQ(tarvik_mode_change(handle, 2, 0), -204);
  EXPECT_EQ(tarvik_mode_change_ex(handle, 15, 0), -104);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(TarvikExports, SetFreqReportsTheClockTheAdapterMade) {
  Attach("LEX-0007 chip=W25Q32JV-IQ");
  Open();
  uint16_t actual = 0;
  ASSERT_EQ(tarvik_spi_set_freq(handle, 1, 5000, &actual), 0);
  EXPECT_EQ(actual, 4000);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cdb, (std::vector<uint8_t>{0xF0, 0, 0x13, 0x88, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[1].cdb, (std::vector<uint8_t>{0xDE, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0}));
  ASSERT_EQ(tarvik_mode_change(handle, 4, 0), 0);
  ASSERT_EQ(tarvik_i2c_set_freq_ex(handle, 400, &actual), 0);
  EXPECT_EQ(actual, 400);
}

TEST_F(TarvikExports, SpiTransfersArePiecesOf255) {
  Attach("LEX-0008 chip=W25Q32JV-IQ");
  Open();
  struct Case {
    uint16_t length;
    std::vector<std::pair<uint8_t, uint16_t>> sends;  // flags and length of each send phase
  } cases[] = {
      {4, {{0x01, 4}}},
      {255, {{0x01, 255}}},
      {510, {{0x11, 255}, {0x01, 255}}},
      {511, {{0x11, 255}, {0x11, 255}, {0x01, 1}}},
  };
  for (const Case& c : cases) {
    adapter->ResetStats();
    std::vector<uint8_t> send(c.length, 0x00), receive(c.length, 0);
    ASSERT_EQ(tarvik_spi_transmit_master(handle, 1, c.length, send.data(), receive.data()), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2 * c.sends.size()) << c.length;
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      const auto& s = sent[2 * i];
      const auto& r = sent[2 * i + 1];
      EXPECT_EQ(s.cdb[0], 0xF1);
      EXPECT_EQ(s.cdb[2], c.sends[i].first) << c.length << " piece " << i;
      EXPECT_EQ((s.cdb[7] << 8) | s.cdb[8], c.sends[i].second);
      EXPECT_EQ(r.cdb[0], 0xF2);
      EXPECT_EQ((r.cdb[7] << 8) | r.cdb[8], c.sends[i].second);
    }
  }
  // hold_ss keeps slave select on the last piece as well.
  adapter->ResetStats();
  std::vector<uint8_t> send(300, 0), receive(300, 0);
  ASSERT_EQ(tarvik_spi_transmit_master_hold_ss(handle, 1, 300, send.data(), receive.data()), 0);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].cdb[2], 0x11);
  EXPECT_EQ(sent[2].cdb[2], 0x11);
}

TEST_F(TarvikExports, LongSpiReadCarriesTheChipDataAcrossPieces) {
  Attach("LEX-0009 chip=W25Q32JV-IQ");
  std::vector<uint8_t> pattern(600);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_TRUE(adapter->WriteChip(0x1000, pattern));
  Open();
  ASSERT_EQ(tarvik_power_control(handle, 0x03), 0);
  std::vector<uint8_t> send(4 + 600, 0), receive(4 + 600, 0);
  send[0] = 0x03;
  send[1] = 0x00;
  send[2] = 0x10;
  send[3] = 0x00;
  ASSERT_EQ(tarvik_spi_transmit_master(handle, 1, static_cast<uint16_t>(send.size()), send.data(),
                                       receive.data()),
            0);
  EXPECT_EQ(std::vector<uint8_t>(receive.begin() + 4, receive.end()), pattern);
}

// 5Ah with three address bytes and a dummy byte, then the table: the legacy adapter reads a
// part's SFDP as well, and it decodes to the part's facts.
TEST_F(TarvikExports, SfdpReadsThroughTheLegacyAdapter) {
  Attach("LEX-0017 chip=W25Q256JV-IQ");
  Open();
  ASSERT_EQ(tarvik_power_control(handle, 0x03), 0);
  std::vector<uint8_t> send(5 + 0x78, 0xFF), receive(send.size(), 0);
  send[0] = 0x5A;
  send[1] = send[2] = send[3] = 0x00;
  ASSERT_EQ(tarvik_spi_transmit_master(handle, 1, static_cast<uint16_t>(send.size()), send.data(),
                                       receive.data()),
            0);
  const std::vector<uint8_t> table(receive.begin() + 5, receive.end());
  ASSERT_EQ(chipwright::SfdpBytesToRead(table.data(), table.size()), table.size());
  const chipwright::SfdpInfo info = chipwright::ParseSfdp(table);
  ASSERT_TRUE(info.basic && info.fourByte) << chipwright::SfdpSummary(info);
  EXPECT_TRUE(info.problems.empty()) << chipwright::SfdpSummary(info);
  EXPECT_EQ(info.basic->densityBytes, 32u * 1024 * 1024);
  EXPECT_EQ(info.basic->erases[0].opcode, 0x20);
  EXPECT_TRUE(info.fourByte->read13 && info.fourByte->program12);
  EXPECT_EQ(info.fourByte->eraseOpcode[0], 0x21);
}

TEST_F(TarvikExports, OneByteI2cReadTravelsInTwoBytes) {
  Attach("LEX-0010 chip=24LC02B");
  std::vector<uint8_t> chip = {0x5A};
  ASSERT_TRUE(adapter->WriteChip(0, chip));
  Open();
  ASSERT_EQ(tarvik_power_control(handle, 0x03), 0);
  ASSERT_EQ(tarvik_mode_change(handle, 4, 0), 0);
  const uint8_t address = 0x00;
  ASSERT_EQ(tarvik_i2c_write_master(handle, 0x50, 0, 1, &address), 0);
  uint8_t byte = 0;
  ASSERT_EQ(tarvik_i2c_read_master(handle, 0x50, 2, 1, &byte), 0);
  EXPECT_EQ(byte, 0x5A);
  const auto sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  const auto& read = sent.back();
  EXPECT_EQ(read.cdb, (std::vector<uint8_t>{0xEB, 0, 0x00, 0x50, 0x02, 0, 0, 0x00, 0x01, 0}));
  EXPECT_EQ(read.offered, 2u);
  EXPECT_EQ(sent[sent.size() - 2].offered, 2u);
  EXPECT_EQ(sent[sent.size() - 2].dataOut, (std::vector<uint8_t>{0x00}));
}

TEST_F(TarvikExports, AdapterFailuresComeBackAsResults) {
  Attach("LEX-0011 chip=24LC02B");
  Open();
  ASSERT_EQ(tarvik_power_control(handle, 0x03), 0);
  ASSERT_EQ(tarvik_mode_change(handle, 4, 0), 0);
  uint8_t data[4];
  EXPECT_EQ(tarvik_i2c_read_master(handle, 0x51, 2, 4, data), -110);
  // SPI in I2C mode: a communication failure of the adapter.
  EXPECT_EQ(tarvik_spi_transmit_master(handle, 1, 4, data, data), -6);
  // A handle that is not open.
  EXPECT_EQ(tarvik_led_control(12345, 1), EBADF);
  // A pulled cable.
  adapter->Unplug();
  EXPECT_EQ(tarvik_led_control(handle, 1), ENODEV);
  adapter->Plug();
}

TEST_F(TarvikExports, EepromWriteSendsTheWriteCommand) {
  Attach("LEX-0012 chip=24LC02B");
  Open();
  const uint8_t out[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
  ASSERT_EQ(tarvik_eeprom_write(handle, 5, out), 0);
  uint8_t in[5] = {};
  ASSERT_EQ(tarvik_eeprom_read(handle, 5, in), 0);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 5), std::vector<uint8_t>(out, out + 5));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cdb, (std::vector<uint8_t>{0xF9, 0, 0, 0, 0, 0x00, 0, 0x00, 0x05, 0}));
  EXPECT_EQ(sent[0].direction, DataDirection::Out);
  EXPECT_EQ(sent[1].cdb, (std::vector<uint8_t>{0xF8, 0, 0, 0, 0, 0x00, 0, 0x00, 0x05, 0}));
}

TEST_F(TarvikExports, FixedAnswersAndSmallCommands) {
  Attach("LEX-0013 chip=W25Q32JV-IQ");
  Open();
  uint8_t major = 0, minor = 0;
  ASSERT_EQ(tarvik_get_fw_version(handle, &major, &minor), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 5);
  ASSERT_EQ(tarvik_gpo_write(handle, 0x0A), 0);
  uint8_t gpo[4] = {};
  ASSERT_EQ(tarvik_gpo_read(handle, gpo), 0);
  EXPECT_EQ(gpo[0], 0x0A);
  ASSERT_EQ(tarvik_debug_pic_write(handle, 0x21, 0x99), 0);
  uint8_t reg[2] = {};
  ASSERT_EQ(tarvik_debug_pic_read(handle, 0x21, reg), 0);
  EXPECT_EQ(reg[0], 0x99);
  ASSERT_EQ(tarvik_set_interval(handle, 300), 0);
  EXPECT_EQ(adapter->IntervalMicros(), 300);
  const auto sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  // Interval: the hardware information first, then 0xDF as a read without data.
  EXPECT_EQ(sent[sent.size() - 2].cdb[0], 0xDE);
  EXPECT_EQ(sent.back().cdb, (std::vector<uint8_t>{0xDF, 0, 0x01, 0x2C, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent.back().direction, DataDirection::In);
  EXPECT_EQ(sent.back().offered, 0u);
  EXPECT_EQ(sent[0].cdb, (std::vector<uint8_t>{0xDA, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0}));
}

TEST_F(TarvikExports, DllVersionComesFromTheVersionRecord) {
  uint8_t major = 0, minor = 0;
  ASSERT_EQ(tarvik_get_dll_version(0, &major, &minor), 0);
  // The build's version a.b.c.d as the text "a, b, c, d", each part read as hexadecimal.
  EXPECT_EQ(major, CHIPWRIGHT_TEST_VERSION_A);
  EXPECT_EQ(minor, (CHIPWRIGHT_TEST_VERSION_B / 10) * 16 + CHIPWRIGHT_TEST_VERSION_B % 10);
}

// Slave reception: the block the adapter announces is read (at most the library's 260-byte
// buffer) and delivered once.
struct Delivery {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  int32_t length = -1;
  std::vector<uint8_t> data;
  uint32_t message = 0;
};
Delivery* g_delivery = nullptr;

void OnSlaveData(int32_t length, uint8_t* data) {
  std::lock_guard<std::mutex> lock(g_delivery->mutex);
  g_delivery->length = length;
  g_delivery->data.assign(data, data + length);
  g_delivery->done = true;
  g_delivery->wake.notify_all();
}

void OnSlaveMessage(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* d = static_cast<Delivery*>(context);
  std::lock_guard<std::mutex> lock(d->mutex);
  d->message = message;
  d->length = static_cast<int32_t>(wParam);
  const auto* data = reinterpret_cast<const uint8_t*>(lParam);
  d->data.assign(data, data + wParam);
  d->done = true;
  d->wake.notify_all();
}

bool WaitDelivered(Delivery& d) {
  std::unique_lock<std::mutex> lock(d.mutex);
  return d.wake.wait_for(lock, std::chrono::seconds(5), [&] { return d.done; });
}

TEST_F(TarvikExports, SlaveReceptionIsBoundedByTheBuffer) {
  Attach("LEX-0014 chip=24LC02B");
  Open();
  std::vector<uint8_t> block(300);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  const uint8_t status[4] = {1, 2, 3, 4};
  adapter->QueueSlaveData(true, block, status);
  ASSERT_EQ(tarvik_mode_change(handle, 6, 0), 0);  // I2C slave
  Delivery delivery;
  g_delivery = &delivery;
  ASSERT_EQ(tarvik_i2c_read_slave(handle, 0, OnSlaveData, nullptr), 0);
  ASSERT_TRUE(WaitDelivered(delivery));
  EXPECT_EQ(delivery.length, TARVIK_SLAVE_BUFFER_SIZE);
  EXPECT_EQ(delivery.data, std::vector<uint8_t>(block.begin(), block.begin() + 260));
  bool asked260 = false;
  for (const auto& c : Sent()) {
    if (c.cdb[0] == 0xED) asked260 = ((c.cdb[7] << 8) | c.cdb[8]) == 260;
  }
  EXPECT_TRUE(asked260);
  g_delivery = nullptr;
  ASSERT_EQ(tarvik_mode_change(handle, 4, 0), 0);
}

TEST_F(TarvikExports, SlaveReceptionPostsTheMessageToTheWindow) {
  Attach("LEX-0015 chip=W25Q32JV-IQ");
  Open();
  ASSERT_EQ(tarvik_mode_change_ex(handle, 2, 0), 0);  // SPI slave (the _ex form allows it)
  Delivery delivery;
  TARVIK_NOTIFY_TARGET window{OnSlaveMessage, &delivery};
  ASSERT_EQ(tarvik_spi_transmit_slave(handle, 1, nullptr, &window), 0);
  // Nothing arrived yet: the reception waits and asks again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint8_t status[4] = {};
  adapter->QueueSlaveData(false, {0xC0, 0xFF, 0xEE}, status);
  ASSERT_TRUE(WaitDelivered(delivery));
  EXPECT_EQ(delivery.message, TARVIK_SLAVE_MESSAGE);
  EXPECT_EQ(delivery.data, (std::vector<uint8_t>{0xC0, 0xFF, 0xEE}));
  ASSERT_EQ(tarvik_mode_change(handle, 0, 0), 0);
}

TEST_F(TarvikExports, SlaveReceptionEndsWhenTheModeGoesBackToMaster) {
  Attach("LEX-0016 chip=24LC02B");
  Open();
  ASSERT_EQ(tarvik_mode_change(handle, 6, 0), 0);
  Delivery delivery;
  g_delivery = &delivery;
  ASSERT_EQ(tarvik_i2c_read_slave(handle, 0, OnSlaveData, nullptr), 0);
  ASSERT_EQ(tarvik_mode_change(handle, 4, 0), 0);
  const uint8_t status[4] = {};
  adapter->QueueSlaveData(true, {1, 2, 3}, status);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::lock_guard<std::mutex> lock(delivery.mutex);
  EXPECT_FALSE(delivery.done);
  g_delivery = nullptr;
}

}  // namespace
