// SPDX-License-Identifier: MIT
#include "python/Errors.h"

#include <pybind11/eval.h>

namespace chipwright::python {

namespace {

// The hierarchy, written in Python so that the classes are ordinary ones: picklable,
// subclassable, with their attributes in their repr.
constexpr const char* kErrorClasses = R"py(
class Error(Exception):
    """A failure of a chipwright call: message, and the result code (0: no adapter failed)."""
    def __init__(self, message, code=0, **details):
        super().__init__(message)
        self.message = message
        self.code = code
        for name, value in details.items():
            setattr(self, name, value)
    def __str__(self):
        return self.message if not self.code else "%s (%d)" % (self.message, self.code)

class PartError(Error, LookupError):
    """No such part, an ambiguous name, or a part that cannot be used."""

class SettingsError(Error):
    """The settings file or the device database cannot be read."""

class AdapterError(Error):
    """The adapter or the chip failed an operation; code is the result code."""

class NoChipError(AdapterError):
    """No chip answers: an empty clip, no supply, or a chip that stays busy."""

class ProtectedError(Error):
    """Block protection is on: status1 and bits name it; nothing was changed."""

class VerifyError(Error):
    """A write's verify found the chip different from what was written."""

class SimulationError(Error):
    """The simulated adapter cannot be set up as asked."""
)py";

py::object ErrorClass(const char* kind) {
  return py::module_::import("chipwright").attr(kind);
}

}  // namespace

void DefineErrors(py::module_& module) {
  py::dict scope = module.attr("__dict__");
  py::exec(kErrorClasses, scope, scope);
  for (const char* name : {"Error", "PartError", "SettingsError", "AdapterError", "NoChipError",
                           "ProtectedError", "VerifyError", "SimulationError"}) {
    module.attr(name).attr("__module__") = "chipwright";
  }
}

void Raise(const char* kind, const std::string& message, ResultCode code, const py::dict& details) {
  py::object type = ErrorClass(kind);
  py::object error = type(message, code, **details);
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

void RaiseResult(ResultCode code, const std::string& what) {
  const std::string text = what.empty() ? ResultCodeMessage(code) : what + ": " + ResultCodeMessage(code);
  Raise(code == RC_SPI_COMM_TIMEOUT || code == RC_I2C_NO_ACK ? "NoChipError" : "AdapterError", text, code);
}

}  // namespace chipwright::python
