// SPDX-License-Identifier: MIT
// An adapter that is plugged in but may not be opened looks to the adapter libraries like no
// adapter at all. After a failed operation the programs look for such adapters themselves and
// say what is wrong and how to mend it: the udev rule that gives the user access, whether it
// is installed, and how to install it.
#pragma once

#include <string>
#include <vector>

#include "model/Records.h"
#include "model/UserInterface.h"
#include "platform/DeviceNodeAccess.h"

namespace chipwright {

inline constexpr const char* kUdevRuleName = "70-chipwright.rules";

// Where udev reads rules from, and copies of the rule to install from (the one beside the
// program, the installed tree's), in the order they are tried.
struct UdevRulePlaces {
  std::vector<std::string> ruleFolders;
  std::vector<std::string> ruleSources;
};
UdevRulePlaces UdevRulePlacesFor(const std::string& programFolder);

// The message for adapters found without access (adapterName "KOR-TARVIK2"); empty when none.
std::string AdapterAccessMessage(const std::vector<platform::DeniedDevice>& denied,
                                 const std::string& adapterName, const UdevRulePlaces& places);

// The adapters of the model (kInstrumentTarvik, kInstrumentTarvik2) that are plugged in now
// and may not be opened: the KOR-TARVIK2 by the USB ids its library looks for, the legacy
// adapter by its SCSI identification.
std::vector<platform::DeniedDevice> FindAdaptersWithoutAccess(Instrument instrument);

// Shows the message, as a warning, when there are such adapters; nothing otherwise.
void ShowAdapterAccessProblem(UserInterface& ui, Instrument instrument);

}  // namespace chipwright
