// SPDX-License-Identifier: MIT
#include "transport/capture/UsbCapture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace chipwright::transport::usb {
namespace {

// Standard request CLEAR_FEATURE(ENDPOINT_HALT), which a clear-halt puts on the wire.
constexpr uint8_t kRequestTypeToEndpoint = 0x02;
constexpr uint8_t kRequestClearFeature = 0x01;
constexpr uint16_t kFeatureEndpointHalt = 0x0000;

// Adapters without a bus of their own sit on this one; those without a device address get
// one from this address on (1 is the root hub on Linux).
constexpr uint16_t kSimulatedBus = 1;
constexpr uint8_t kFirstSimulatedAddress = 2;
constexpr uint8_t kLastDeviceAddress = 127;

std::atomic<uint64_t> nextUrbId{1};

uint8_t UsbmonTypeOf(EndpointType type) {
  switch (type) {
    case EndpointType::Control:
      return kUsbmonControl;
    case EndpointType::Interrupt:
      return kUsbmonInterrupt;
    case EndpointType::Bulk:
      break;
  }
  return kUsbmonBulk;
}

bool IsIn(const Transfer& transfer) { return !transfer.ToDevice(); }

// An opened adapter whose transfers are recorded. Each transfer of the caller is carried by a
// transfer of its own towards the wrapped device (same buffer, no copy), so that the caller's
// object and its completion callback stay untouched.
class CaptureDevice : public Device {
 public:
  CaptureDevice(std::unique_ptr<Device> inner, std::shared_ptr<PcapWriter> writer, uint16_t bus,
                uint8_t address)
      : inner_(std::move(inner)), writer_(std::move(writer)), bus_(bus), address_(address) {}

  ~CaptureDevice() override {
    // The wrapped device runs the completions of whatever is still pending while it goes,
    // and those completions need this object's members.
    inner_.reset();
  }

  const DeviceInfo& Info() const override { return inner_->Info(); }

  bool Submit(Transfer* transfer) override;
  void Cancel(Transfer* transfer) override;
  void AbortPipe(uint8_t endpoint) override { inner_->AbortPipe(endpoint); }
  bool ClearHalt(uint8_t endpoint) override;
  bool ResetPort() override { return inner_->ResetPort(); }
  bool ScsiPassThroughDataIn(std::span<const uint8_t> cdb, std::span<uint8_t> data,
                             std::size_t* length, std::string* reason) override {
    return inner_->ScsiPassThroughDataIn(cdb, data, length, reason);
  }

 private:
  struct Carrier {
    Transfer wire;
    Transfer* caller = nullptr;
    uint64_t urbId = 0;
  };

  UsbmonEvent EventFor(const Transfer& transfer, uint64_t urbId, char eventType) const;
  void RecordSubmission(const Transfer& transfer, uint64_t urbId);
  void RecordCompletion(const Transfer& transfer, uint64_t urbId, char eventType);
  void OnWireComplete(Carrier* carrier);

