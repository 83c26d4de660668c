// SPDX-License-Identifier: MIT
#include "tarvik2lib/SimulatorControl.h"

#include <algorithm>
#include <string_view>

#include "sim/tarvik2/SimControl.h"
#include "tarvik2lib/TransportChoice.h"
#include "transport/capture/UsbCapture.h"

namespace tarvik2 {

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view SkipBlanks(std::string_view text) {
  std::size_t start = text.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The configuration text as the simulator reads it out of "attach CONFIG": its first word,
// one blank, and whatever follows the blanks after that word.
std::string AttachedConfiguration(std::string_view afterVerb) {
  std::string_view text = SkipBlanks(afterVerb);
  std::size_t wordEnd = std::min(text.find_first_of(kBlanks), text.size());
  std::string config(text.substr(0, wordEnd));
  std::string_view rest = SkipBlanks(text.substr(wordEnd));
  if (!rest.empty()) config += " " + std::string(rest);
  return config;
}

}  // namespace

std::string HandleSimulatorControl(Library& library, const std::string& request) {
  std::string reply = sim::HandleControlRequest(request);
  std::string_view text = SkipBlanks(request);
  std::string_view verb = text.substr(0, text.find_first_of(kBlanks));
  if (verb != "attach" || reply.rfind("ok", 0) != 0) return reply;

  if (library.UsesSimulator()) {
    // The simulator's transports see the new adapters by themselves.
    library.RebindUnits();
    return reply;
  }
  // A library on real adapters moves over to the simulated ones. The first attach of the
  // process made the simulator's bench under this very text, so the transport finds it.
  std::string config = AttachedConfiguration(text.substr(verb.size()));
  std::string error;
  std::unique_ptr<usb::Transport> transport = CreateSimulatorTransport(config, &error);
  if (!transport) return "error: " + error;
  const platform::Tarvik2Settings settings = library.Settings().Tarvik2();
  library.ReplaceTransport(usb::AddCapture(
      std::move(transport), settings.capture,
      settings.captureLimit.value_or(usb::kDefaultCaptureLimit)));
  return reply;
}

}  // namespace tarvik2
