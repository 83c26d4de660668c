// SPDX-License-Identifier: MIT
// The unmodified SG_IO transport, and the library above it, against the legacy firmware model
// on emulated SCSI generic nodes (umockdev's SG_IO emulation).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <vector>

#include "sim/tarvik/LegacySimTransport.h"
#include "tarviklib/include/tarvikapi.h"
#include "testbed/EmulatedScsiNodes.h"
#include "transport/sgio/SgioTransport.h"

namespace {

using chipwright::transport::scsi::Command;
using chipwright::transport::scsi::DataDirection;
using chipwright::transport::scsi::Outcome;
using tarvik::test_support::EmulatedScsiNodes;

constexpr const char* kAdapterConfig = "LSG-0001 chip=W25Q32JV-IQ";

class SgioTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!EmulatedScsiNodes::Available()) return;
    EmulatedScsiNodes& nodes = EmulatedScsiNodes::Shared();
    std::string error;
    // Node 2: a disk. Node 4: the adapter.
    ASSERT_TRUE(nodes.AddOtherDevice(2, "ATA", "Samsung SSD 870", &error)) << error;
    ASSERT_TRUE(nodes.AddAdapter(4, kAdapterConfig, &error)) << error;
  }
  void SetUp() override {
    if (!EmulatedScsiNodes::Available()) GTEST_SKIP() << "needs umockdev's preload library";
    ::setenv("TARVIKAPI_DEVICE_PATTERN", EmulatedScsiNodes::kNodePattern, 1);
    ::unsetenv("TARVIKAPI_SIMULATE");
  }
  static Outcome Run(chipwright::transport::scsi::Device& device, std::vector<uint8_t> cdb,
                     DataDirection direction = DataDirection::None,
                     std::vector<uint8_t>* data = nullptr) {
    Command command;
    command.cdb = cdb;
    command.direction = direction;
    if (data) command.SetDataPhase(*data);
    Outcome outcome;
    device.Execute(command, &outcome);
    return outcome;
  }
};

