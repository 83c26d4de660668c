// SPDX-License-Identifier: MIT
// The SFDP decoder: any bytes decode without reading past them (a copy of exactly the bytes
// on the heap, so that the sanitizers see a read past the end); what it decodes stays inside
// what the bytes can hold; the summary, the comparison with a part and a part built from the
// table never fail on it; and a built part is one the program can drive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/Sfdp.h"

using namespace chipwright;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const SfdpInfo info = ParseSfdp(bytes.data(), bytes.size());
  if (!info.signature && (info.basic || !info.headers.empty())) std::abort();
  if (info.headers.size() > 256) std::abort();
  if (info.basic) {
    if (info.basic->dwords < 9 || 4ull * info.basic->dwords > size) std::abort();
    if (info.basic->pageSize && (*info.basic->pageSize == 0 || *info.basic->pageSize > 32768))
      std::abort();
  }
  const uint32_t toRead = SfdpBytesToRead(bytes.data(), bytes.size());
  if (toRead > kSfdpMaxBytes) std::abort();
  const std::string summary = SfdpSummary(info);
  if (summary.empty()) std::abort();

  MemoryDevice device;
  device.name = "fuzzed";
  device.memorySize = 16 * 1024 * 1024;
  device.pageSize = 256;
  device.addressType = 5;
  SpiInstructionSet instructions;
  instructions.read = 0x13;
  instructions.write = 0x12;
  SpiEraseSet erase;
  erase.serSizeKb = 4;
  erase.serOpcode = 0x21;
  erase.ber2SizeKb = 64;
  erase.ber2Opcode = 0xDC;
  SpiDualQuadSet quad;
  quad.dor = 0x3C;
  quad.qor = 0x6B;
  CompareSfdpWithPart(info, {&device, &instructions, &erase, &quad});

  CustomSpiPart part;
  std::string why;
  if (BuildPartFromSfdp(info, "fuzzed", &part, &why)) {
    const int32_t size = part.device.memorySize;
    if (size < 1024 || (size & (size - 1)) != 0) std::abort();
    if (part.device.pageSize < 1 || part.device.pageSize > size) std::abort();
    if (part.device.addressType != 3 && (part.device.addressType < 5 || part.device.addressType > 7))
      std::abort();
    if ((part.device.addressType == 3) != (size <= 16 * 1024 * 1024)) std::abort();
  } else if (why.empty()) {
    std::abort();
  }
  return 0;
}
