// SPDX-License-Identifier: MIT
// Inspection and control of the simulated adapters, for tests and tools: find an adapter by
// serial number, read and write its chip, read the counters of what the host could observe,
// switch faults, pull the adapter off the bus, attach a new configuration.
//
// HandleControlRequest is the same interface as text, so that a test in another process (or
// one that only has the library through dlopen) can drive it; the KORTARVIK2 library exports
// it as one extra C function. Requests and replies are described in sim/README.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/tarvik2/Adapter.h"

namespace sim {

// The adapter of that serial number in any set (the active set is searched first);
// null when there is none.
std::shared_ptr<Adapter> FindAdapter(const std::string& serial);
// Serial numbers in the active set.
std::vector<std::string> AdapterSerials();
// Unplugs every adapter of the active set (saving their images) and plugs in the adapters
// of a new configuration text instead; every transport of that set sees the new adapters. With
// no set yet, the text becomes the first set. False with *error naming the bad item.
bool AttachConfiguration(const std::string& config, std::string* error);

// One request in text form; the reply starts with "ok" or "error:".
std::string HandleControlRequest(const std::string& request);

}  // namespace sim
