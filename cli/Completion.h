// SPDX-License-Identifier: MIT
// The bash and zsh completion of chipwright-cli, made from the option tables of its commands,
// so that it offers exactly the options each command takes.
#pragma once

#include <string>

namespace cli {

std::string BashCompletion();
std::string ZshCompletion();

}  // namespace cli
