// SPDX-License-Identifier: MIT
#include "model/AdapterAccess.h"

#include <sys/stat.h>

#include <cstring>

#include "model/ProgramState.h"
#include "model/Records.h"
#include "platform/Language.h"
#include "platform/UserSettings.h"

namespace chipwright {

namespace {

// What the legacy adapter answers to INQUIRY (vendor and product identification contain these).
constexpr const char* kLegacyScsiVendor = "VERAN";
constexpr const char* kLegacyScsiModel = "USB-SPI/I2C Cnv.";

bool IsFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

UdevRulePlaces UdevRulePlacesFor(const std::string& programFolder) {
  UdevRulePlaces places;
  places.ruleFolders = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  // A build folder and a portable copy carry the rule beside the program; an installed tree
  // has it where the install put it. Nothing points at the machine the program was built on.
  places.ruleSources = {programFolder + kUdevRuleName,
                        programFolder + CHIPWRIGHT_UDEV_RULES_FROM_PROGRAM "/" + kUdevRuleName};
  return places;
}

std::string AdapterAccessMessage(const std::vector<platform::DeniedDevice>& denied,
                                 const std::string& adapterName, const UdevRulePlaces& places) {
  if (denied.empty()) return std::string();
  std::string text;
  for (const platform::DeniedDevice& d : denied) {
    text += platform::Tr("%1 at %2 (%3) is plugged in but cannot be opened: %4.\n",
                         {adapterName, d.place, d.node, std::strerror(d.error)});
  }
  std::string installed;
  for (const std::string& folder : places.ruleFolders) {
    if (IsFile(folder + "/" + kUdevRuleName)) {
      installed = folder + "/" + kUdevRuleName;
      break;
    }
  }
  if (!installed.empty()) {
    return text + platform::Tr("The udev rule %1 gives the adapters to the user logged in at the machine and to "
                               "the group plugdev; it is installed (%2), so unplug the adapter and plug it in "
                               "again. Logged in from elsewhere, join the group: sudo adduser $USER plugdev, then "
                               "log in again.",
                               {kUdevRuleName, installed});
  }
  std::string source = platform::Tr("packaging/%1 of the Chipwright sources", {kUdevRuleName});
  for (const std::string& candidate : places.ruleSources) {
    if (IsFile(candidate)) {
      source = candidate;
      break;
    }
  }
  return text + platform::Tr("The udev rule %1 gives the adapters to the user logged in at the machine and to "
                             "the group plugdev. Install it:\n  sudo install -m 644 %2 /etc/udev/rules.d/\n"
                             "  sudo udevadm control --reload && sudo udevadm trigger\n"
                             "then unplug the adapter and plug it in again.",
                             {kUdevRuleName, source});
}

std::vector<platform::DeniedDevice> FindAdaptersWithoutAccess(Instrument instrument) {
  if (instrument == kInstrumentTarvik2) {
    const platform::Tarvik2Settings ids = platform::UserSettings::Load().Tarvik2();
    return platform::FindUsbDevicesWithoutAccess(ids.vendorId, {ids.productId, ids.updateProductId});
  }
  return platform::FindScsiGenericWithoutAccess(kLegacyScsiVendor, kLegacyScsiModel);
}

void ShowAdapterAccessProblem(UserInterface& ui, Instrument instrument) {
  const std::vector<platform::DeniedDevice> denied = FindAdaptersWithoutAccess(instrument);
  if (denied.empty()) return;
  const std::string executable = CurrentExecutablePath();
  const std::string folder = executable.substr(0, executable.rfind('/') + 1);
  const char* name = instrument == kInstrumentTarvik2 ? "KOR-TARVIK2" : "KOR-TARVIK";
  ui.ShowMessage(AdapterAccessMessage(denied, name, UdevRulePlacesFor(folder)), kProgramCaption,
                 MessageIcon::kWarning);
}

}  // namespace chipwright
