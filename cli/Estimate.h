// SPDX-License-Identifier: MIT
// What a job will cost before it starts: its time at the chosen clock by the realistic timing
// model of the simulated adapter (the bus time of every byte it moves, the chip's program and
// erase times), and the fastest clock the adapter allows for the part's bus.
#pragma once

#include <cstdint>

#include "flows/Jobs.h"

namespace cli {

// Seconds the job takes at clockKhz on the state's part, adapter and bus mode.
double EstimateJobSeconds(const chipwright::JobRequest& request, const chipwright::ProgramState& state,
                          uint32_t clockKhz);

// The fastest bus clock in kHz the state's adapter model allows for the part's interface.
uint32_t FastestClockKhz(const chipwright::ProgramState& state);

}  // namespace cli
