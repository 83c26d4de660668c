// SPDX-License-Identifier: MIT
// Captures made by tarvikapi: the library's real code records every SCSI command to the
// simulated legacy adapter as the USB mass-storage transfers it travels in, and tshark's own
// mass-storage and SCSI dissectors read the file back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tarviklib/include/tarvikapi.h"
#include "tests/capture/TsharkRunner.h"
#include "transport/capture/ScsiCapture.h"

namespace {

using capture_test::RunTshark;
using capture_test::TempPath;

TEST(LegacyCapture, TsharkShowsTheVendorCdbsOfAnSpiRead) {
  if (capture_test::TsharkPath().empty()) GTEST_SKIP() << "tshark is not installed";
  const std::string file = TempPath("legacy-spi-read.pcap");
  ::setenv("TARVIKAPI_SIMULATE", "LCAP-0001 chip=W25X10", 1);
  ::setenv("TARVIKAPI_CAPTURE", file.c_str(), 1);
  int32_t result = 1;
  const TARVIK_HANDLE handle = tarvik_open(&result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(tarvik_power_control(handle, 0x03), 0);
  ASSERT_EQ(tarvik_mode_change(handle, 0, 0), 0);
  std::vector<uint8_t> send(260, 0x00), receive(260, 0);
  send[0] = 0x03;
  send[1] = 0x01;
  send[2] = 0x02;
  send[3] = 0x00;
  ASSERT_EQ(tarvik_spi_transmit_master(handle, 1, 260, send.data(), receive.data()), 0);
  // A failing command: an I2C read in SPI mode.
  uint8_t data[2];
  EXPECT_EQ(tarvik_i2c_read_master(handle, 0x50, 2, 2, data), -6);
  ASSERT_EQ(tarvik_close(handle), 0);
  ::unsetenv("TARVIKAPI_CAPTURE");
  ::unsetenv("TARVIKAPI_SIMULATE");

  // Command block wrappers: the CDB as the SCSI dissector shows it.
  const auto cdbs = RunTshark(file, {"scsi.spc.opcode", "data.data"}, "usbms.dCBWSignature");
  ASSERT_EQ(cdbs.exitCode, 0) << cdbs.warnings;
  std::vector<std::string> seen;
  for (const auto& row : cdbs.rows) {
    if (row.size() == 2 && (row[0] == "0xf1" || row[0] == "0xf2")) seen.push_back(row[1]);
  }
  // One SPI read of 260 bytes (READ 03h, three address bytes, 256 data bytes) is two pieces
  // of 255 and 5 bytes, each a send phase 0xF1 (byte 2 flags, bytes 7-8 length; slave select
  // held after the first piece: flags 0x11) and a receive phase 0xF2 (bytes 7-8 length).
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "f100110000000000ff00",
                      "f200000000000000ff00",
                      "f1000100000000000500",
                      "f2000000000000000500",
                  }));

  // The failed command: its status wrapper says so, and the REQUEST SENSE after it carries
  // the adapter's sense (key 3, code 0x80, qualifier 2).
  const auto statuses = RunTshark(file, {"usbms.dCSWStatus"}, "usbms.dCSWSignature");
  int failed = 0;
  for (const auto& row : statuses.rows) failed += !row.empty() && row[0] == "0x01";
  EXPECT_EQ(failed, 1);
  const auto sense = RunTshark(file, {"scsi.sns.key", "scsi.sns.asc", "scsi.sns.ascq"}, "scsi.sns.key");
  ASSERT_EQ(sense.rows.size(), 1u) << sense.warnings;
  EXPECT_EQ(sense.rows[0], (std::vector<std::string>{"0x03", "0x80", "0x02"}));
}

TEST(LegacyCapture, WrappersOfTheBulkOnlyTransport) {
  const uint8_t cdb[10] = {0xF2, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0};
  uint8_t room[255];
  chipwright::transport::scsi::Command command;
  command.cdb = cdb;
  command.direction = chipwright::transport::scsi::DataDirection::In;
  command.in = room;
  EXPECT_EQ(chipwright::transport::scsi::CommandWrapper(7, command),
            (std::vector<uint8_t>{0x55, 0x53, 0x42, 0x43, 0x07, 0x00, 0x00, 0x00,  // "USBC", tag
                                  0xFF, 0x00, 0x00, 0x00, 0x80, 0x00, 0x0A,        // length, IN, LUN, CB length
                                  0xF2, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0,           // the CDB
                                  0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(chipwright::transport::scsi::StatusWrapper(7, 3, 1),
            (std::vector<uint8_t>{0x55, 0x53, 0x42, 0x53, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00,
                                  0x00, 0x00, 0x01}));
}

}  // namespace
