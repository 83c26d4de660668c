// SPDX-License-Identifier: MIT
// chipwright.open(...) and the chip it gives: a part selected on an adapter unit (or its
// simulation), and the jobs of the programs on it, run through the flows with the GIL
// released. chipwright.simulate(...) sets up simulated adapters; chipwright.gang(...) runs
// one job on several units at once.
#pragma once

#include <pybind11/pybind11.h>

namespace chipwright::python {

namespace py = pybind11;

void DefineChip(py::module_& module);

}  // namespace chipwright::python
