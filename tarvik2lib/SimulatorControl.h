// SPDX-License-Identifier: MIT
// The simulator control request of tarvik2_sim_control, for tests and tools that reach the
// simulated adapters only through the library (another process, or dlopen).
#pragma once

#include <string>

#include "tarvik2lib/Library.h"

namespace tarvik2 {

// Hands the request to the simulator and returns its reply. "attach CONFIG" also puts the
// simulator below the library when it was not there yet and binds the units again, as at
// load, so that a test can switch the simulated hardware inside one process.
std::string HandleSimulatorControl(Library& library, const std::string& request);

}  // namespace tarvik2
