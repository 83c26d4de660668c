// SPDX-License-Identifier: MIT
#include "transport/libusb/LibusbTransport.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <set>
#include <unordered_map>

#include <libusb-1.0/libusb.h>

namespace chipwright::transport::usb {

namespace {

constexpr int kInterfaceNumber = 0;
constexpr int kMaxPortDepth = 8;

TransferStatus StatusOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return TransferStatus::Completed;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return TransferStatus::TimedOut;
    case LIBUSB_TRANSFER_CANCELLED:
      return TransferStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL:
      return TransferStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return TransferStatus::NoDevice;
    default:
      return TransferStatus::Error;
  }
}

struct Location {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  std::string path;
};

Location LocationOf(libusb_device* device) {
  Location location;
  location.bus = libusb_get_bus_number(device);
  uint8_t ports[kMaxPortDepth];
  int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
  location.path = "usb:" + std::to_string(location.bus);
  for (int i = 0; i < depth; ++i) {
    location.ports.push_back(ports[i]);
    location.path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  }
  return location;
}

std::string SerialCacheKey(const std::string& path, uint8_t address) {
  return path + "@" + std::to_string(address);
}

}  // namespace

// One claimed libusb handle of an adapter, shared by every Device of it in this process.
struct LibusbTransport::SharedHandle {
  libusb_device_handle* handle = nullptr;
  uint8_t address = 0;
  ~SharedHandle() {
    libusb_release_interface(handle, kInterfaceNumber);
    libusb_close(handle);
  }
};

namespace {

class LibusbDevice;

// What a submitted libusb transfer carries back to its completion.
struct InFlight {
  LibusbDevice* device = nullptr;
  Transfer* transfer = nullptr;
  libusb_transfer* usbTransfer = nullptr;
  // What libusb moves: for a control request the setup packet followed by the data stage, as
  // libusb wants them; for a bulk or interrupt OUT a copy of the bytes sent, since libusb
  // takes a buffer it could write to. An IN request fills the caller's buffer directly.
  std::vector<uint8_t> buffer;
};

class LibusbDevice : public Device {
 public:
  LibusbDevice(DeviceInfo info, std::shared_ptr<LibusbTransport::SharedHandle> handle)
      : m_info(std::move(info)), m_handle(std::move(handle)) {}

