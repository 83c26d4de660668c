// SPDX-License-Identifier: MIT
// A transport that records every USB transfer of the transport it wraps into a pcap file in
// the Linux usbmon layout, so that a session with an adapter (real or simulated) can be read
// in Wireshark. It changes nothing for the layers above: the wrapped transport's results,
// time-outs and completions reach the caller as they would without it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "transport/capture/PcapWriter.h"
#include "transport/UsbTransport.h"

namespace chipwright::transport::usb {

// Maps the outcome of a transfer to the status usbmon shows on its completion record.
int32_t UsbmonStatusOf(TransferStatus status);

class CaptureTransport : public Transport {
 public:
  CaptureTransport(std::unique_ptr<Transport> inner, std::shared_ptr<PcapWriter> writer);
  ~CaptureTransport() override;

  const char* Name() const override;
  std::vector<DeviceInfo> Enumerate(bool updateMode) override;
  std::unique_ptr<Device> Open(const DeviceInfo& info) override;

 private:
  struct BusAddress {
    uint16_t bus = 0;
    uint8_t device = 0;
    // The bus the adapter reported (or the default one), before overflow moved it on.
    uint16_t firstBus = 0;
  };
  BusAddress AddressFor(const DeviceInfo& info);

  std::unique_ptr<Transport> inner_;
  std::shared_ptr<PcapWriter> writer_;
  std::mutex addressMutex_;
  // Adapters that report no device address (the simulated ones) get a made-up one, handed
  // out in the order the adapters are first seen, so that one configuration always gives the
  // same numbers.
  std::map<std::pair<bool, std::string>, BusAddress> assignedAddresses_;
};

// Wraps transport in a capture to path. An empty path returns transport as it is. When the
// file cannot be created, one message goes to stderr and transport is returned as it is.
// Captures to the same path in one process share the file: the later one appends. The file
// grows to at most sizeLimit bytes (the limit of the first capture of a shared file holds).
std::unique_ptr<Transport> AddCapture(std::unique_ptr<Transport> transport,
                                      const std::string& path,
                                      uint64_t sizeLimit = kDefaultCaptureLimit);

}  // namespace chipwright::transport::usb
