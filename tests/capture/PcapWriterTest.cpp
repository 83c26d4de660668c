// SPDX-License-Identifier: MIT
#include "transport/capture/PcapWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/capture/ChildProcess.h"
#include "tests/capture/TsharkRunner.h"

namespace {

using namespace chipwright::transport::usb;
using capture_test::ReadWholeFile;
using capture_test::TempPath;

// The file header, then a control-IN submission with its setup packet, then a bulk-IN
// completion that timed out after three bytes; every byte written out by hand from the pcap
// and usbmon layouts.
const std::vector<uint8_t> kExpectedFile = {
    // pcap file header: nanosecond magic, version 2.4, zone 0, sigfigs 0, snaplen 1 MiB,
    // link type 220.
    0x4d, 0x3c, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0xdc, 0x00, 0x00, 0x00,
    // record 1: 0x5f000001 s, 123456789 ns, 64 bytes saved of 64.
    0x01, 0x00, 0x00, 0x5f, 0x15, 0xcd, 0x5b, 0x07, 0x40, 0x00, 0x00, 0x00,
    0x40, 0x00, 0x00, 0x00,
    // URB id, 'S', control, endpoint 0x80, device 5, bus 3, setup present, data '<'.
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x53, 0x02, 0x80, 0x05,
    0x03, 0x00, 0x00, 0x3c,
    // seconds (64 bits), 123456 us, status -EINPROGRESS, length 8, captured 0.
    0x01, 0x00, 0x00, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x40, 0xe2, 0x01, 0x00,
    0x8d, 0xff, 0xff, 0xff, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // setup packet C0 42 0000 0000 0800.
    0xc0, 0x42, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
    // interval 0, start frame 0, flags URB_DIR_IN, no ISO descriptors.
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    // record 2: 0x5f000002 s, 5000 ns, 67 bytes saved of 67.
    0x02, 0x00, 0x00, 0x5f, 0x88, 0x13, 0x00, 0x00, 0x43, 0x00, 0x00, 0x00,
    0x43, 0x00, 0x00, 0x00,
    // URB id 9, 'C', bulk, endpoint 0x82, device 5, bus 3, no setup '-', data present.
    0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x43, 0x03, 0x82, 0x05,
    0x03, 0x00, 0x2d, 0x00,
    // seconds, 5 us, status -ETIMEDOUT, length 3, captured 3.
    0x02, 0x00, 0x00, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
    0x92, 0xff, 0xff, 0xff, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    // no setup packet.
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // interval 0, start frame 0, flags URB_DIR_IN, no ISO descriptors.
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    // the data.
    0xde, 0xad, 0xbe,
};

TEST(PcapWriter, WritesFileHeaderAndRecordsInTheUsbmonLayout) {
  const std::string path = TempPath("layout.pcap");
  std::string error;
  auto writer = PcapWriter::Create(path, &error);
  ASSERT_TRUE(writer) << error;

  const uint8_t setup[8] = {0xc0, 0x42, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
  UsbmonEvent submission;
  submission.urbId = 0x0102030405060708ull;
  submission.eventType = kUsbmonSubmission;
  submission.transferType = kUsbmonControl;
  submission.endpoint = 0x80;
  submission.deviceAddress = 5;
  submission.busNumber = 3;
  submission.setup = setup;
  submission.dataFlag = kUsbmonDataIncoming;
  submission.seconds = 0x5f000001;
  submission.nanoseconds = 123456789;
  submission.status = -115;
  submission.urbLength = 8;
  submission.transferFlags = kUrbDirectionIn;
  ASSERT_TRUE(writer->Write(submission));

  const uint8_t data[3] = {0xde, 0xad, 0xbe};
  UsbmonEvent completion;
  completion.urbId = 9;
  completion.eventType = kUsbmonCompletion;
  completion.transferType = kUsbmonBulk;
  completion.endpoint = 0x82;
  completion.deviceAddress = 5;
  completion.busNumber = 3;
  completion.seconds = 0x5f000002;
  completion.nanoseconds = 5000;
  completion.status = -110;
  completion.urbLength = 3;
  completion.data = data;
  completion.dataLength = 3;
  completion.transferFlags = kUrbDirectionIn;
  ASSERT_TRUE(writer->Write(completion));

  // Nothing is held back in a buffer: the bytes are in the file while the writer is open.
  EXPECT_EQ(ReadWholeFile(path), kExpectedFile);

  // Wireshark's usbmon dissector finds every field where the layout puts it.
  auto result = capture_test::RunTshark(
      path, {"frame.time_epoch", "usb.urb_id", "usb.urb_type", "usb.transfer_type",
             "usb.endpoint_address", "usb.device_address", "usb.bus_id", "usb.setup_flag",
             "usb.data_flag", "usb.urb_ts_sec", "usb.urb_ts_usec", "usb.urb_status",
             "usb.urb_len", "usb.data_len", "usb.copy_of_transfer_flags", "usb.bmRequestType",
             "usb.setup.bRequest", "usb.setup.wLength", "usb.capdata"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  const std::vector<std::vector<std::string>> expected = {
      {"1593835521.123456789", "0x0102030405060708", "'S'", "0x02", "0x80", "5", "3", "'\\0'",
       "'<'", "1593835521", "123456", "-115", "8", "0", "0x00000200", "0xc0", "66", "8", ""},
      {"1593835522.000005000", "0x0000000000000009", "'C'", "0x03", "0x82", "5", "3", "'-'",
       "'\\0'", "1593835522", "5", "-110", "3", "3", "0x00000200", "", "", "", "deadbe"}};
  EXPECT_EQ(result.rows, expected);
}

TEST(PcapWriter, WholeRecordsOfLargeTransfersAreKept) {
  const std::string path = TempPath("large.pcap");
  std::string error;
  auto writer = PcapWriter::Create(path, &error);
  ASSERT_TRUE(writer) << error;
  std::vector<uint8_t> data(300000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  UsbmonEvent event;
  event.urbId = 1;
  event.eventType = kUsbmonSubmission;
  event.endpoint = 0x01;
  event.status = -115;
  event.urbLength = static_cast<uint32_t>(data.size());
  event.data = data.data();
  event.dataLength = data.size();
  ASSERT_TRUE(writer->Write(event));
  writer.reset();

  auto result = capture_test::RunTshark(path, {"usb.urb_len", "usb.data_len", "usb.capdata"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0][0], "300000");
  EXPECT_EQ(result.rows[0][1], "300000");
  EXPECT_EQ(result.rows[0][2], capture_test::Hex(data));
}

TEST(PcapWriter, CreateReportsWhyTheFileCannotBeMade) {
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {
      {"/nonexistent-folder/capture.pcap", "No such file or directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(PcapWriter::Create(c.path, &error)) << c.path;
    EXPECT_EQ(error, c.reason) << c.path;
  }
}

TEST(PcapWriter, ReopeningTruncatesAnOldCapture) {
  const std::string path = TempPath("reopen.pcap");
  std::string error;
  {
    auto writer = PcapWriter::Create(path, &error);
    ASSERT_TRUE(writer) << error;
    UsbmonEvent event;
    event.urbId = 1;
    ASSERT_TRUE(writer->Write(event));
  }
  auto writer = PcapWriter::Create(path, &error);
  ASSERT_TRUE(writer) << error;
  EXPECT_EQ(ReadWholeFile(path).size(), kPcapFileHeaderSize);
}

// Six records of 1000 data bytes each (1080 bytes with their headers): one '1' or '0' per
// record for whether it went into the file.
std::string WriteSixRecordsOf1000Bytes(PcapWriter& writer) {
  std::vector<uint8_t> data(1000, 0x42);
  UsbmonEvent event;
  event.data = data.data();
  event.dataLength = data.size();
  std::string outcomes;
  for (int i = 0; i < 6; ++i) {
    event.urbId = i + 1;
    outcomes += writer.Write(event) ? '1' : '0';
  }
  return outcomes;
}

// A capture that would grow past its size limit stops before the record that would cross it,
// with one message; the file holds whole records only.
TEST(PcapWriter, ARecordBeyondTheSizeLimitStopsTheCaptureWithOneMessage) {
  const std::string path = TempPath("size-limit.pcap");
  const std::string errors = TempPath("size-limit.stderr");
  const uint64_t limit = kPcapFileHeaderSize + 3 * (16 + 64 + 1000) + 500;
  auto child = capture_test::RunInChildProcess({}, [&] {
    std::freopen(errors.c_str(), "w", stderr);
    std::string error;
    auto writer = PcapWriter::Create(path, &error, limit);
    if (!writer) return "create failed " + error;
    const std::string outcomes = WriteSixRecordsOf1000Bytes(*writer);
    std::fflush(stderr);
    return outcomes;
  });
  ASSERT_TRUE(child.exited) << child.error;
  EXPECT_EQ(child.output, "111000");
  const auto message = ReadWholeFile(errors);
  EXPECT_EQ(std::string(message.begin(), message.end()),
            "the capture \"" + path + "\" reached its size limit of " + std::to_string(limit) +
                " bytes (CaptureLimit); capture stopped\n");
  EXPECT_EQ(ReadWholeFile(path).size(), kPcapFileHeaderSize + 3 * (16 + 64 + 1000));
}

// A file that stops growing (here: the process's file-size limit) ends the capture with one
// message; the records before stay whole.
TEST(PcapWriter, AFailedWriteStopsTheCaptureWithOneMessage) {
  const std::string path = TempPath("limited.pcap");
  const std::string errors = TempPath("limited.stderr");
  auto child = capture_test::RunInChildProcess({}, [&] {
    std::freopen(errors.c_str(), "w", stderr);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    auto writer = PcapWriter::Create(path, &error);
    if (!writer) return "create failed " + error;
    const std::string outcomes = WriteSixRecordsOf1000Bytes(*writer);
    std::fflush(stderr);
    return outcomes;
  });
  ASSERT_TRUE(child.exited) << child.error;
  // 24 + 3 * 1080 bytes fit in 4096; the fourth record does not, and nothing after it.
  EXPECT_EQ(child.output, "111000");
  const auto message = ReadWholeFile(errors);
  EXPECT_EQ(std::string(message.begin(), message.end()),
            "KORTARVIK2: writing the USB capture \"" + path +
                "\" failed (File too large); capture stopped\n");
  auto result = capture_test::RunTshark(path, {"usb.urb_id"});
  EXPECT_EQ(result.warnings, "");
  EXPECT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(ReadWholeFile(path).size(), kPcapFileHeaderSize + 3 * (16 + 64 + 1000));
}

}  // namespace