  ~LibusbDevice() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& entry : m_pending) libusb_cancel_transfer(entry.second->usbTransfer);
    m_idle.wait(lock, [this] { return m_active == 0; });
  }

  const DeviceInfo& Info() const override { return m_info; }

  bool Submit(Transfer* transfer) override {
    if (!transfer) return false;
    const std::size_t length = transfer->Length();
    const bool toDevice = transfer->ToDevice();
    auto inFlight = std::make_unique<InFlight>();
    inFlight->device = this;
    inFlight->transfer = transfer;
    inFlight->usbTransfer = libusb_alloc_transfer(0);
    if (!inFlight->usbTransfer) return false;
    libusb_transfer* usb = inFlight->usbTransfer;
    libusb_device_handle* handle = m_handle->handle;
    unsigned timeout = transfer->timeoutMs;

    switch (transfer->type) {
      case EndpointType::Control: {
        if (length > 0xFFFF) {
          libusb_free_transfer(usb);
          return false;
        }
        inFlight->buffer.assign(LIBUSB_CONTROL_SETUP_SIZE + length, 0);
        std::memcpy(inFlight->buffer.data(), transfer->setup, LIBUSB_CONTROL_SETUP_SIZE);
        // wLength always tells the length of the data stage.
        inFlight->buffer[6] = static_cast<uint8_t>(length);
        inFlight->buffer[7] = static_cast<uint8_t>(length >> 8);
        if (toDevice && length > 0)
          std::memcpy(inFlight->buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, transfer->out.data(),
                      length);
        libusb_fill_control_transfer(usb, handle, inFlight->buffer.data(), &Completed,
                                     inFlight.get(), timeout);
        break;
      }
      case EndpointType::Bulk:
      case EndpointType::Interrupt: {
        uint8_t* data = transfer->in.data();
        if (toDevice) {
          inFlight->buffer.assign(transfer->out.begin(), transfer->out.end());
          data = inFlight->buffer.data();
        }
        if (transfer->type == EndpointType::Bulk)
          libusb_fill_bulk_transfer(usb, handle, transfer->endpoint, data,
                                    static_cast<int>(length), &Completed, inFlight.get(), timeout);
        else
          libusb_fill_interrupt_transfer(usb, handle, transfer->endpoint, data,
                                         static_cast<int>(length), &Completed, inFlight.get(),
                                         timeout);
        break;
      }
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // Submitted under the lock, so that a completion cannot look for it before it is listed.
    if (libusb_submit_transfer(usb) != 0) {
      libusb_free_transfer(usb);
      return false;
    }
    ++m_active;
    m_pending.emplace(transfer, inFlight.release());
    return true;
  }

  void Cancel(Transfer* transfer) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pending.find(transfer);
    if (it != m_pending.end()) libusb_cancel_transfer(it->second->usbTransfer);
  }

  void AbortPipe(uint8_t endpoint) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_pending) {
      if (entry.first->endpoint == endpoint) libusb_cancel_transfer(entry.second->usbTransfer);
    }
  }

  bool ClearHalt(uint8_t endpoint) override {
    if (endpoint == kEndpointControl) return true;
    return libusb_clear_halt(m_handle->handle, endpoint) == 0;
  }

  bool ResetPort() override { return libusb_reset_device(m_handle->handle) == 0; }

  bool ScsiPassThroughDataIn(std::span<const uint8_t>, std::span<uint8_t>, std::size_t* length,
                             std::string* reason) override {
    if (length) *length = 0;
    if (reason) *reason = "a USB adapter driven through libusb has no SCSI pass-through";
    return false;
  }

 private:
  static void LIBUSB_CALL Completed(libusb_transfer* usb) {
    auto* inFlight = static_cast<InFlight*>(usb->user_data);
    inFlight->device->Finish(inFlight);
  }

  void Finish(InFlight* inFlight) {
    libusb_transfer* usb = inFlight->usbTransfer;
    Transfer* transfer = inFlight->transfer;
    transfer->status = StatusOf(usb->status);
    std::size_t actual = usb->actual_length > 0 ? static_cast<std::size_t>(usb->actual_length) : 0;
    if (actual > transfer->Length()) actual = transfer->Length();
    transfer->actualLength = actual;
    if (transfer->type == EndpointType::Control && !transfer->ToDevice() && actual > 0)
      std::memcpy(transfer->in.data(), libusb_control_transfer_get_data(usb), actual);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pending.erase(transfer);
    }
    libusb_free_transfer(usb);
    delete inFlight;
    transfer->onComplete(*transfer);
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_active;
    m_idle.notify_all();
  }

  DeviceInfo m_info;
  std::shared_ptr<LibusbTransport::SharedHandle> m_handle;
  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::unordered_map<Transfer*, InFlight*> m_pending;
  int m_active = 0;
};

}  // namespace

std::unique_ptr<LibusbTransport> LibusbTransport::Create(const Ids& ids, std::string* error) {
  libusb_context* context = nullptr;
  int result = libusb_init(&context);
  if (result != 0) {
    if (error) *error = std::string("libusb cannot start: ") + libusb_strerror(result);
    return nullptr;
  }
  return std::unique_ptr<LibusbTransport>(new LibusbTransport(context, ids));
}

LibusbTransport::LibusbTransport(libusb_context* context, const Ids& ids)
    : m_context(context), m_ids(ids) {
  m_eventThread = std::thread([this] { RunEvents(); });
}

LibusbTransport::~LibusbTransport() {
  m_stopEvents = true;
  libusb_interrupt_event_handler(m_context);
  m_eventThread.join();
  libusb_exit(m_context);
}

void LibusbTransport::RunEvents() {
  while (!m_stopEvents) {
    timeval limit{0, 250000};
    libusb_handle_events_timeout(m_context, &limit);
  }
}