TEST_F(SgioTransport, IdentifiesReadsWritesAndReportsSense) {
  chipwright::transport::scsi::SgioTransport transport(EmulatedScsiNodes::kNodePattern);
  int osError = 0;
  EXPECT_FALSE(transport.Open(3, &osError));
  EXPECT_EQ(osError, ENOENT);
  auto device = transport.Open(4, &osError);
  ASSERT_TRUE(device) << osError;
  EXPECT_EQ(device->Name(), "/dev/chipwright-sg4");

  std::vector<uint8_t> inquiry(36, 0);
  Outcome o = Run(*device, {0x12, 0, 0, 0, 0x24, 0}, DataDirection::In, &inquiry);
  ASSERT_EQ(o.osError, 0);
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 13), "VERAN");
  EXPECT_EQ(std::string(inquiry.begin() + 16, inquiry.begin() + 32), "USB-SPI/I2C Cnv.");

  // Write (data out) and read (data in): the JEDEC id of the chip.
  ASSERT_EQ(Run(*device, {0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  std::vector<uint8_t> out = {0x9F, 0, 0, 0};
  ASSERT_EQ(Run(*device, {0xF1, 0, 0x01, 0, 0, 0, 0, 0x00, 0x04, 0}, DataDirection::Out, &out).status, 0);
  std::vector<uint8_t> in(4, 0);
  o = Run(*device, {0xF2, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0}, DataDirection::In, &in);
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(in, (std::vector<uint8_t>{0xFF, 0xEF, 0x40, 0x16}));

  // A failure: the I2C command in SPI mode is a CHECK CONDITION with the adapter's sense.
  std::vector<uint8_t> data(2, 0);
  o = Run(*device, {0xEB, 0, 0x00, 0x50, 0x02, 0, 0, 0x00, 0x02, 0}, DataDirection::In, &data);
  EXPECT_EQ(o.osError, 0);
  EXPECT_EQ(o.status, 0x02);
  ASSERT_EQ(o.senseLength, 18u);
  EXPECT_EQ(o.sense[0], 0x70);
  EXPECT_EQ(o.sense[2], 0x03);
  EXPECT_EQ(o.sense[12], 0x80);
  EXPECT_EQ(o.sense[13], 0x02);
}

TEST_F(SgioTransport, ANodeThatIsNotTheAdapterGetsNoVendorCommand) {
  chipwright::transport::scsi::SgioTransport transport(EmulatedScsiNodes::kNodePattern);
  int osError = 0;
  auto disk = transport.Open(2, &osError);
  ASSERT_TRUE(disk) << osError;
  const std::size_t before = EmulatedScsiNodes::Shared().ReceivedCdbs(2).size();
  // Before and after an INQUIRY that names another device, a vendor command stays here.
  Outcome o = Run(*disk, {0xDC, 0, 0x01, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(o.osError, EPERM);
  std::vector<uint8_t> inquiry(36, 0);
  ASSERT_EQ(Run(*disk, {0x12, 0, 0, 0, 0x24, 0}, DataDirection::In, &inquiry).status, 0);
  o = Run(*disk, {0xDC, 0, 0x01, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(o.osError, EPERM);
  const auto received = EmulatedScsiNodes::Shared().ReceivedCdbs(2);
  ASSERT_EQ(received.size(), before + 1);
  EXPECT_EQ(received.back()[0], 0x12);
}

TEST_F(SgioTransport, TheLibraryFindsTheAdapterAndLeavesTheDiskAlone) {
  const std::size_t diskBefore = EmulatedScsiNodes::Shared().ReceivedCdbs(2).size();
  int32_t count = 0;
  int32_t numbers[9] = {};
  ASSERT_EQ(tarvik_find_device(&count, numbers), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(numbers[0], 4);
  int32_t result = 0;
  EXPECT_EQ(tarvik_open_ex(2, &result), 0);
  EXPECT_EQ(result, -21);

  TARVIK_HANDLE handle = tarvik_open(&result);
  ASSERT_EQ(result, 0);
  // A read and a write through the library: program a byte and read it back.
  auto adapter = sim::FindLegacyAdapter("LSG-0001");
  ASSERT_TRUE(adapter);
  ASSERT_EQ(tarvik_power_control(handle, 0x03), 0);
  ASSERT_EQ(tarvik_mode_change(handle, 0, 0), 0);
  const uint8_t wren = 0x06;
  uint8_t ignored[8] = {};
  ASSERT_EQ(tarvik_spi_transmit_master(handle, 1, 1, &wren, ignored), 0);
  const uint8_t program[5] = {0x02, 0x00, 0x20, 0x00, 0x3C};
  ASSERT_EQ(tarvik_spi_transmit_master(handle, 1, 5, program, ignored), 0);
  const uint8_t read[5] = {0x03, 0x00, 0x20, 0x00, 0x00};
  uint8_t back[5] = {};
  for (int i = 0; i < 50 && back[4] != 0x3C; ++i) {
    ASSERT_EQ(tarvik_spi_transmit_master(handle, 1, 5, read, back), 0);
  }
  EXPECT_EQ(back[4], 0x3C);
  std::vector<uint8_t> chip;
  ASSERT_TRUE(adapter->ReadChip(0x2000, 1, &chip));
  EXPECT_EQ(chip[0], 0x3C);
  // A failure with its sense data, as the library's result.
  uint8_t data[2];
  EXPECT_EQ(tarvik_i2c_read_master(handle, 0x50, 2, 2, data), -6);
  EXPECT_EQ(tarvik_close(handle), 0);

  const auto disk = EmulatedScsiNodes::Shared().ReceivedCdbs(2);
  ASSERT_GT(disk.size(), diskBefore);
  for (std::size_t i = diskBefore; i < disk.size(); ++i) EXPECT_EQ(disk[i][0], 0x12);
}

}  // namespace
