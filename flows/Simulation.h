// SPDX-License-Identifier: MIT
// The simulated KOR-TARVIK2 that the command line and the window attach with "--simulate":
// which simulated chip stands for the chosen part, the simulator configuration handed to the
// adapter library, and saving the chip's image.
#pragma once

#include <string>
#include <vector>

#include "model/ProgramState.h"
#include "platform/UserSettings.h"

namespace chipwright {

// Serial number of the simulated adapter of unit 0; unit N is "CWSIM-" and N + 1 in four
// digits. The simulation's units are its adapters in order.
inline constexpr const char* kSimulatedSerial = "CWSIM-0001";
// The variable through which the adapter library is told, when it loads, to simulate.
inline constexpr const char* kSimulateVariable = platform::kTarvik2SimulateVariable;
// The same for the legacy adapter library, read each time it looks for adapters.
inline constexpr const char* kLegacySimulateVariable = platform::kTarvikapiSimulateVariable;
std::string SimulatedSerial(int unit);

// The simulator's chip for the selected part: the part of the simulator's catalogue of the
// same name when it is of the same kind and size, otherwise a generic chip with the part's
// size, page and addressing (*note then says so). False with *error when the part cannot be
// simulated (a size that is not a power of two, an addressing the simulator lacks).
bool SimulatedChipFor(const ProgramState& state, std::string* chip, std::string* note,
                      std::string* error);

// One unit of the simulation: its number and the image file that backs its chip (none when
// empty).
struct SimulatedUnit {
  int unit = 0;
  std::string imagePath;
};

// The configuration text of the simulated adapters of units 0 up to the highest of units:
// those named carry that chip, backed by their image, with the timing ("instant",
// "realistic" or "realistic:SCALE"); the units between them have an empty socket. False
// with *error for a path the configuration cannot carry, an image whose size is not the
// chip's, or a configuration the simulator refuses.
bool BuildSimulatorConfig(const std::string& chip, const std::vector<SimulatedUnit>& units,
                          const std::string& timing, std::string* config, std::string* error);
// The same with the one unit 0.
inline bool BuildSimulatorConfig(const std::string& chip, const std::string& imagePath,
                                 const std::string& timing, std::string* config, std::string* error) {
  return BuildSimulatorConfig(chip, std::vector<SimulatedUnit>{{0, imagePath}}, timing, config, error);
}

// Writes the simulated chips' contents to their image files now, when the adapter library
// has been loaded; true when there is nothing to save. A failure here is the job's failure:
// the save at process exit could only be reported, not change the exit status.
bool SaveSimulatedImage(std::string* error);

// Puts the configuration's adapters in place of the ones the adapter library drives, through
// the library's simulator control: loaded now if it was not. False with *error when the
// simulator refuses the configuration.
bool AttachSimulatedAdapter(const std::string& config, std::string* error);

// What a job's adapter library is to work on: the chosen model, the simulator configuration
// (empty: the real adapters) and the capture file (empty: none).
struct AdapterAttachment {
  Instrument instrument = kInstrumentTarvik2;
  std::string simulatorConfig;
  std::string capturePath;
};

// Sets the library of the chosen model up as the attachment says, before the job's first
// call: the capture where the library reads it when it loads, then the simulated adapters.
bool AttachAdapter(const AdapterAttachment& attachment, std::string* error);

}  // namespace chipwright
