// SPDX-License-Identifier: MIT
// The KOR-TARVIK2 units that have an adapter, as the adapter library sees them: plugged-in
// adapters, or the simulated ones when the process simulates.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace chipwright::python {

namespace py = pybind11;

struct AdapterUnit {
  int unit = 0;
  std::string serial;
};

std::vector<AdapterUnit> ListAdapters();

void DefineAdapters(py::module_& module);

}  // namespace chipwright::python
