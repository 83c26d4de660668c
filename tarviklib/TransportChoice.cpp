// SPDX-License-Identifier: MIT
#include "tarviklib/TransportChoice.h"

#include <cerrno>

#include "sim/tarvik/LegacySimTransport.h"
#include "transport/capture/ScsiCapture.h"
#include "transport/sgio/SgioTransport.h"

namespace tarvik {

namespace {

class EmptyTransport : public scsi::Transport {
 public:
  const char* Name() const override { return "none"; }
  std::unique_ptr<scsi::Device> Open(int, int* osError) override {
    *osError = ENOENT;
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<scsi::Transport> CreateLibraryTransport(const platform::TarvikapiSettings& settings,
                                                        std::shared_ptr<chipwright::transport::usb::PcapWriter> capture,
                                                        std::string* error) {
  std::unique_ptr<scsi::Transport> transport;
  if (!settings.simulate.empty()) {
    transport = sim::CreateSimulatedScsiTransport(settings.simulate, error);
    if (!transport) transport = std::make_unique<EmptyTransport>();
  } else {
    transport = std::make_unique<scsi::SgioTransport>(settings.devicePattern);
  }
  return scsi::AddScsiCapture(std::move(transport), std::move(capture));
}

}  // namespace tarvik
