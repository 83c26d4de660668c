// SPDX-License-Identifier: MIT
// What a job will cost before it starts: its time at the chosen clock by the realistic timing
// model of the simulated adapter (the bus time of every byte it moves, the chip's program and
// erase times).
#pragma once

#include <cstdint>

#include "flows/Jobs.h"

namespace cli {

// Seconds the job takes at clockKhz on the state's part, adapter and bus mode.
double EstimateJobSeconds(const chipwright::JobRequest& request, const chipwright::ProgramState& state,
                          uint32_t clockKhz);

}  // namespace cli
