// SPDX-License-Identifier: MIT
// Which transport the library talks through: the simulator when a simulator configuration
// is set, real adapters over libusb otherwise.
#pragma once

#include <memory>
#include <string>

#include "platform/UserSettings.h"
#include "transport/UsbTransport.h"

namespace tarvik2 {

namespace usb = chipwright::transport::usb;

// The transport for these settings. Null with *error when it cannot be made (a malformed
// simulator configuration, libusb that cannot start).
std::unique_ptr<usb::Transport> CreateLibraryTransport(const platform::Tarvik2Settings& settings,
                                                       std::string* error);

// The simulator with this configuration; null with *error on a malformed configuration.
std::unique_ptr<usb::Transport> CreateSimulatorTransport(const std::string& config,
                                                         std::string* error);

// A transport that finds no adapters; what the library runs on when no other can be made.
std::unique_ptr<usb::Transport> CreateEmptyTransport();

}  // namespace tarvik2
