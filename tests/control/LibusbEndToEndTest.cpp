// SPDX-License-Identifier: MIT
// A few operations end to end on the real USB path: libKORTARVIK2.so talks libusb, and
// libusb talks to simulated adapters that umockdev presents as USB devices. Runs under
// umockdev's preload library; skipped without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "control/ControlOperation.h"
#include "sim/tarvik2/SimControl.h"
#include "sim/tarvik2/SimTransport.h"
#include "tests/control/WiredControl.h"
#include "testbed/EmulatedUsbBus.h"

namespace chipwright {
namespace {

using tarvik2::test_support::EmulatedUsbBus;
using test::FindPart;
using test::RandomBytes;
using test::WiredControl;

AdapterSettings Settings() {
  AdapterSettings s;
  s.SPI_Freq = 20000;
  s.I2C_Freq = 400;
  s.PowerCtrl = 1;
  s.PowerLevel = 2;
  return s;
}

class LibusbEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!EmulatedUsbBus::Available()) return;
    // An empty simulator setting selects real adapters over libusb.
    setenv("KORTARVIK2_SIMULATE", "", 1);
    test::UsePrivateRuntimeFolder();
    // Never freed: the library's libusb context, which lives until the process ends, must
    // not outlive the bus and the models behind it.
    s_bus = new EmulatedUsbBus();
    s_transports = new std::vector<std::unique_ptr<chipwright::transport::usb::Transport>>();
  }

  void SetUp() override {
    if (!s_bus) GTEST_SKIP() << "not running under umockdev's preload library";
  }
  void TearDown() override {
    if (m_port > 0) s_bus->Unplug(m_port);
  }

  // Plugs in one simulated adapter with the part; it becomes unit 0.
  void PlugPart(const char* part) {
    m_serial = std::string("KT2-USB") + std::to_string(++s_plugged);
    std::string error;
    auto transport = sim::CreateSimulatedTransport(m_serial + " chip=" + part, &error);
    ASSERT_TRUE(transport) << error;
    const auto adapters = transport->Enumerate(false);
    ASSERT_EQ(adapters.size(), 1u);
    m_port = s_bus->Plug(transport->Open(adapters[0]), &error);
    ASSERT_GT(m_port, 0) << error;
    // The model relies on its transport for as long as it is plugged in.
    s_transports->push_back(std::move(transport));
  }
  std::vector<uint8_t> Chip(std::size_t size) {
    std::vector<uint8_t> bytes;
    auto adapter = sim::FindAdapter(m_serial);
    EXPECT_TRUE(adapter && adapter->ReadChip(0, static_cast<uint32_t>(size), &bytes));
    return bytes;
  }
  uint64_t ResetRequests() { return sim::FindAdapter(m_serial)->Stats().controlRequests[0x01]; }

  static EmulatedUsbBus* s_bus;
  static int s_plugged;
  static std::vector<std::unique_ptr<chipwright::transport::usb::Transport>>* s_transports;
  std::string m_serial;
  int m_port = -1;
};

EmulatedUsbBus* LibusbEndToEnd::s_bus = nullptr;
int LibusbEndToEnd::s_plugged = 0;
std::vector<std::unique_ptr<chipwright::transport::usb::Transport>>* LibusbEndToEnd::s_transports = nullptr;

TEST_F(LibusbEndToEnd, SpiFlashWriteReadVerifyErase) {
  const test::PartRecords part = FindPart("W25Q20CL");
  PlugPart("W25Q20CL");
  WiredControl w(part, Settings());
  const std::vector<uint8_t> image = RandomBytes(part.device.memorySize, 31);
  w.image() = image;
  ASSERT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  EXPECT_TRUE(Chip(image.size()) == image);

  std::fill(w.image().begin(), w.image().end(), 0);
  ASSERT_EQ(w.Run(kOpReadSpi), RC_SUCCESS);
  EXPECT_TRUE(w.image() == image);
  ASSERT_EQ(w.Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, -1);

  w.part().eraseSet.selectedOpcode = part.eraseSet.serOpcode;
  w.part().eraseSet.selectedUnitBytes = 4096;
  w.sectors() = {0x2000};
  ASSERT_EQ(w.Run(kOpSectorEraseSpi), RC_SUCCESS);
  std::vector<uint8_t> expected = image;
  std::fill(expected.begin() + 0x2000, expected.begin() + 0x3000, 0xFF);
  EXPECT_TRUE(Chip(image.size()) == expected);
  EXPECT_EQ(ResetRequests(), 0u);
}

TEST_F(LibusbEndToEnd, I2cWriteReadVerify) {
  const test::PartRecords part = FindPart("24LC256");
  PlugPart("24LC256");
  WiredControl w(part, Settings());
  const std::vector<uint8_t> image = RandomBytes(part.device.memorySize, 32);
  w.image() = image;
  ASSERT_EQ(w.Run(kOpWriteI2c), RC_SUCCESS);
  EXPECT_TRUE(Chip(image.size()) == image);
  std::fill(w.image().begin(), w.image().end(), 0);
  ASSERT_EQ(w.Run(kOpReadI2c), RC_SUCCESS);
  EXPECT_TRUE(w.image() == image);
  w.image()[100] ^= 0xFF;
  ASSERT_EQ(w.Run(kOpVerifyI2c), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, 100);
  EXPECT_EQ(w.control().m_mismatchData, image[100]);
}

TEST_F(LibusbEndToEnd, NoAcknowledgeFailsAndResetsOnce) {
  const test::PartRecords part = FindPart("24LC256");
  PlugPart("24LC256");
  EXPECT_EQ(sim::HandleControlRequest("fault " + m_serial + " nack-from:0x100"), "ok");
  WiredControl w(part, Settings());
  EXPECT_EQ(w.Run(kOpReadI2c), RC_I2C_NO_ACK);
  EXPECT_EQ(ResetRequests(), 1u);
}

TEST_F(LibusbEndToEnd, NoAdapterIsReported) {
  const test::PartRecords part = FindPart("24LC256");
  WiredControl w(part, Settings());
  EXPECT_EQ(w.Run(kOpReadI2c), RC_DEVICE_MISSING);
  char serial[64] = {};
  EXPECT_NE(w.control().GetSerial(sizeof serial, serial), 0);
}

}  // namespace
}  // namespace chipwright
