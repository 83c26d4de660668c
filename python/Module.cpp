// SPDX-License-Identifier: MIT
// import chipwright: the device database, the adapters and the jobs of the programs for
// Python scripts.
#include <pybind11/pybind11.h>

#include "platform/BuildVersion.h"
#include "python/Adapters.h"
#include "python/Chip.h"
#include "python/Errors.h"
#include "python/Parts.h"

PYBIND11_MODULE(chipwright, module) {
  namespace python = chipwright::python;
  module.doc() =
      "Serial memory chips (I2C EEPROM, SPI EEPROM, SPI NOR Flash) through the KOR-TARVIK2 "
      "and KOR-TARVIK adapters, or their simulation: the part database, the adapters and "
      "the jobs of chipwright-cli.";
  module.attr("__version__") = CHIPWRIGHT_VERSION_TEXT;
  python::DefineErrors(module);
  python::DefineParts(module);
  python::DefineAdapters(module);
  python::DefineChip(module);
}