std::vector<DeviceInfo> LibusbTransport::Enumerate(bool updateMode) {
  uint16_t productId = updateMode ? m_ids.updateProductId : m_ids.productId;
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(m_context, &list);
  if (count < 0) return {};

  struct Found {
    Location location;
    DeviceInfo info;
  };
  std::vector<Found> found;
  std::set<std::string> seen;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
    if (descriptor.idVendor != m_ids.vendorId || descriptor.idProduct != productId) continue;

    Found entry;
    entry.location = LocationOf(device);
    DeviceInfo& info = entry.info;
    info.path = entry.location.path;
    info.vendorId = descriptor.idVendor;
    info.productId = descriptor.idProduct;
    info.busNumber = entry.location.bus;
    info.deviceAddress = libusb_get_device_address(device);
    info.updateMode = updateMode;

    std::string key = SerialCacheKey(info.path, info.deviceAddress);
    seen.insert(key);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto cached = m_serials.find(key);
      if (cached != m_serials.end()) info.serialNumber = cached->second;
    }
    if (info.serialNumber.empty() && descriptor.iSerialNumber != 0) {
      // Reading the string needs the device opened, but not its interface claimed.
      libusb_device_handle* handle = nullptr;
      if (libusb_open(device, &handle) == 0) {
        unsigned char text[256];
        int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                        sizeof text);
        libusb_close(handle);
        if (length > 0) {
          info.serialNumber.assign(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
          std::lock_guard<std::mutex> lock(m_mutex);
          m_serials[key] = info.serialNumber;
        }
      }
    }
    found.push_back(std::move(entry));
  }
  libusb_free_device_list(list, 1);

  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!updateMode) {
      for (auto it = m_serials.begin(); it != m_serials.end();) {
        it = seen.count(it->first) ? std::next(it) : m_serials.erase(it);
      }
    }
  }

  // The system's own order is not stable across calls; the place on the bus is.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.location.bus != b.location.bus) return a.location.bus < b.location.bus;
    return a.location.ports < b.location.ports;
  });
  std::vector<DeviceInfo> adapters;
  adapters.reserve(found.size());
  for (Found& entry : found) adapters.push_back(std::move(entry.info));
  return adapters;
}

std::unique_ptr<Device> LibusbTransport::Open(const DeviceInfo& info) {
  uint16_t productId = info.updateMode ? m_ids.updateProductId : m_ids.productId;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string handleKey = (info.updateMode ? "update " : "normal ") + info.path;
  auto existing = m_openHandles.find(handleKey);
  if (existing != m_openHandles.end()) {
    if (std::shared_ptr<SharedHandle> shared = existing->second.lock()) {
      if (shared->address == info.deviceAddress)
        return std::make_unique<LibusbDevice>(info, std::move(shared));
    }
  }

  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(m_context, &list);
  if (count < 0) return nullptr;
  libusb_device* match = nullptr;
  for (ssize_t i = 0; i < count && !match; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
    if (descriptor.idVendor != m_ids.vendorId || descriptor.idProduct != productId) continue;
    if (LocationOf(list[i]).path == info.path &&
        libusb_get_device_address(list[i]) == info.deviceAddress)
      match = list[i];
  }
  libusb_device_handle* handle = nullptr;
  int opened = match ? libusb_open(match, &handle) : LIBUSB_ERROR_NO_DEVICE;
  libusb_free_device_list(list, 1);
  if (opened != 0) return nullptr;

  if (libusb_claim_interface(handle, kInterfaceNumber) != 0) {
    // Claimed by another process (or the adapter went away meanwhile).
    libusb_close(handle);
    return nullptr;
  }
  auto shared = std::make_shared<SharedHandle>();
  shared->handle = handle;
  shared->address = info.deviceAddress;
  m_openHandles[handleKey] = shared;
  for (auto it = m_openHandles.begin(); it != m_openHandles.end();) {
    it = it->second.expired() ? m_openHandles.erase(it) : std::next(it);
  }
  return std::make_unique<LibusbDevice>(info, std::move(shared));
}

}  // namespace chipwright::transport::usb