  std::unique_ptr<Device> inner_;
  std::shared_ptr<PcapWriter> writer_;
  uint16_t bus_;
  uint8_t address_;
  std::mutex pendingMutex_;
  std::unordered_map<Transfer*, std::shared_ptr<Carrier>> pending_;
};

UsbmonEvent CaptureDevice::EventFor(const Transfer& transfer, uint64_t urbId,
                                    char eventType) const {
  UsbmonEvent event;
  event.urbId = urbId;
  event.eventType = eventType;
  event.transferType = UsbmonTypeOf(transfer.type);
  const bool in = IsIn(transfer);
  event.endpoint = transfer.type == EndpointType::Control
                       ? static_cast<uint8_t>(in ? kEndpointDirectionIn : 0)
                       : transfer.endpoint;
  event.deviceAddress = address_;
  event.busNumber = bus_;
  event.transferFlags = in ? kUrbDirectionIn : 0;
  return event;
}

void CaptureDevice::RecordSubmission(const Transfer& transfer, uint64_t urbId) {
  UsbmonEvent event = EventFor(transfer, urbId, kUsbmonSubmission);
  StampNow(&event);
  event.status = -EINPROGRESS;
  event.urbLength = static_cast<uint32_t>(transfer.Length());
  if (transfer.type == EndpointType::Control) event.setup = transfer.setup;
  if (IsIn(transfer)) {
    event.dataFlag = kUsbmonDataIncoming;
  } else {
    event.data = transfer.out.data();
    event.dataLength = transfer.out.size();
  }
  writer_->Write(event);
}

void CaptureDevice::RecordCompletion(const Transfer& transfer, uint64_t urbId, char eventType) {
  UsbmonEvent event = EventFor(transfer, urbId, eventType);
  StampNow(&event);
  if (eventType == kUsbmonSubmitError) {
    // A transport that knows why it refused says so in status; the default is a plain error.
    event.status = transfer.status == TransferStatus::NoDevice ? -ENODEV : -EPROTO;
    writer_->Write(event);
    return;
  }
  event.status = UsbmonStatusOf(transfer.status);
  const std::size_t moved = std::min(transfer.actualLength, transfer.Length());
  event.urbLength = static_cast<uint32_t>(moved);
  if (IsIn(transfer)) {
    event.data = transfer.in.data();
    event.dataLength = transfer.in.data() ? moved : 0;
  } else {
    event.dataFlag = kUsbmonDataSent;
  }
  writer_->Write(event);
}

bool CaptureDevice::Submit(Transfer* transfer) {
  auto carrier = std::make_shared<Carrier>();
  carrier->caller = transfer;
  carrier->urbId = nextUrbId.fetch_add(1, std::memory_order_relaxed);
  Transfer& wire = carrier->wire;
  wire.type = transfer->type;
  wire.endpoint = transfer->endpoint;
  std::memcpy(wire.setup, transfer->setup, sizeof wire.setup);
  wire.out = transfer->out;
  wire.in = transfer->in;
  wire.timeoutMs = transfer->timeoutMs;
  // What the wrapped transport would have found in the caller's object, so that a refusal it
  // does not explain leaves the caller's results as they were.
  wire.status = transfer->status;
  wire.actualLength = transfer->actualLength;
  Carrier* raw = carrier.get();
  wire.onComplete = [this, raw](Transfer&) { OnWireComplete(raw); };
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_[transfer] = carrier;
  }
  // The submission is on file before the request can complete.
  RecordSubmission(wire, carrier->urbId);
  if (inner_->Submit(&wire)) return true;

  RecordCompletion(wire, carrier->urbId, kUsbmonSubmitError);
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.erase(transfer);
  }
  transfer->status = wire.status;
  transfer->actualLength = wire.actualLength;
  return false;
}

void CaptureDevice::OnWireComplete(Carrier* carrier) {
  std::shared_ptr<Carrier> keep;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    auto found = pending_.find(carrier->caller);
    if (found != pending_.end() && found->second.get() == carrier) {
      keep = std::move(found->second);
      pending_.erase(found);
    }
  }
  Transfer* caller = carrier->caller;
  RecordCompletion(carrier->wire, carrier->urbId, kUsbmonCompletion);
  caller->status = carrier->wire.status;
  caller->actualLength = carrier->wire.actualLength;
  // Releasing the carrier may end the callback object this code runs in; from here on only
  // locals are used.
  keep.reset();
  caller->onComplete(*caller);
}

void CaptureDevice::Cancel(Transfer* transfer) {
  std::shared_ptr<Carrier> carrier;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    auto found = pending_.find(transfer);
    if (found == pending_.end()) return;
    carrier = found->second;
  }
  inner_->Cancel(&carrier->wire);
}

bool CaptureDevice::ClearHalt(uint8_t endpoint) {
  Transfer request;
  request.type = EndpointType::Control;
  request.endpoint = kEndpointControl;
  request.setup[0] = kRequestTypeToEndpoint;
  request.setup[1] = kRequestClearFeature;
  request.setup[2] = static_cast<uint8_t>(kFeatureEndpointHalt);
  request.setup[3] = static_cast<uint8_t>(kFeatureEndpointHalt >> 8);
  request.setup[4] = endpoint;
  const uint64_t urbId = nextUrbId.fetch_add(1, std::memory_order_relaxed);
  RecordSubmission(request, urbId);
  const bool cleared = inner_->ClearHalt(endpoint);
  request.status = cleared ? TransferStatus::Completed : TransferStatus::Error;
  RecordCompletion(request, urbId, kUsbmonCompletion);
  return cleared;
}

}  // namespace

