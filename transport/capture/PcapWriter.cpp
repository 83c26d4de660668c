// SPDX-License-Identifier: MIT
#include "transport/capture/PcapWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/ByteOrder.h"

namespace chipwright::transport::usb {
namespace {

// pcap file header.
constexpr std::size_t kFileMagic = 0;
constexpr std::size_t kFileVersionMajor = 4;
constexpr std::size_t kFileVersionMinor = 6;
constexpr std::size_t kFileTimeZone = 8;
constexpr std::size_t kFileSigFigs = 12;
constexpr std::size_t kFileSnapLength = 16;
constexpr std::size_t kFileLinkType = 20;
// The magic number of pcap files whose record time stamps count nanoseconds.
constexpr uint32_t kMagicNanoseconds = 0xA1B23C4D;
constexpr uint16_t kVersionMajor = 2;
constexpr uint16_t kVersionMinor = 4;
// Transfers are recorded whole; this only tells readers how large a record may be.
constexpr uint32_t kSnapLength = 0x00100000;

// pcap record header.
constexpr std::size_t kRecordSeconds = 0;
constexpr std::size_t kRecordFraction = 4;
constexpr std::size_t kRecordIncludedLength = 8;
constexpr std::size_t kRecordOriginalLength = 12;

// usbmon header (the kernel's struct usbmon_packet of its binary interface).
constexpr std::size_t kUrbId = 0;
constexpr std::size_t kEventType = 8;
constexpr std::size_t kTransferType = 9;
constexpr std::size_t kEndpoint = 10;
constexpr std::size_t kDeviceAddress = 11;
constexpr std::size_t kBusNumber = 12;
constexpr std::size_t kSetupFlag = 14;
constexpr std::size_t kDataFlag = 15;
constexpr std::size_t kSeconds = 16;
constexpr std::size_t kMicroseconds = 24;
constexpr std::size_t kStatus = 28;
constexpr std::size_t kUrbLength = 32;
constexpr std::size_t kCapturedLength = 36;
constexpr std::size_t kSetupPacket = 40;
constexpr std::size_t kSetupPacketSize = 8;
constexpr std::size_t kInterval = 48;
constexpr std::size_t kStartFrame = 52;
constexpr std::size_t kTransferFlags = 56;
constexpr std::size_t kIsoDescriptorCount = 60;

void StoreLe64(uint8_t* p, uint64_t v) {
  platform::StoreLe32(p, static_cast<uint32_t>(v));
  platform::StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

void EncodeUsbmonHeader(const UsbmonEvent& event, uint8_t* header) {
  std::memset(header, 0, kUsbmonHeaderSize);
  StoreLe64(header + kUrbId, event.urbId);
  header[kEventType] = static_cast<uint8_t>(event.eventType);
  header[kTransferType] = event.transferType;
  header[kEndpoint] = event.endpoint;
  header[kDeviceAddress] = event.deviceAddress;
  platform::StoreLe16(header + kBusNumber, event.busNumber);
  header[kSetupFlag] = event.setup ? 0 : static_cast<uint8_t>(kUsbmonNoSetup);
  header[kDataFlag] = event.dataLength ? 0 : static_cast<uint8_t>(event.dataFlag);
  StoreLe64(header + kSeconds, static_cast<uint64_t>(event.seconds));
  platform::StoreLe32(header + kMicroseconds, event.nanoseconds / 1000);
  platform::StoreLe32(header + kStatus, static_cast<uint32_t>(event.status));
  platform::StoreLe32(header + kUrbLength, event.urbLength);
  platform::StoreLe32(header + kCapturedLength, static_cast<uint32_t>(event.dataLength));
  if (event.setup) std::memcpy(header + kSetupPacket, event.setup, kSetupPacketSize);
  platform::StoreLe32(header + kInterval, static_cast<uint32_t>(event.interval));
  platform::StoreLe32(header + kStartFrame, 0);
  platform::StoreLe32(header + kTransferFlags, event.transferFlags);
  platform::StoreLe32(header + kIsoDescriptorCount, 0);
}

void StampNow(UsbmonEvent* event) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  event->seconds = now.tv_sec;
  event->nanoseconds = static_cast<uint32_t>(now.tv_nsec);
}

std::unique_ptr<PcapWriter> PcapWriter::Create(const std::string& path, std::string* error,
                                               uint64_t sizeLimit) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<PcapWriter> writer(new PcapWriter(fd, path, sizeLimit));
  uint8_t header[kPcapFileHeaderSize] = {};
  platform::StoreLe32(header + kFileMagic, kMagicNanoseconds);
  platform::StoreLe16(header + kFileVersionMajor, kVersionMajor);
  platform::StoreLe16(header + kFileVersionMinor, kVersionMinor);
  platform::StoreLe32(header + kFileTimeZone, 0);
  platform::StoreLe32(header + kFileSigFigs, 0);
  platform::StoreLe32(header + kFileSnapLength, kSnapLength);
  platform::StoreLe32(header + kFileLinkType, kLinkTypeUsbLinuxMmapped);
  if (!writer->WriteWhole(header)) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  return writer;
}

PcapWriter::PcapWriter(int fd, std::string path, uint64_t sizeLimit)
    : fd_(fd), path_(std::move(path)), sizeLimit_(sizeLimit) {}

PcapWriter::~PcapWriter() { ::close(fd_); }

bool PcapWriter::Write(const UsbmonEvent& event) {
  uint8_t head[kPcapRecordHeaderSize + kUsbmonHeaderSize];
  const std::size_t dataLength = event.data ? event.dataLength : 0;
  UsbmonEvent copy = event;
  copy.dataLength = dataLength;
  const uint64_t recordLength = kUsbmonHeaderSize + dataLength;
  if (recordLength > std::numeric_limits<uint32_t>::max()) return false;
  platform::StoreLe32(head + kRecordSeconds, static_cast<uint32_t>(event.seconds));
  platform::StoreLe32(head + kRecordFraction, event.nanoseconds);
  platform::StoreLe32(head + kRecordIncludedLength, static_cast<uint32_t>(recordLength));
  platform::StoreLe32(head + kRecordOriginalLength, static_cast<uint32_t>(recordLength));
  EncodeUsbmonHeader(copy, head + kPcapRecordHeaderSize);

  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return false;
  const off_t recordStart = size_;
  if (static_cast<uint64_t>(recordStart) + sizeof head + dataLength > sizeLimit_) {
    failed_ = true;
    std::fprintf(stderr,
                 "the capture \"%s\" reached its size limit of %llu bytes (CaptureLimit); "
                 "capture stopped\n",
                 path_.c_str(), static_cast<unsigned long long>(sizeLimit_));
    return false;
  }
  // The record is put together in one buffer (kept for the next record) for its one write.
  record_.assign(head, head + sizeof head);
  record_.insert(record_.end(), event.data, event.data + dataLength);
  if (WriteWhole(record_)) return true;
  const int cause = errno;
  failed_ = true;
  // A record cut short would make readers stop with an error; the file ends after the last
  // whole one instead.
  if (::ftruncate(fd_, recordStart) != 0) {
    // Nothing more can be done; the message below still says why the capture ended.
  }
  std::fprintf(stderr, "KORTARVIK2: writing the USB capture \"%s\" failed (%s); capture stopped\n",
               path_.c_str(), std::strerror(cause));
  return false;
}

// One write for the whole record, so that a process killed at any moment leaves whole records
// on file; the loop only continues a write that the system cut short.
bool PcapWriter::WriteWhole(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    size_ += written;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace chipwright::transport::usb
