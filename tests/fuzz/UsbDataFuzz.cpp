// The adapter library's reading of what comes over USB: setup records, response blocks
// against the command block they answer, and serial texts, from any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarvik2lib/AdapterProtocol.h"

using namespace tarvik2::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size >= kSetupLength) {
    uint8_t again[kSetupLength];
    EncodeSetup(DecodeSetup(data), again);
    for (std::size_t i = 0; i < kSetupLength; ++i) {
      if (again[i] != data[i]) std::abort();
    }
  }
  // Exact-size copies, so that a read past either end is seen.
  const std::size_t half = size / 2;
  const std::vector<uint8_t> command(data, data + half);
  const std::vector<uint8_t> response(data + half, data + size);
  ResponseAnswersOtherCommand(command.data(), command.size(), response.data(), response.size());
  const std::string serial = DecodeSerialText(data, size);
  if (serial.size() > kSerialTextMaxChars) std::abort();
  if (SerialSuffix(serial).size() > kSerialSuffixLength) std::abort();
  SerialSuffixValue(serial);
  return 0;
}