int32_t UsbmonStatusOf(TransferStatus status) {
  switch (status) {
    case TransferStatus::Completed:
      return 0;
    case TransferStatus::TimedOut:
      return -ETIMEDOUT;
    case TransferStatus::Cancelled:
      // usbmon shows a request that was unlinked before it completed this way.
      return -ENOENT;
    case TransferStatus::Stall:
      return -EPIPE;
    case TransferStatus::NoDevice:
      // What the host controller reports for requests that were pending when the device left.
      return -ESHUTDOWN;
    case TransferStatus::Error:
      break;
  }
  return -EPROTO;
}

CaptureTransport::CaptureTransport(std::unique_ptr<Transport> inner,
                                   std::shared_ptr<PcapWriter> writer)
    : inner_(std::move(inner)), writer_(std::move(writer)) {}

CaptureTransport::~CaptureTransport() = default;

const char* CaptureTransport::Name() const { return inner_->Name(); }

std::vector<DeviceInfo> CaptureTransport::Enumerate(bool updateMode) {
  std::vector<DeviceInfo> found = inner_->Enumerate(updateMode);
  for (const DeviceInfo& info : found) AddressFor(info);
  return found;
}

std::unique_ptr<Device> CaptureTransport::Open(const DeviceInfo& info) {
  std::unique_ptr<Device> device = inner_->Open(info);
  if (!device) return nullptr;
  const BusAddress address = AddressFor(device->Info());
  return std::make_unique<CaptureDevice>(std::move(device), writer_, address.bus, address.device);
}

CaptureTransport::BusAddress CaptureTransport::AddressFor(const DeviceInfo& info) {
  // Address 0 is never that of a configured device: such an adapter has no real position.
  if (info.deviceAddress != 0) return {info.busNumber, info.deviceAddress};
  const uint16_t bus = info.busNumber != 0 ? info.busNumber : kSimulatedBus;
  std::lock_guard<std::mutex> lock(addressMutex_);
  auto key = std::make_pair(info.updateMode, info.path);
  auto found = assignedAddresses_.find(key);
  if (found != assignedAddresses_.end()) return found->second;
  std::size_t onBus = 0;
  for (const auto& entry : assignedAddresses_)
    if (entry.second.firstBus == bus) ++onBus;
  const std::size_t span = kLastDeviceAddress - kFirstSimulatedAddress + 1;
  BusAddress address;
  address.firstBus = bus;
  address.bus = static_cast<uint16_t>(bus + onBus / span);
  address.device = static_cast<uint8_t>(kFirstSimulatedAddress + onBus % span);
  assignedAddresses_.emplace(key, address);
  return address;
}

namespace {

// The writer of a file that a capture of this process is still writing, or a new one. A
// second transport (the library moving over from real adapters to the simulator) thus goes
// on in the same file instead of truncating it under the first.
std::shared_ptr<PcapWriter> WriterFor(const std::string& path, uint64_t sizeLimit,
                                      std::string* error) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<PcapWriter>> open;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<PcapWriter> writer = open[path].lock();
  if (writer) return writer;
  writer = PcapWriter::Create(path, error, sizeLimit);
  if (writer) open[path] = writer;
  return writer;
}

}  // namespace

std::unique_ptr<Transport> AddCapture(std::unique_ptr<Transport> transport,
                                      const std::string& path, uint64_t sizeLimit) {
  if (path.empty() || !transport) return transport;
  std::string error;
  std::shared_ptr<PcapWriter> writer = WriterFor(path, sizeLimit, &error);
  if (!writer) {
    std::fprintf(stderr,
                 "KORTARVIK2: cannot create the USB capture file \"%s\" (%s); "
                 "continuing without a capture\n",
                 path.c_str(), error.c_str());
    return transport;
  }
  return std::make_unique<CaptureTransport>(std::move(transport), std::move(writer));
}

}  // namespace chipwright::transport::usb
