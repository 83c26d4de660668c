// SPDX-License-Identifier: MIT
#include "transport/capture/ScsiCapture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/ByteOrder.h"

namespace chipwright::transport::scsi {

namespace usb = chipwright::transport::usb;

namespace {

constexpr uint16_t kCaptureBus = 1;
constexpr uint8_t kCbwFlagIn = 0x80;
constexpr uint8_t kCswPassed = 0;
constexpr uint8_t kCswFailed = 1;
constexpr uint8_t kRequestSenseOpcode = 0x03;

// GET_DESCRIPTOR requests and the descriptors the capture shows for every node: a full-speed
// device with one mass-storage interface (SCSI transparent command set, Bulk-Only Transport)
// and its two bulk endpoints.
constexpr uint8_t kGetDeviceDescriptor[8] = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 18, 0x00};
constexpr uint8_t kGetConfigurationDescriptor[8] = {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 32, 0x00};

std::vector<uint8_t> DeviceDescriptor() {
  std::vector<uint8_t> d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 0, 0, 0, 0,
                            0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
  platform::StoreLe16(&d[8], kCaptureVendorId);
  platform::StoreLe16(&d[10], kCaptureProductId);
  return d;
}

std::vector<uint8_t> ConfigurationDescriptor() {
  return {9, 0x02, 32, 0x00, 0x01, 0x01, 0x00, 0x80, 50,
          9, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,
          7, 0x05, kMassStorageBulkIn, 0x02, 64, 0x00, 0x00,
          7, 0x05, kMassStorageBulkOut, 0x02, 64, 0x00, 0x00};
}

std::atomic<uint64_t> nextUrbId{0x5C5100000000ull};
std::atomic<uint32_t> nextTag{1};

class CaptureNode : public Device {
 public:
  CaptureNode(std::unique_ptr<Device> inner, std::shared_ptr<usb::PcapWriter> writer,
              uint8_t address)
      : inner_(std::move(inner)), writer_(std::move(writer)), address_(address) {
    Control(kGetDeviceDescriptor, DeviceDescriptor());
    Control(kGetConfigurationDescriptor, ConfigurationDescriptor());
  }

  const std::string& Name() const override { return inner_->Name(); }

  void Execute(const Command& command, Outcome* outcome) override {
    const uint32_t tag = nextTag++;
    const std::vector<uint8_t> cbw = CommandWrapper(tag, command);
    const uint64_t cbwUrb = Submit(kMassStorageBulkOut, cbw.data(), cbw.size(), cbw.size());
    inner_->Execute(command, outcome);
    if (outcome->osError != 0) {
      // The command did not get through: its wrapper's transfer ends with the error.
      Complete(cbwUrb, kMassStorageBulkOut, -outcome->osError, nullptr, 0, cbw.size());
      return;
    }
    Complete(cbwUrb, kMassStorageBulkOut, 0, nullptr, 0, cbw.size());
    const std::size_t offered = command.Length();
    const std::size_t moved = offered - std::min(outcome->residual, offered);
    if (command.direction == DataDirection::Out && offered > 0) {
      const uint64_t urb = Submit(kMassStorageBulkOut, command.out.data(), offered, offered);
      Complete(urb, kMassStorageBulkOut, 0, nullptr, 0, moved);
    } else if (command.direction == DataDirection::In && offered > 0) {
      const uint64_t urb = Submit(kMassStorageBulkIn, nullptr, 0, offered);
      Complete(urb, kMassStorageBulkIn, 0, command.in.data(), moved, moved);
    }
    const bool failed = outcome->status != kStatusGood;
    Status(tag, static_cast<uint32_t>(offered - moved), failed ? kCswFailed : kCswPassed);
    if (failed && outcome->senseLength > 0) RequestSense(*outcome);
  }

 private:
  usb::UsbmonEvent Event(uint64_t urb, char type, uint8_t transferType, uint8_t endpoint) const {
    usb::UsbmonEvent e;
    e.urbId = urb;
    e.eventType = type;
    e.transferType = transferType;
    e.endpoint = endpoint;
    e.deviceAddress = address_;
    e.busNumber = kCaptureBus;
    e.transferFlags = (endpoint & 0x80) ? usb::kUrbDirectionIn : 0;
    usb::StampNow(&e);
    return e;
  }

  // A bulk submission: the data for OUT, the length asked for IN.
  uint64_t Submit(uint8_t endpoint, const uint8_t* data, std::size_t dataLength, std::size_t length) {
    const uint64_t urb = nextUrbId++;
    usb::UsbmonEvent e = Event(urb, usb::kUsbmonSubmission, usb::kUsbmonBulk, endpoint);
    e.status = -EINPROGRESS;
    e.urbLength = static_cast<uint32_t>(length);
    if (endpoint & 0x80) {
      e.dataFlag = usb::kUsbmonDataIncoming;
    } else {
      e.data = data;
      e.dataLength = dataLength;
    }
    writer_->Write(e);
    return urb;
  }

