// SPDX-License-Identifier: MIT
// Real KOR-TARVIK2 adapters over libusb-1.0.
//
// Adapters are found by vendor id and product id (one product id for normal mode, one for the
// firmware-update mode) and named "usb:BUS-PORT.PORT…" after their place on the bus. Every
// request is an asynchronous libusb transfer with its own time-out; one event thread per
// transport runs the completions. Opening an adapter claims its interface 0; several opens
// of one adapter inside the process share one libusb handle, as the library opens a unit's
// adapter once per unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/UsbTransport.h"

struct libusb_context;

namespace chipwright::transport::usb {

class LibusbTransport : public Transport {
 public:
  struct Ids {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t updateProductId = 0;
  };

  // Null with *error when libusb cannot start (no USB support on this system).
  static std::unique_ptr<LibusbTransport> Create(const Ids& ids, std::string* error);
  // Every adapter opened through the transport must have been closed.
  ~LibusbTransport() override;

  const char* Name() const override { return "libusb"; }
  std::vector<DeviceInfo> Enumerate(bool updateMode) override;
  std::unique_ptr<Device> Open(const DeviceInfo& info) override;

  struct SharedHandle;

 private:
  LibusbTransport(libusb_context* context, const Ids& ids);
  void RunEvents();

  libusb_context* m_context;
  Ids m_ids;
  std::atomic<bool> m_stopEvents{false};
  std::thread m_eventThread;

  std::mutex m_mutex;
  // Serial numbers already read, by path and bus address (a new address is a new plug-in).
  std::map<std::string, std::string> m_serials;
  std::map<std::string, std::weak_ptr<SharedHandle>> m_openHandles;
};

}  // namespace chipwright::transport::usb
