// SPDX-License-Identifier: MIT
#include "tarvik2lib/TransportChoice.h"

#include "sim/tarvik2/SimTransport.h"
#include "transport/libusb/LibusbTransport.h"
#include "transport/capture/UsbCapture.h"

namespace tarvik2 {

namespace {

class EmptyTransport : public usb::Transport {
 public:
  const char* Name() const override { return "none"; }
  std::vector<usb::DeviceInfo> Enumerate(bool) override { return {}; }
  std::unique_ptr<usb::Device> Open(const usb::DeviceInfo&) override { return nullptr; }
};

}  // namespace

std::unique_ptr<usb::Transport> CreateEmptyTransport() {
  return std::make_unique<EmptyTransport>();
}

std::unique_ptr<usb::Transport> CreateSimulatorTransport(const std::string& config,
                                                         std::string* error) {
  return sim::CreateSimulatedTransport(config, error);
}

std::unique_ptr<usb::Transport> CreateLibraryTransport(const platform::Tarvik2Settings& settings,
                                                       std::string* error) {
  // With a capture file set, every transfer of either transport is recorded there.
  if (!settings.simulate.empty())
    return usb::AddCapture(CreateSimulatorTransport(settings.simulate, error), settings.capture,
                           settings.captureLimit.value_or(usb::kDefaultCaptureLimit));
  usb::LibusbTransport::Ids ids;
  ids.vendorId = settings.vendorId;
  ids.productId = settings.productId;
  ids.updateProductId = settings.updateProductId;
  return usb::AddCapture(usb::LibusbTransport::Create(ids, error), settings.capture,
                         settings.captureLimit.value_or(usb::kDefaultCaptureLimit));
}

}  // namespace tarvik2
