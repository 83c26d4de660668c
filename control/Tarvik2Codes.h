// SPDX-License-Identifier: MIT
// How the values the KORTARVIK2 library returns, the statuses the adapter puts into its
// responses and the error word of its interrupt reports become result codes. Library
// values and adapter statuses share one table.
#pragma once

#include <cstdint>

#include "model/ResultCode.h"

namespace chipwright {

// A library value (-8 … 0) or an adapter status (1 … 246); anything else is RC_UNDEFINED.
ResultCode MapTarvik2Code(int32_t value);

// The error word of an interrupt report (bytes 12-13). 0 is success; a word that carries
// none of the bits the adapter defines is RC_UNDEFINED, so that it cannot pass for success.
ResultCode MapErrorWord(uint16_t word);

}  // namespace chipwright
