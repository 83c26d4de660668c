// SPDX-License-Identifier: MIT
// The narrow interface between the KORTARVIK2 library and whatever carries its USB traffic:
// libusb for real adapters, the firmware model of the simulator, or a capture wrapped around
// either. Everything above this interface (units, locks, busy bits, retries, time-outs,
// result codes) is the same code whichever transport is below it.
//
// Endpoints of the adapter: 0x01 bulk OUT (command blocks), 0x82 bulk IN (response blocks),
// 0x83 interrupt IN (32-byte reports), 0x00 the default control pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace chipwright::transport::usb {

constexpr uint8_t kEndpointControl = 0x00;
constexpr uint8_t kEndpointBulkOut = 0x01;
constexpr uint8_t kEndpointBulkIn = 0x82;
constexpr uint8_t kEndpointInterrupt = 0x83;
constexpr uint8_t kEndpointDirectionIn = 0x80;

struct DeviceInfo {
  // "usb:BUS-PORT.PORT…" for libusb, "sim:SERIAL" for the simulator.
  std::string path;
  // The serial number string descriptor; may be empty.
  std::string serialNumber;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t busNumber = 0;
  uint8_t deviceAddress = 0;
  // True for an adapter that enumerates with the firmware-update product id.
  bool updateMode = false;
  // A simulated adapter only: the unit id its configuration gives it (in place of a
  // "UnitID%03d" setting), 0 included; none when it names none.
  std::optional<uint8_t> simulatedUnitId;
};

enum class EndpointType : uint8_t { Control, Bulk, Interrupt };

enum class TransferStatus : uint8_t {
  Completed,  // the data stage ran; actualLength tells how much
  TimedOut,   // timeoutMs ran out; actualLength tells what had moved
  Cancelled,  // Cancel or AbortPipe ended it
  Stall,      // the endpoint answered with a stall (halt)
  NoDevice,   // the adapter is gone
  Error,      // any other failure
};

// One asynchronous request. The caller owns the object and its buffer and keeps both alive
// until onComplete has run. The transport sets status and actualLength and then calls
// onComplete exactly once, from a thread of its own, or (the simulated adapter, for a
// request it can answer at once) on the submitting thread before Submit returns; so a caller
// must not hold a lock across Submit that its onComplete takes. onComplete must not block for
// long and must not call Submit, Cancel or AbortPipe of the same device.
struct Transfer {
  EndpointType type = EndpointType::Bulk;
  // Endpoint address with its direction bit; kEndpointControl for control requests, whose
  // direction is bit 7 of setup[0].
  uint8_t endpoint = 0;
  // Control requests only: bmRequestType, bRequest, wValue, wIndex, wLength (little-endian,
  // as on the wire). wLength equals Length().
  uint8_t setup[8] = {};
  // The data stage: the bytes sent to the device, or the room for those that come back. Only
  // the one of the request's direction is used; the other stays empty.
  std::span<const uint8_t> out;
  std::span<uint8_t> in;
  // The transport ends the request with TimedOut after this long; 0 = no limit.
  unsigned timeoutMs = 0;
  std::function<void(Transfer&)> onComplete;

  // Results, valid inside and after onComplete.
  TransferStatus status = TransferStatus::Error;
  std::size_t actualLength = 0;

  // For the transport's own bookkeeping.
  void* transportData = nullptr;

  // The direction of the data stage: the endpoint's, or bit 7 of bmRequestType for a
  // control request.
  bool ToDevice() const {
    return ((type == EndpointType::Control ? setup[0] : endpoint) & kEndpointDirectionIn) == 0;
  }
  std::size_t Length() const { return ToDevice() ? out.size() : in.size(); }
  // A buffer that serves whichever direction the request has (set type, endpoint and setup
  // first): read from for a request to the device, filled by one from it.
  void SetDataStage(std::span<uint8_t> data) {
    out = ToDevice() ? data : std::span<uint8_t>();
    in = ToDevice() ? std::span<uint8_t>() : data;
  }
};

// An opened adapter. Destroying it cancels every request still pending and returns only
// after their completions have run.
class Device {
 public:
  virtual ~Device() = default;
  virtual const DeviceInfo& Info() const = 0;

  // Starts a request. True when it is pending (onComplete will follow); false when it was
  // not accepted, in which case onComplete is never called.
  virtual bool Submit(Transfer* transfer) = 0;
  // Asks for a pending request to end early. The request still ends through onComplete,
  // with Cancelled, or with its real outcome if it was already finishing. Harmless on a
  // request whose onComplete is running or has run, as long as the object still exists.
  virtual void Cancel(Transfer* transfer) = 0;
  // Cancels every pending request of one endpoint (the completions follow as for Cancel).
  virtual void AbortPipe(uint8_t endpoint) = 0;
  // Clears a halt (stall) of an endpoint and resets its data toggle.
  virtual bool ClearHalt(uint8_t endpoint) = 0;
  // Resets the adapter's USB port (the firmware-update bus reset).
  virtual bool ResetPort() = 0;
  // SCSI pass-through with data in: up to data.size() bytes, *length tells how many came.
  // Transports that cannot carry it return false and set *reason.
  virtual bool ScsiPassThroughDataIn(std::span<const uint8_t> cdb, std::span<uint8_t> data,
                                     std::size_t* length, std::string* reason) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Short name for messages: "libusb", "simulator".
  virtual const char* Name() const = 0;
  // The present adapters, in a stable order, in normal mode or in firmware-update mode.
  virtual std::vector<DeviceInfo> Enumerate(bool updateMode) = 0;
  // Opens an adapter found by Enumerate; null when it cannot be opened (gone, or held by
  // another process).
  virtual std::unique_ptr<Device> Open(const DeviceInfo& info) = 0;
};

}  // namespace chipwright::transport::usb
