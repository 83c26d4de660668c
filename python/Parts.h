// SPDX-License-Identifier: MIT
// Part records for Python: a part of the device database or a custom part of a settings
// file, with its fields and sets, and how it is selected into a ProgramState for a job.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "model/ProgramState.h"
#include "model/Records.h"

namespace chipwright::python {

namespace py = pybind11;

struct PartRecord {
  InterfaceKind interface = kInterfaceSpi;
  std::string manufacturer;
  MemoryDevice device;
  SpiInstructionSet instructions;
  SpiEraseSet eraseSet;
  SpiDualQuadSet dualQuad;
  SpiQuadModeSet quadMode;
  // A database part: its manufacturer and part numbers (0-based).
  int manufacturerIndex = -1;
  int partIndex = -1;
  // A custom part: its entry number in the settings file, and that file.
  int customEntry = -1;
  std::string settingsPath;

  bool Custom() const { return customEntry > 0; }
  bool Spi() const { return interface == kInterfaceSpi; }
  // The size in bytes (the database counts words).
  uint32_t SizeBytes() const {
    return static_cast<uint32_t>(static_cast<int64_t>(device.memorySize) * device.bitWidth / 8);
  }
};

// The device database of the module's place, loaded once; SettingsError when it cannot be
// read.
const DeviceDatabase& Database();

// The database parts whose manufacturer or name contains filter (letter case ignored; all
// for an empty filter), in the database's order, SPI before I2C.
std::vector<PartRecord> DatabaseParts(const std::string& filter);
// The part of that name (letter case ignored), narrowed by manufacturer; PartError when
// there is none or several.
PartRecord FindPart(const std::string& name, const std::string& manufacturer);
// The custom parts of the settings file (the user's one when empty): SPI entries, then I2C.
std::vector<PartRecord> CustomParts(const std::string& settingsPath);

// Selects the part into the state for a job (database, custom sets); PartError when the
// part cannot be used.
void SelectPart(const PartRecord& part, ProgramState& state);

void DefineParts(py::module_& module);

}  // namespace chipwright::python
