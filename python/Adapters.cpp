// SPDX-License-Identifier: MIT
#include "python/Adapters.h"

#include <pybind11/stl.h>

#include <cstdio>

#include "flows/Adapters.h"

namespace chipwright::python {

std::vector<AdapterUnit> ListAdapters() {
  std::vector<AdapterUnit> units;
  for (const Tarvik2Unit& found : ListTarvik2Serials()) units.push_back({found.unit, found.serial});
  return units;
}

void DefineAdapters(py::module_& m) {
  py::class_<AdapterUnit>(m, "Adapter", "A KOR-TARVIK2 unit with an adapter plugged in.")
      .def_readonly("unit", &AdapterUnit::unit)
      .def_readonly("serial", &AdapterUnit::serial)
      .def("__repr__", [](const AdapterUnit& a) {
        char text[128];
        std::snprintf(text, sizeof text, "<chipwright.Adapter unit %d serial %s>", a.unit, a.serial.c_str());
        return std::string(text);
      });
  m.def("adapters", [] {
    py::gil_scoped_release unlocked;
    return ListAdapters();
  }, "The KOR-TARVIK2 units that have an adapter now, with their serial numbers.");
}

}  // namespace chipwright::python
