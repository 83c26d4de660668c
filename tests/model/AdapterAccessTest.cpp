// SPDX-License-Identifier: MIT
// The message for an adapter that may not be opened: which adapter, why, and what to do
// about the udev rule, installed or not.
#include "model/AdapterAccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "model/ProgramState.h"
#include "tests/support/TempFolder.h"

using namespace chipwright;
using chipwright::test_support::TempFolder;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::vector<platform::DeniedDevice> kDenied = {
    {"/dev/bus/usb/001/007", "USB 1-4", EACCES}, {"/dev/bus/usb/001/012", "USB 1-5", EPERM}};

TEST(AdapterAccess, NothingDeniedNothingSaid) {
  EXPECT_EQ(AdapterAccessMessage({}, "KOR-TARVIK2", UdevRulePlaces{}), "");
}

TEST(AdapterAccess, AnInstalledRuleAsksForAReplug) {
  TempFolder folders;
  const std::string rules = folders.File("rules.d");
  std::filesystem::create_directories(rules);
  folders.Write("rules.d/70-chipwright.rules", "# rule\n");
  UdevRulePlaces places{{folders.File("missing"), rules}, {folders.File("rules.d/70-chipwright.rules")}};
  const std::string text = AdapterAccessMessage(kDenied, "KOR-TARVIK2", places);
  EXPECT_TRUE(Contains(text, "KOR-TARVIK2 at USB 1-4 (/dev/bus/usb/001/007) is plugged in but cannot be opened: Permission denied.\n")) << text;
  EXPECT_TRUE(Contains(text, "KOR-TARVIK2 at USB 1-5 (/dev/bus/usb/001/012)")) << text;
  EXPECT_TRUE(Contains(text, "it is installed (" + rules + "/70-chipwright.rules)")) << text;
  EXPECT_TRUE(Contains(text, "plug it in again")) << text;
  EXPECT_TRUE(Contains(text, "plugdev")) << text;
  EXPECT_FALSE(Contains(text, "sudo install")) << text;
}

TEST(AdapterAccess, AMissingRuleSaysHowToInstallItFromTheFirstCopyThatExists) {
  TempFolder folders;
  folders.Write("70-chipwright.rules", "# rule\n");
  UdevRulePlaces places{{folders.File("rules.d")},
                        {folders.File("no/70-chipwright.rules"), folders.File("70-chipwright.rules")}};
  const std::string text = AdapterAccessMessage(kDenied, "KOR-TARVIK", places);
  EXPECT_TRUE(Contains(text, "  sudo install -m 644 " + folders.File("70-chipwright.rules") +
                                 " /etc/udev/rules.d/\n  sudo udevadm control --reload && sudo udevadm trigger\n"))
      << text;
  EXPECT_TRUE(Contains(text, "KOR-TARVIK at USB 1-4")) << text;

  places.ruleSources = {folders.File("no/70-chipwright.rules")};
  const std::string nowhere = AdapterAccessMessage(kDenied, "KOR-TARVIK2", places);
  EXPECT_TRUE(Contains(nowhere, "sudo install -m 644 packaging/70-chipwright.rules of the Chipwright sources")) << nowhere;
}

TEST(AdapterAccess, TheRuleToInstallLiesBesideTheProgramOrInItsInstalledTree) {
  const UdevRulePlaces places = UdevRulePlacesFor("/opt/chipwright/bin/");
  ASSERT_EQ(places.ruleSources.size(), 2u);
  EXPECT_EQ(places.ruleSources[0], "/opt/chipwright/bin/70-chipwright.rules");
  EXPECT_EQ(places.ruleSources[1], "/opt/chipwright/bin/../lib/udev/rules.d/70-chipwright.rules");
  EXPECT_NE(std::find(places.ruleFolders.begin(), places.ruleFolders.end(), "/etc/udev/rules.d"),
            places.ruleFolders.end());
}

// The build folder carries its own copy, so a program run from it (or from a copy of the
// folder) names a file that exists, and never one of the sources it was built from.
TEST(AdapterAccess, ABuiltProgramFindsTheRuleInItsOwnFolder) {
  const std::string executable = CurrentExecutablePath();
  const std::string folder = executable.substr(0, executable.rfind('/') + 1);
  const UdevRulePlaces places = UdevRulePlacesFor(folder);
  ASSERT_FALSE(places.ruleSources.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(places.ruleSources[0])) << places.ruleSources[0];
}

}  // namespace
