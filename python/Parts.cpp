// SPDX-License-Identifier: MIT
#include "python/Parts.h"

#include <pybind11/stl.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "flows/Jobs.h"
#include "flows/Operations.h"
#include "model/CustomParts.h"
#include "model/DeviceDatabase.h"
#include "platform/Language.h"
#include "platform/ProfileFile.h"
#include "python/Errors.h"
#include "python/Messages.h"
#include "python/Places.h"

namespace chipwright::python {

namespace {

PartRecord DatabaseRecord(const DeviceDatabase& db, InterfaceKind interface, int manufacturer, int part) {
  PartRecord record;
  record.interface = interface;
  record.manufacturer = db.ManufacturerName(interface, manufacturer);
  record.manufacturerIndex = manufacturer;
  record.partIndex = part;
  record.device = *db.Part(interface, manufacturer, part);
  if (interface == kInterfaceSpi) {
    // The sets as a selection copies them (SelectDatabasePart); numbers of 0 or below name none.
    if (const SpiInstructionSet* set = db.InstructionSet(record.device.instSetIndex)) record.instructions = *set;
    if (const SpiEraseSet* set = db.EraseSet(record.device.eraseSetIndex)) record.eraseSet = *set;
    if (const SpiDualQuadSet* set = db.DualQuadSet(record.device.dualQuadSetIndex)) record.dualQuad = *set;
    if (const SpiQuadModeSet* set = db.QuadModeSet(record.device.quadModeIndex)) record.quadMode = *set;
  }
  return record;
}

py::dict Opcodes(const PartRecord& p) {
  py::dict d;
  if (!p.Spi()) return d;
  const SpiInstructionSet& s = p.instructions;
  d["read"] = s.read;
  d["write"] = s.write;
  d["wrdi"] = s.wrdi;
  d["wren"] = s.wren;
  d["rdsr"] = s.rdsr;
  d["wrsr"] = s.wrsr;
  d["chip_erase"] = s.chipErase >= 0 ? py::object(py::int_(s.chipErase)) : py::object(py::none());
  return d;
}

// Erase units of the part, as the erase flow offers them: command name to unit size in
// bytes (CER: the part's size). Parts erased by writing 0xFF have none.
py::dict EraseUnits(const PartRecord& p) {
  py::dict d;
  if (!p.Spi()) return d;
  const int mask = EraseCommandMask(p.device, p.instructions, p.eraseSet);
  if (ErasesByFill(p.device, mask)) return d;
  for (int command : EraseCommandList(mask)) {
    d[EraseCommandName(command)] = command == kEraseCer ? p.SizeBytes() : EraseUnitBytes(p.eraseSet, command);
  }
  return d;
}

py::dict DualQuad(const PartRecord& p) {
  py::dict d;
  if (!p.Spi() || p.device.dualQuadSetIndex <= 0) return d;
  const SpiDualQuadSet& s = p.dualQuad;
  d["dor"] = s.dor;
  d["dpp"] = s.dpp;
  d["qor"] = s.qor;
  d["qpp"] = s.qpp;
  d["dor_dummy"] = s.dorDummy;
  d["dpp_dummy"] = s.dppDummy;
  d["qor_dummy"] = s.qorDummy;
  d["qpp_dummy"] = s.qppDummy;
  return d;
}

std::string Repr(const PartRecord& p) {
  char text[256];
  std::snprintf(text, sizeof text, "<chipwright.Part %s %s%s %s %s, %u bytes, page %d>",
                InterfaceName(p.interface), p.Custom() ? "custom " : "", p.manufacturer.c_str(),
                p.device.name.c_str(), p.Spi() ? DeviceTypeName(p.device.deviceType) : "EEPROM",
                p.SizeBytes(), p.device.pageSize);
  return text;
}

bool LoadSettingsFile(const std::string& path, platform::ProfileFile* file, bool mustExist) {
  int errorNumber = 0;
  if (file->Load(path, &errorNumber)) return true;
  if (!mustExist && errorNumber == ENOENT) return false;
  ModuleTexts texts;
  Raise("SettingsError", platform::Tr("cannot read the settings file '%1': %2", {path, std::strerror(errorNumber)}),
        RC_SUCCESS, py::dict(py::arg("path") = path));
}

}  // namespace

const DeviceDatabase& Database() {
  static std::once_flag loaded;
  static DeviceDatabase database;
  static std::string path;
  std::call_once(loaded, [] {
    path = ModuleFiles().deviceDatabase;
    database.Load(path);
  });
  if (database.ManufacturerCount(kInterfaceSpi) == 0 && database.ManufacturerCount(kInterfaceI2c) == 0) {
    ModuleTexts texts;
    Raise("SettingsError", platform::Tr("cannot read the device database '%1'", {path}), RC_SUCCESS,
          py::dict(py::arg("path") = path));
  }
  return database;
}

std::vector<PartRecord> DatabaseParts(const std::string& filter) {
  const DeviceDatabase& db = Database();
  const std::string wanted = Lowercase(filter);
  std::vector<PartRecord> parts;
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < db.ManufacturerCount(interface); ++m) {
      const bool makerMatches = Lowercase(db.ManufacturerName(interface, m)).find(wanted) != std::string::npos;
      for (int p = 0; p < db.PartCount(interface, m); ++p) {
        // A refused part has no record to give.
        if (!db.Part(interface, m, p)) continue;
        if (makerMatches || Lowercase(db.PartName(interface, m, p)).find(wanted) != std::string::npos)
          parts.push_back(DatabaseRecord(db, interface, m, p));
      }
    }
  }
  return parts;
}

