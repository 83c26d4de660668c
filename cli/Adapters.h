// SPDX-License-Identifier: MIT
// The KOR-TARVIK2 units plugged in now, for the "adapters" command, with what the user may
// do with each.
#pragma once

#include <string>
#include <vector>

namespace chipwright {
class Tarvik2Binding;
}

namespace cli {

struct Tarvik2Unit {
  int unit = 0;
  std::string serial;
  std::string firmware;  // "2.1.0.7"; empty when the adapter did not tell
  bool mayOpen = false;        // this user may open it and no one holds it
  bool heldElsewhere = false;  // another process works with it now
  std::string problem;         // why it cannot be opened, when it is not held elsewhere
};

// Every unit of the library that has an adapter, in unit order. Each is locked for a moment
// to learn whether it may be opened; one held elsewhere is left alone.
std::vector<Tarvik2Unit> ListTarvik2Units(chipwright::Tarvik2Binding& library);

}  // namespace cli