  void Complete(uint64_t urb, uint8_t endpoint, int32_t status, const uint8_t* data,
                std::size_t dataLength, std::size_t length) {
    usb::UsbmonEvent e = Event(urb, usb::kUsbmonCompletion, usb::kUsbmonBulk, endpoint);
    e.status = status;
    e.urbLength = static_cast<uint32_t>(length);
    if (endpoint & 0x80) {
      e.data = data;
      e.dataLength = dataLength;
    } else {
      e.dataFlag = usb::kUsbmonDataSent;
    }
    writer_->Write(e);
  }

  void Status(uint32_t tag, uint32_t residue, uint8_t status) {
    const std::vector<uint8_t> csw = StatusWrapper(tag, residue, status);
    const uint64_t urb = Submit(kMassStorageBulkIn, nullptr, 0, csw.size());
    Complete(urb, kMassStorageBulkIn, 0, csw.data(), csw.size(), csw.size());
  }

  // What the host's mass-storage driver does after a failed command.
  void RequestSense(const Outcome& failed) {
    const uint8_t cdb[6] = {kRequestSenseOpcode, 0, 0, 0, static_cast<uint8_t>(kSenseLength), 0};
    // Only its wrapper is written; the sense bytes are those of the failed command.
    uint8_t room[kSenseLength] = {};
    Command sense;
    sense.cdb = cdb;
    sense.direction = DataDirection::In;
    sense.in = room;
    const uint32_t tag = nextTag++;
    const std::vector<uint8_t> cbw = CommandWrapper(tag, sense);
    Complete(Submit(kMassStorageBulkOut, cbw.data(), cbw.size(), cbw.size()), kMassStorageBulkOut,
             0, nullptr, 0, cbw.size());
    const uint64_t urb = Submit(kMassStorageBulkIn, nullptr, 0, kSenseLength);
    Complete(urb, kMassStorageBulkIn, 0, failed.sense, failed.senseLength, failed.senseLength);
    Status(tag, static_cast<uint32_t>(kSenseLength - failed.senseLength), kCswPassed);
  }

  void Control(const uint8_t setup[8], const std::vector<uint8_t>& answer) {
    const uint64_t urb = nextUrbId++;
    usb::UsbmonEvent s = Event(urb, usb::kUsbmonSubmission, usb::kUsbmonControl, 0x80);
    s.setup = setup;
    s.status = -EINPROGRESS;
    s.urbLength = static_cast<uint32_t>(answer.size());
    s.dataFlag = usb::kUsbmonDataIncoming;
    writer_->Write(s);
    usb::UsbmonEvent c = Event(urb, usb::kUsbmonCompletion, usb::kUsbmonControl, 0x80);
    c.status = 0;
    c.urbLength = static_cast<uint32_t>(answer.size());
    c.data = answer.data();
    c.dataLength = answer.size();
    writer_->Write(c);
  }

  std::unique_ptr<Device> inner_;
  std::shared_ptr<usb::PcapWriter> writer_;
  uint8_t address_;
};

class CaptureScsiTransport : public Transport {
 public:
  CaptureScsiTransport(std::unique_ptr<Transport> inner, std::shared_ptr<usb::PcapWriter> writer)
      : inner_(std::move(inner)), writer_(std::move(writer)) {}
  const char* Name() const override { return inner_->Name(); }
  std::unique_ptr<Device> Open(int number, int* osError) override {
    std::unique_ptr<Device> device = inner_->Open(number, osError);
    if (!device) return nullptr;
    return std::make_unique<CaptureNode>(std::move(device), writer_,
                                         static_cast<uint8_t>(std::clamp(number + 1, 2, 127)));
  }

 private:
  std::unique_ptr<Transport> inner_;
  std::shared_ptr<usb::PcapWriter> writer_;
};

}  // namespace

std::vector<uint8_t> CommandWrapper(uint32_t tag, const Command& command) {
  std::vector<uint8_t> cbw(kCommandWrapperLength, 0);
  platform::StoreLe32(&cbw[0], kCommandWrapperSignature);
  platform::StoreLe32(&cbw[4], tag);
  platform::StoreLe32(&cbw[8], static_cast<uint32_t>(command.Length()));
  cbw[12] = command.direction == DataDirection::In ? kCbwFlagIn : 0;
  cbw[13] = 0;  // LUN
  const std::size_t cdbLength = std::min<std::size_t>(command.cdb.size(), 16);
  cbw[14] = static_cast<uint8_t>(cdbLength);
  if (cdbLength > 0) std::memcpy(&cbw[15], command.cdb.data(), cdbLength);
  return cbw;
}

std::vector<uint8_t> StatusWrapper(uint32_t tag, uint32_t residue, uint8_t status) {
  std::vector<uint8_t> csw(kStatusWrapperLength, 0);
  platform::StoreLe32(&csw[0], kStatusWrapperSignature);
  platform::StoreLe32(&csw[4], tag);
  platform::StoreLe32(&csw[8], residue);
  csw[12] = status;
  return csw;
}

std::unique_ptr<Transport> AddScsiCapture(std::unique_ptr<Transport> transport,
                                          std::shared_ptr<usb::PcapWriter> writer) {
  if (!writer || !transport) return transport;
  return std::make_unique<CaptureScsiTransport>(std::move(transport), std::move(writer));
}

}  // namespace chipwright::transport::scsi
