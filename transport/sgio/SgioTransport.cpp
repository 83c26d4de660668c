// SPDX-License-Identifier: MIT
#include "transport/sgio/SgioTransport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace chipwright::transport::scsi {

namespace {

// SG_IO needs version 3 of the sg driver interface.
constexpr int kLeastSgVersion = 30000;
// Values of the sg header's host and driver status that matter here (the kernel's
// DID_TIME_OUT and DRIVER_SENSE).
constexpr unsigned kHostTimedOut = 0x03;
constexpr unsigned kDriverSense = 0x08;

class SgioDevice : public Device {
 public:
  SgioDevice(std::string name, int fd) : m_name(std::move(name)), m_fd(fd) {}
  ~SgioDevice() override { ::close(m_fd); }

  const std::string& Name() const override { return m_name; }

  void Execute(const Command& command, Outcome* outcome) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    *outcome = Outcome();
    const bool inquiry = !command.cdb.empty() && command.cdb[0] == kInquiryOpcode;
    if (!inquiry && !m_identified) {
      // Only a node that identified itself as the adapter takes its vendor commands.
      outcome->osError = EPERM;
      return;
    }
    // The kernel's header takes writable pointers even for what it only reads: the CDB and
    // the bytes sent travel in copies of their own.
    std::vector<unsigned char> cdb(command.cdb.begin(), command.cdb.end());
    std::vector<unsigned char> sent(command.out.begin(), command.out.end());
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.cmdp = cdb.data();
    header.cmd_len = static_cast<unsigned char>(cdb.size());
    header.sbp = outcome->sense;
    header.mx_sb_len = static_cast<unsigned char>(sizeof outcome->sense);
    header.timeout = command.timeoutMs;
    switch (command.direction) {
      case DataDirection::None: header.dxfer_direction = SG_DXFER_NONE; break;
      case DataDirection::In: header.dxfer_direction = SG_DXFER_FROM_DEV; break;
      case DataDirection::Out: header.dxfer_direction = SG_DXFER_TO_DEV; break;
    }
    if (command.direction != DataDirection::None) {
      header.dxferp = command.direction == DataDirection::Out ? sent.data() : command.in.data();
      header.dxfer_len = static_cast<unsigned>(command.Length());
    }
    if (::ioctl(m_fd, SG_IO, &header) < 0) {
      outcome->osError = errno;
      return;
    }
    if (header.host_status != 0 || (header.driver_status & ~kDriverSense) != 0) {
      // The command did not complete at the target: timed out, aborted, adapter gone.
      outcome->osError = header.host_status == kHostTimedOut ? ETIMEDOUT : EIO;
      return;
    }
    outcome->status = static_cast<uint8_t>(header.status);
    outcome->senseLength = header.sb_len_wr;
    outcome->residual = header.resid > 0 ? static_cast<std::size_t>(header.resid) : 0;
    if (inquiry && outcome->status == kStatusGood && command.direction == DataDirection::In) {
      const std::size_t got = command.in.size() - std::min(outcome->residual, command.in.size());
      m_identified = IdentifiesAdapter(command.in.first(got));
    }
  }

 private:
  const std::string m_name;
  const int m_fd;
  std::mutex m_mutex;
  bool m_identified = false;
};

}  // namespace

SgioTransport::SgioTransport(std::string devicePattern) : m_pattern(std::move(devicePattern)) {}

std::string SgioTransport::NodeName(const std::string& pattern, int number) {
  // The pattern comes from a settings file: accept exactly one %d and %% escapes, so that
  // it can never make the formatter read arguments that are not there.
  std::string name;
  int numbers = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      name += pattern[i];
      continue;
    }
    if (i + 1 >= pattern.size()) return {};
    const char conversion = pattern[++i];
    if (conversion == '%') {
      name += '%';
    } else if (conversion == 'd') {
      name += std::to_string(number);
      ++numbers;
    } else {
      return {};
    }
  }
  return numbers == 1 ? name : std::string();
}

std::unique_ptr<Device> SgioTransport::Open(int number, int* osError) {
  const std::string name = NodeName(m_pattern, number);
  if (name.empty()) {
    *osError = EINVAL;
    return nullptr;
  }
  // Exclusive, as the adapter serves one program at a time; O_NONBLOCK makes a node that
  // another program holds fail at once instead of waiting.
  const int fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    *osError = errno;
    return nullptr;
  }
  int version = 0;
  if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < kLeastSgVersion) {
    // Not a SCSI generic node (or one too old for SG_IO).
    *osError = ENOTTY;
    ::close(fd);
    return nullptr;
  }
  *osError = 0;
  return std::make_unique<SgioDevice>(name, fd);
}

}  // namespace chipwright::transport::scsi
