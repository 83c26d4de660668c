// The simulated KOR-TARVIK2 that the command line and the window attach with "--simulate":
// which simulated chip stands for the chosen part, the simulator configuration handed to the
// adapter library, and saving the chip's image.
#pragma once

#include <string>

#include "model/ProgramState.h"

namespace chipwright {

// Serial number of the simulated adapter; it is the only adapter, so it is unit 0.
inline constexpr const char* kSimulatedSerial = "CWSIM-0001";
// The variable through which the adapter library is told, when it loads, to simulate.
inline constexpr const char* kSimulateVariable = "KORTARVIK2_SIMULATE";

// The simulator's chip for the selected part: the part of the simulator's catalogue of the
// same name when it is of the same kind and size, otherwise a generic chip with the part's
// size, page and addressing (*note then says so). False with *error when the part cannot be
// simulated (a size that is not a power of two, an addressing the simulator lacks).
bool SimulatedChipFor(const ProgramState& state, std::string* chip, std::string* note,
                      std::string* error);

// The configuration text of one simulated adapter with that chip, backed by imagePath when it
// is not empty, with the timing ("instant", "realistic" or "realistic:SCALE"). False with
// *error for a path the configuration cannot carry, an image whose size is not the chip's,
// or a configuration the simulator refuses.
bool BuildSimulatorConfig(const std::string& chip, const std::string& imagePath,
                          const std::string& timing, std::string* config, std::string* error);

// Writes the simulated chips' contents to their image files now, when the adapter library
// has been loaded; true when there is nothing to save. A failure here is the job's failure:
// the save at process exit could only be reported, not change the exit status.
bool SaveSimulatedImage(std::string* error);

// Puts the configuration's adapters in place of the simulated ones: through the simulator
// when the adapter library is loaded, else in the environment the library reads when it
// loads. False with *error when the loaded simulator refuses the configuration.
bool AttachSimulatedAdapter(const std::string& config, std::string* error);

}  // namespace chipwright
