// SPDX-License-Identifier: MIT
// The simulator's configuration text: any text is parsed or refused with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/chips/SimConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto config = sim::ParseSimConfig(text, &error);
  if (!config && error.empty()) std::abort();
  return 0;
}
