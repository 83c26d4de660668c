// SPDX-License-Identifier: MIT
// A pcap file of USB traffic in the Linux usbmon layout (link type 220, the 64-byte header of
// the kernel's binary usbmon interface), as Wireshark and tcpdump read it. The file header and
// every record are little-endian whatever the host, with nanosecond time stamps.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace chipwright::transport::usb {

// Event letters of the usbmon header.
constexpr char kUsbmonSubmission = 'S';
constexpr char kUsbmonCompletion = 'C';
constexpr char kUsbmonSubmitError = 'E';

// Transfer type numbers of the usbmon header.
constexpr uint8_t kUsbmonIsochronous = 0;
constexpr uint8_t kUsbmonInterrupt = 1;
constexpr uint8_t kUsbmonControl = 2;
constexpr uint8_t kUsbmonBulk = 3;

// Flag values: 0 says that the setup packet or the data is present in the record; these
// letters say why it is not.
constexpr char kUsbmonNoSetup = '-';
constexpr char kUsbmonDataIncoming = '<';  // submission of an IN transfer
constexpr char kUsbmonDataSent = '>';      // completion of an OUT transfer

// The kernel's URB_DIR_IN transfer flag, which usbmon copies into its header.
constexpr uint32_t kUrbDirectionIn = 0x0200;

// The pcap link type of usbmon captures with the 64-byte header.
constexpr uint32_t kLinkTypeUsbLinuxMmapped = 220;
constexpr std::size_t kUsbmonHeaderSize = 64;
constexpr std::size_t kPcapFileHeaderSize = 24;
constexpr std::size_t kPcapRecordHeaderSize = 16;

// One usbmon event: a submission, a completion or a refused submission of one transfer.
struct UsbmonEvent {
  uint64_t urbId = 0;
  char eventType = kUsbmonSubmission;
  uint8_t transferType = kUsbmonBulk;
  // Endpoint number with the direction bit (0x80 also for control requests that read).
  uint8_t endpoint = 0;
  uint8_t deviceAddress = 0;
  uint16_t busNumber = 0;
  // The setup packet of a control submission; null elsewhere.
  const uint8_t* setup = nullptr;
  // Why the record carries no data (kUsbmonDataIncoming, kUsbmonDataSent), or 0.
  char dataFlag = 0;
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  // 0, -EINPROGRESS on submissions, or the negative errno of a failed transfer.
  int32_t status = 0;
  // The requested length on submissions, the length that moved on completions.
  uint32_t urbLength = 0;
  // The bytes that go into the record (all of them; nothing is cut).
  const uint8_t* data = nullptr;
  std::size_t dataLength = 0;
  uint32_t transferFlags = 0;
  int32_t interval = 0;
};

// The size a capture file may reach unless the settings say otherwise: a capture left on by
// mistake (or an adapter that never stops answering) must not fill the disk.
constexpr uint64_t kDefaultCaptureLimit = uint64_t{1} << 30;

// Fills the 64-byte usbmon header of an event.
void EncodeUsbmonHeader(const UsbmonEvent& event, uint8_t* header);

// Gives the event the time of day now, as usbmon stamps its events.
void StampNow(UsbmonEvent* event);

// Writes a capture file. Each record goes to the file with one system call under a lock, so
// records of concurrent transfers never interleave and a crash of the process loses nothing
// that was recorded before it. Safe to use from any thread.
class PcapWriter {
 public:
  // Creates (or truncates) the file and writes its header. Null and *error set when the file
  // cannot be created or written. The file grows to at most sizeLimit bytes.
  static std::unique_ptr<PcapWriter> Create(const std::string& path, std::string* error,
                                            uint64_t sizeLimit = kDefaultCaptureLimit);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Appends one record. After a failed write (a full disk, say), or at the first record that
  // would take the file past its size limit, one message goes to stderr and the writer drops
  // every later record; the return value tells whether this record made it to the file.
  bool Write(const UsbmonEvent& event);

  const std::string& Path() const { return path_; }

 private:
  PcapWriter(int fd, std::string path, uint64_t sizeLimit);
  bool WriteWhole(std::span<const uint8_t> bytes);

  int fd_;
  std::string path_;
  std::mutex mutex_;
  // Bytes in the file so far, and the most it may hold.
  off_t size_ = 0;
  uint64_t sizeLimit_;
  bool failed_ = false;
  // The record being written.
  std::vector<uint8_t> record_;
};

}  // namespace chipwright::transport::usb
