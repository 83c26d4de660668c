// SPDX-License-Identifier: MIT
// The device database loader: any profile text loads; every part it accepts points at sets
// that exist and has a positive size and page size, and selecting any part of it gives the
// part or a reason, never both and never neither.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/DeviceDatabase.h"
#include "model/ProgramState.h"
#include "platform/ProfileFile.h"

using namespace chipwright;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ProgramState state;
  state.m_deviceDatabase.LoadFrom(platform::ProfileFile::FromText(text));
  const DeviceDatabase& db = state.m_deviceDatabase;
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = -1; m <= db.ManufacturerCount(interface); ++m) {
      db.ManufacturerName(interface, m);
      for (int p = -1; p <= db.PartCount(interface, m); ++p) {
        db.PartName(interface, m, p);
        const MemoryDevice* part = db.Part(interface, m, p);
        const bool refused = db.RejectionReason(interface, m, p) != nullptr;
        if (part && refused) std::abort();
        if (part && (part->memorySize <= 0 || part->pageSize <= 0 || part->name.empty())) std::abort();
        if (part && interface == kInterfaceSpi && !db.InstructionSet(part->instSetIndex)) std::abort();
        std::string reason;
        const bool selected = SelectDatabasePart(state, interface, m, p, &reason);
        if (selected != (part != nullptr)) std::abort();
        if (!selected && reason.empty()) std::abort();
      }
    }
  }
  return 0;
}
