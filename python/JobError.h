// SPDX-License-Identifier: MIT
// The failure of a job that runs without the GIL: it cannot make a Python exception, so it
// throws this, and the boundary (a chip method, or a gang once its threads have ended) turns
// it into the chipwright exception of that kind.
#pragma once

#include <string>

#include "model/ResultCode.h"

namespace chipwright::python {

struct JobError {
  const char* kind = "Error";
  std::string message;
  ResultCode code = RC_SUCCESS;
  int status1 = -1;  // ProtectedError: status register 1
};

[[noreturn]] inline void Fail(const char* kind, std::string message, ResultCode code = RC_SUCCESS) {
  throw JobError{kind, std::move(message), code};
}

}  // namespace chipwright::python
