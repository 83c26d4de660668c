#include "tarvik2lib/SimulatorControl.h"

#include <string_view>

#include "sim/SimControl.h"
#include "tarvik2lib/TransportChoice.h"

namespace tarvik2 {

std::string HandleSimulatorControl(Library& library, const std::string& request) {
  std::string reply = sim::HandleControlRequest(request);
  constexpr std::string_view kAttach = "attach";
  std::string_view verb(request);
  verb = verb.substr(0, verb.find_first_of(" \t"));
  if (verb != kAttach) return reply;

  if (library.UsesSimulator()) {
    library.RebindUnits();
  } else {
    std::string config = request.size() > kAttach.size() ? request.substr(kAttach.size() + 1) : "";
    std::string error;
    std::unique_ptr<usb::Transport> transport = CreateSimulatorTransport(config, &error);
    if (transport) library.ReplaceTransport(std::move(transport));
  }
  return reply;
}

}  // namespace tarvik2
