// SPDX-License-Identifier: MIT
#include "cli/Estimate.h"

#include <algorithm>

#include "sim/chips/ChipCatalogue.h"
#include "sim/tarvik2/BusTiming.h"

namespace cli {

using namespace chipwright;

namespace {

// The chip's facts where the simulator knows the part; otherwise those of a generic chip.
const sim::ChipFacts& FactsFor(const std::string& name) {
  static const sim::ChipFacts generic;
  const sim::ChipFacts* known = sim::FindCataloguePart(name);
  return known ? *known : generic;
}

// Seconds of the chip's erase as the request runs it: the chip-erase time, or each unit's.
double EraseSeconds(const JobRequest& request, const sim::ChipFacts& facts, uint32_t partBytes) {
  if (!Erases(request)) return 0;
  uint64_t bytes = 0;
  for (const SectorRange& range : ErasedRanges(request)) bytes += uint64_t{range.end} - range.start + 1;
  // The chip erase where it runs (no sector ranges), else the units of the erase's size.
  const sim::EraseCommand* best = nullptr;
  for (const sim::EraseCommand& erase : facts.erases) {
    if (!request.erase.sectors && erase.size == 0) return static_cast<double>(erase.duration) / 1e6;
    if (erase.size != 0 && (!best || erase.size > best->size)) best = &erase;
  }
  if (!best) return 0;
  const uint64_t units = (std::min<uint64_t>(bytes, partBytes) + best->size - 1) / best->size;
  return static_cast<double>(units) * static_cast<double>(best->duration) / 1e6;
}

}  // namespace

double EstimateJobSeconds(const JobRequest& request, const ProgramState& state, uint32_t clockKhz) {
  const bool spi = state.m_interface == kInterfaceSpi;
  const MemoryDevice& part = spi ? state.m_currentSpiDevice : state.m_currentI2cDevice;
  const sim::ChipFacts& facts = FactsFor(part.name);
  const double length = request.length;
  // Bytes the chip sends: the read, the verify, a second read, the read-back after a write.
  double readBytes = 0;
  if (request.kind == JobKind::kRead || request.kind == JobKind::kVerify || request.kind == JobKind::kBlankCheck)
    readBytes = length * (request.readTwice ? 2 : 1);
  if (request.kind == JobKind::kWrite && (request.verifyAfterWrite || request.smart)) readBytes += length;
  const double writeBytes = request.kind == JobKind::kWrite ? length : 0;
  const double pages = writeBytes / std::max<double>(part.pageSize > 0 ? part.pageSize : facts.pageSize, 1);
  const uint32_t hz = clockKhz * 1000u;
  double micros = 0;
  if (spi) {
    const int lines = state.m_adapterSettings.SPI_Mode == kSpiQuad ? 4 : state.m_adapterSettings.SPI_Mode == kSpiDual ? 2 : 1;
    micros += sim::bus_timing::SpiTransferMicros(readBytes, lines, hz);
    micros += sim::bus_timing::SpiTransferMicros(writeBytes, 1, hz);
    micros += facts.byteProgramOnly ? writeBytes * static_cast<double>(facts.byteProgram)
                                    : pages * static_cast<double>(facts.pageProgram);
  } else {
    // Nine clocks a byte (eight bits and the acknowledge), and each page's write cycle.
    micros += (readBytes + writeBytes) * 9.0e6 / std::max<double>(hz, 1);
    if (!facts.ferroelectric) micros += pages * static_cast<double>(facts.writeCycle);
  }
  return micros / 1e6 + EraseSeconds(request, facts, static_cast<uint32_t>(part.memorySize));
}

}  // namespace cli
