// SPDX-License-Identifier: MIT
// The simulator as the KORTARVIK2 library sees it: a USB transport whose adapters are
// firmware models with chips on their sockets.
#pragma once

#include <memory>
#include <string>

#include "transport/UsbTransport.h"

namespace sim {

// A transport over the simulated adapters that the configuration text describes (grammar in
// sim/README.md). The adapters are made once per configuration text and live for the whole
// process, so that every transport made from the same text, and every Open, sees the same
// hardware and chip contents. Null, with *error naming the bad item, for a malformed text
// or an unusable image file.
std::unique_ptr<chipwright::transport::usb::Transport> CreateSimulatedTransport(const std::string& config,
                                                                  std::string* error);

}  // namespace sim
