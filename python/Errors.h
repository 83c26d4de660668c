// SPDX-License-Identifier: MIT
// The module's exceptions: chipwright.Error and its subclasses, each carrying the result
// code (0 where no adapter failed) and the message.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "model/ResultCode.h"

namespace chipwright::python {

namespace py = pybind11;

// The classes, made in the module's namespace.
void DefineErrors(py::module_& module);

// Raises chipwright.<kind>(message, code, **details) as a C++ exception that pybind11 hands
// on to Python. kind is one of the class names of DefineErrors.
[[noreturn]] void Raise(const char* kind, const std::string& message, ResultCode code = RC_SUCCESS,
                        const py::dict& details = py::dict());

// The exception of a failed adapter operation: NoChipError for a chip that does not answer,
// else AdapterError, with the code's text.
[[noreturn]] void RaiseResult(ResultCode code, const std::string& what);

}  // namespace chipwright::python
