// SPDX-License-Identifier: MIT
// The adapters plugged in now, as the adapter libraries see them (the simulated ones while the
// process simulates): the KOR-TARVIK2 units, with what the user may do with each, and the
// legacy adapters.
#pragma once

#include <string>
#include <vector>

namespace chipwright {

struct Tarvik2Unit {
  int unit = 0;
  std::string serial;
  std::string firmware;  // "2.1.0.7"; empty when the adapter did not tell
  bool mayOpen = false;        // this user may open it and no one holds it
  bool heldElsewhere = false;  // another process works with it now
  std::string problem;         // why it cannot be opened, when it is not held elsewhere
};

// Whether the KOR-TARVIK2 library could be loaded (the lists below are empty when not).
bool Tarvik2LibraryLoaded();

// Every unit of the library that has an adapter, in unit order, with its serial number alone:
// nothing is opened or locked.
std::vector<Tarvik2Unit> ListTarvik2Serials();

// The same, and each unit is locked for a moment to learn whether it may be opened and which
// firmware it runs; one held elsewhere is left alone.
std::vector<Tarvik2Unit> ListTarvik2Units();

// A legacy KOR-TARVIK the library found, by its node number (1-9).
struct TarvikAdapter {
  int node = 0;
  std::string firmware;  // "1.4"; empty when it did not tell
  bool opened = false;   // this process could open it
  int openResult = 0;    // the library's result when it could not
};

// Every legacy adapter that identified itself to its library, in node order.
std::vector<TarvikAdapter> ListTarvikAdapters();

}  // namespace chipwright
