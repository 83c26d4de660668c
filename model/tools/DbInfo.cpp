// SPDX-License-Identifier: MIT
// Prints a summary of a device database: the file beside the program, or the one named on
// the command line. Exit status 0, or 1 when the file cannot be read.
#include <cstdio>
#include <cstring>
#include <string>

#include "model/DeviceDatabase.h"
#include "model/ProgramState.h"

namespace {

void PrintInterface(const chipwright::DeviceDatabase& database, chipwright::InterfaceKind interface) {
  using namespace chipwright;
  int total = 0;
  const int makers = database.ManufacturerCount(interface);
  for (int k = 0; k < makers; ++k) total += database.PartCount(interface, k);
  std::printf("%s: %d manufacturers, %d parts\n", InterfaceName(interface), makers, total);
  for (int k = 0; k < makers; ++k) {
    const int parts = database.PartCount(interface, k);
    const char* plural = parts == 1 ? "" : "s";
    if (interface == kInterfaceSpi)
      std::printf("  %-28s %-6s %4d part%s\n", database.ManufacturerName(interface, k).c_str(),
                  DeviceTypeName(database.ManufacturerDeviceType(interface, k)), parts, plural);
    else
      std::printf("  %-35s %4d part%s\n", database.ManufacturerName(interface, k).c_str(), parts,
                  plural);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace chipwright;
  if (argc > 2 || (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))) {
    std::fprintf(stderr, "usage: chipwright-dbinfo [DATABASE]\n"
                         "Summarises a device database (default: %s beside the program).\n",
                 kDeviceDatabaseFileName);
    return argc > 2 ? 2 : 0;
  }
  std::string path;
  if (argc == 2) {
    path = argv[1];
  } else {
    std::string program = CurrentExecutablePath();
    path = program.substr(0, program.rfind('/') + 1) + kDeviceDatabaseFileName;
  }
  DeviceDatabase database;
  if (!database.Load(path)) {
    std::fprintf(stderr, "chipwright-dbinfo: cannot read %s\n", path.c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  std::printf("file version %d\n", database.Version());
  std::printf("sets: %d instruction, %d erase%s, %d dual/quad, %d quad-mode\n",
              database.InstructionSetCount(), database.EraseSetCount(),
              database.HasEraseSets() ? "" : " (none below version 200)",
              database.DualQuadSetCount(), database.QuadModeSetCount());
  PrintInterface(database, kInterfaceSpi);
  PrintInterface(database, kInterfaceI2c);
  std::printf("refused parts: %zu\n", database.Rejected().size());
  for (const RejectedPart& part : database.Rejected()) std::printf("  %s\n", part.reason.c_str());
  return 0;
}