PartRecord FindPart(const std::string& name, const std::string& manufacturer) {
  const DeviceDatabase& db = Database();
  const std::vector<PartPlace> found = FindParts(db, name, manufacturer);
  const py::dict details(py::arg("name") = name);
  ModuleTexts texts;
  if (found.empty()) {
    Raise("PartError",
          !manufacturer.empty() && !FindParts(db, name, "").empty()
              ? platform::Tr("manufacturer '%1' has no part '%2'", {manufacturer, name})
              : platform::Tr("unknown part '%1'%2", {name, ""}),
          RC_SUCCESS, details);
  }
  if (found.size() > 1) {
    std::string makers;
    for (const PartPlace& f : found) {
      makers += (makers.empty() ? "" : ", ") + std::string(InterfaceName(f.interface)) + " " +
                db.ManufacturerName(f.interface, f.manufacturer);
    }
    Raise("PartError", platform::Tr("part name '%1' is ambiguous (%2); give manufacturer=", {name, makers}),
          RC_SUCCESS, details);
  }
  const PartPlace& place = found.front();
  if (const std::string* reason = db.RejectionReason(place.interface, place.manufacturer, place.part))
    Raise("PartError", *reason, RC_SUCCESS, details);
  return DatabaseRecord(db, place.interface, place.manufacturer, place.part);
}

std::vector<PartRecord> CustomParts(const std::string& settingsPath) {
  const std::string path = SettingsPath(settingsPath);
  platform::ProfileFile file;
  std::vector<PartRecord> parts;
  if (!LoadSettingsFile(path, &file, !settingsPath.empty())) return parts;
  for (int entry = 1;; ++entry) {
    CustomSpiPart spi;
    if (!ParseCustomSpiEntry(file, entry, &spi)) break;
    PartRecord record;
    record.interface = kInterfaceSpi;
    record.manufacturer = kCustomManufacturerName;
    record.device = spi.device;
    record.instructions = spi.instructions;
    record.eraseSet = spi.eraseSet;
    record.dualQuad = spi.dualQuadSet;
    record.quadMode = spi.quadModeSet;
    record.customEntry = entry;
    record.settingsPath = path;
    parts.push_back(record);
  }
  for (int entry = 1;; ++entry) {
    PartRecord record;
    if (!ParseCustomI2cEntry(file, entry, &record.device)) break;
    record.interface = kInterfaceI2c;
    record.manufacturer = kCustomManufacturerName;
    record.customEntry = entry;
    record.settingsPath = path;
    parts.push_back(record);
  }
  return parts;
}

void SelectPart(const PartRecord& part, ProgramState& state) {
  if (!part.Custom()) {
    std::string reason;
    if (!SelectDatabasePart(state, part.interface, part.manufacturerIndex, part.partIndex, &reason))
      Raise("PartError", reason, RC_SUCCESS, py::dict(py::arg("name") = part.device.name));
    return;
  }
  // A custom part is selected as the window restores one: by its entry, read afresh.
  class Silent : public UserInterface {
   public:
    void ShowMessage(const std::string& text, const std::string&, MessageIcon) override { message = text; }
    bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
    void SetStatusText(const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    std::string message;
  } ui;
  state.m_settingsPath = part.settingsPath;
  state.m_interface = part.interface;
  state.m_manufacturerIndex = -1;
  state.m_partIndex = part.customEntry;
  RestoreSelectedPart(state, ui);
  const MemoryDevice& selected = part.Spi() ? state.m_currentSpiDevice : state.m_currentI2cDevice;
  if (state.m_interface != part.interface || selected.name != part.device.name) {
    ModuleTexts texts;
    Raise("PartError", platform::Tr("the custom part '%1' cannot be used", {part.device.name}) +
                           (ui.message.empty() ? std::string() : ": " + ui.message),
          RC_SUCCESS, py::dict(py::arg("name") = part.device.name));
  }
}

void DefineParts(py::module_& m) {
  py::class_<PartRecord>(m, "Part", "A memory part of the device database or a custom part.")
      .def_property_readonly("name", [](const PartRecord& p) { return p.device.name; })
      .def_property_readonly("manufacturer", [](const PartRecord& p) { return p.manufacturer; })
      .def_property_readonly("interface", [](const PartRecord& p) { return std::string(InterfaceName(p.interface)); })
      .def_property_readonly("type", [](const PartRecord& p) {
        return std::string(p.Spi() ? DeviceTypeName(p.device.deviceType) : "EEPROM");
      })
      .def_property_readonly("size", &PartRecord::SizeBytes)
      .def_property_readonly("page_size", [](const PartRecord& p) { return p.device.pageSize; })
      .def_property_readonly("address_type", [](const PartRecord& p) { return p.device.addressType; })
      .def_property_readonly("bit_width", [](const PartRecord& p) { return p.device.bitWidth; })
      .def_property_readonly("device_address", [](const PartRecord& p) -> py::object {
        if (p.Spi()) return py::none();
        return py::int_(p.device.deviceAddress);
      })
      .def_property_readonly("custom", &PartRecord::Custom)
      .def_property_readonly("opcodes", &Opcodes)
      .def_property_readonly("erase_units", &EraseUnits)
      .def_property_readonly("dual_quad", &DualQuad)
      .def("__repr__", &Repr);

  m.def("parts", [](const std::optional<std::string>& filter) { return DatabaseParts(filter.value_or("")); },
        py::arg("filter") = py::none(),
        "The parts of the device database whose manufacturer or name contains filter.");
  m.def("part", &FindPart, py::arg("name"), py::arg("manufacturer") = "",
        "The part of the device database of that name (letter case ignored).");
  m.def("custom_parts", [](const std::optional<std::string>& settings) { return CustomParts(settings.value_or("")); },
        py::arg("settings") = py::none(),
        "The custom parts of a settings file (default: the user's Chipwright.ini).");
}

}  // namespace chipwright::python
