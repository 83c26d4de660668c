// SPDX-License-Identifier: MIT
#include "flows/Adapters.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tarvik2lib/include/KORTARVIK2.h"
#include "tarviklib/include/tarvikapi.h"
#include "control/Tarvik2Binding.h"
#include "platform/Language.h"
#include "wire/Tarvik2Wire.h"

namespace chipwright {

namespace {

constexpr int kUnitCount = 256;

std::string FirmwareVersion(Tarvik2Binding& library, int unit) {
  uint8_t record[wire::firmware_version::kSize] = {};
  if (library.ControlTransfer(unit, wire::kVendorFromDevice, wire::REQ_GET_VERSION_FW, 0, 0,
                              static_cast<int32_t>(sizeof record), record) != 0)
    return "";
  const uint8_t* v = record + wire::firmware_version::kVersion;
  char text[24];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  return text;
}

}  // namespace

bool Tarvik2LibraryLoaded() { return Tarvik2Binding::Default().Available(Tarvik2Function::kGetSerial); }

std::vector<Tarvik2Unit> ListTarvik2Serials() {
  Tarvik2Binding& library = Tarvik2Binding::Default();
  std::vector<Tarvik2Unit> units;
  if (!library.Available(Tarvik2Function::kGetSerial)) return units;
  for (int unit = 0; unit < kUnitCount; ++unit) {
    char serial[64] = {0};
    if (library.GetSerial(unit, static_cast<int32_t>(sizeof serial - 1), serial) != 0) continue;
    Tarvik2Unit found;
    found.unit = unit;
    found.serial.assign(serial, strnlen(serial, sizeof serial));
    units.push_back(std::move(found));
  }
  return units;
}

std::vector<Tarvik2Unit> ListTarvik2Units() {
  Tarvik2Binding& library = Tarvik2Binding::Default();
  std::vector<Tarvik2Unit> units = ListTarvik2Serials();
  for (Tarvik2Unit& found : units) {
    const int32_t lock = library.Lock(found.unit);
    switch (lock) {
      case TARVIK2_LOCK_TAKEN:
        found.mayOpen = true;
        found.firmware = FirmwareVersion(library, found.unit);
        library.Unlock(found.unit);
        break;
      case TARVIK2_LOCK_HELD:
      case TARVIK2_LOCK_IN_USE: found.heldElsewhere = true; break;
      case TARVIK2_LOCK_CANNOT_CREATE: found.problem = N_("its lock file cannot be created"); break;
      case TARVIK2_LOCK_NO_ADAPTER: found.problem = N_("it cannot be opened"); break;
      default: found.problem = std::strerror(lock); break;
    }
  }
  return units;
}

std::vector<TarvikAdapter> ListTarvikAdapters() {
  int32_t count = 0;
  int32_t nodes[9] = {0};
  std::vector<TarvikAdapter> adapters;
  if (tarvik_find_device(&count, nodes) != 0) return adapters;
  for (int32_t i = 0; i < count && i < 9; ++i) {
    TarvikAdapter found;
    found.node = nodes[i];
    int32_t result = 0;
    const TARVIK_HANDLE handle = tarvik_open_ex(nodes[i], &result);
    if (handle) {
      found.opened = true;
      uint8_t major = 0, minor = 0;
      if (tarvik_get_fw_version(handle, &major, &minor) == 0)
        found.firmware = std::to_string(major) + "." + std::to_string(minor);
      tarvik_close(handle);
    } else {
      found.openResult = result;
    }
    adapters.push_back(std::move(found));
  }
  return adapters;
}

}  // namespace chipwright
