// SPDX-License-Identifier: MIT
#include "sim/tarvik2/SimControl.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "platform/AtomicFile.h"
#include "sim/tarvik2/AdapterSet.h"

namespace sim {

namespace {

constexpr uint32_t kMaxReadLength = 1u << 20;

std::vector<std::string> Tokens(const std::string& text, std::size_t maxTokens,
                                std::string* rest) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size() && tokens.size() < maxTokens) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (rest) *rest = text.substr(i);
  return tokens;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return false;
    }
    out->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return true;
}

std::string Error(const std::string& what) { return "error: " + what; }

std::string StatsText(const AdapterStats& s) {
  std::ostringstream out;
  out << "ok blocks-out=" << s.blocksOut << " blocks-in=" << s.blocksIn
      << " responses-made=" << s.responseBlocksMade << " reports-raised=" << s.reportsRaised
      << " reports-delivered=" << s.reportsDelivered << " commands=" << s.commandsExecuted
      << " programs-started=" << s.programsStarted << " programs-ended=" << s.programsEnded
      << " resets=" << s.resets << " timeouts=" << s.transfersTimedOut
      << " cancels=" << s.transfersCancelled << " saves=" << s.imageSaves;
  for (std::size_t r = 0; r < s.controlRequests.size(); ++r) {
    if (s.controlRequests[r] == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "control-0x%02x", static_cast<unsigned>(r));
    out << ' ' << name << '=' << s.controlRequests[r];
  }
  return out.str();
}

}  // namespace

std::shared_ptr<Adapter> FindAdapter(const std::string& serial) {
  for (const auto& set : AllAdapterSets()) {
    for (const auto& adapter : set->Adapters()) {
      if (adapter->Serial() == serial) return adapter;
    }
  }
  return nullptr;
}

std::vector<std::string> AdapterSerials() {
  std::vector<std::string> serials;
  if (auto set = ActiveAdapterSet()) {
    for (const auto& adapter : set->Adapters()) serials.push_back(adapter->Serial());
  }
  return serials;
}

bool AttachConfiguration(const std::string& config, std::string* error) {
  std::shared_ptr<AdapterSet> set = ActiveAdapterSet();
  if (!set) return AcquireAdapterSet(config, error) != nullptr;
  std::string why;
  if (!ParseSimConfig(config, &why)) {
    if (error) *error = why;
    return false;
  }
  // The old adapters go first, so that an image file they share with the new ones is saved
  // before it is loaded again.
  set->Replace({});
  std::vector<std::shared_ptr<Adapter>> adapters;
  if (!MakeAdapters(config, &adapters, error)) return false;
  set->Replace(std::move(adapters));
  return true;
}

std::string HandleControlRequest(const std::string& request) {
  std::string rest;
  std::vector<std::string> head = Tokens(request, 2, &rest);
  if (head.empty()) return Error("empty request");
  const std::string& verb = head[0];
  if (verb == "list") {
    std::string reply = "ok";
    for (const auto& serial : AdapterSerials()) reply += " " + serial;
    return reply;
  }
  if (verb == "attach") {
    std::string config = head.size() > 1 ? head[1] + (rest.empty() ? "" : " " + rest) : "";
    std::string why;
    if (!AttachConfiguration(config, &why)) return Error(why);
    return "ok";
  }
  if (verb == "save" && head.size() < 2) {
    std::string failures;
    if (auto set = ActiveAdapterSet()) {
      const std::vector<std::shared_ptr<Adapter>> adapters = set->Adapters();
      std::vector<std::string> why(adapters.size());
      std::vector<char> saved(adapters.size(), 0);
      // The images of a gang are written (and synced) side by side; adapters that share one
      // file save it one after the other in their order, so that the last one's contents stay.
      std::vector<std::vector<std::size_t>> byFile;
      std::map<std::string, std::size_t> fileGroup;
      for (std::size_t i = 0; i < adapters.size(); ++i) {
        const std::string path = adapters[i]->ImagePath();
        auto found = path.empty() ? fileGroup.end() : fileGroup.find(path);
        if (found != fileGroup.end()) {
          byFile[found->second].push_back(i);
          continue;
        }
        if (!path.empty()) fileGroup[path] = byFile.size();
        byFile.push_back({i});
      }
      ForEachAtOnce(byFile.size(), [&](std::size_t group) {
        for (std::size_t i : byFile[group]) saved[i] = adapters[i]->SaveImage(&why[i]);
      });
      for (std::size_t i = 0; i < adapters.size(); ++i) {
        if (!saved[i]) failures += (failures.empty() ? "" : "; ") + adapters[i]->Serial() + ": " + why[i];
      }
    }
    return failures.empty() ? "ok" : Error(failures);
  }
  if (head.size() < 2) return Error("'" + verb + "' needs a serial number");
  std::shared_ptr<Adapter> adapter = FindAdapter(head[1]);
  if (!adapter) return Error("no adapter '" + head[1] + "'");
  std::vector<std::string> args = Tokens(rest, 16, nullptr);

  if (verb == "stats") return StatsText(adapter->Stats());
  if (verb == "reset-stats") {
    adapter->ResetStats();
    return "ok";
  }
  if (verb == "fault") {
    if (args.empty()) return Error("'fault' needs at least one fault item");
    FaultSettings faults = adapter->Faults();
    for (const std::string& item : args) {
      std::string why;
      if (!ApplyFaultItem(item, &faults, &why)) return Error(why);
    }
    adapter->SetFaults(faults);
    return "ok";
  }
  if (verb == "unplug") {
    adapter->Unplug();
    return "ok";
  }
  if (verb == "plug") {
    adapter->Plug();
    return "ok";
  }
  if (verb == "save") {
    std::string why;
    if (!adapter->SaveImage(&why)) return Error(why);
    return "ok";
  }
  if (verb == "dump" || verb == "load") {
    if (args.size() != 1) return Error("'" + verb + "' needs a file name");
    Chip* chip = adapter->GetChip();
    if (!chip) return Error("adapter '" + head[1] + "' has no chip");
    std::vector<uint8_t> contents;
    if (verb == "dump") {
      adapter->ReadChip(0, static_cast<uint32_t>(chip->Memory().size()), &contents);
      std::string why;
      if (!platform::ReplaceFileAtomically(args[0], contents.data(), contents.size(), &why)) {
        return Error(why);
      }
      return "ok";
    }
    std::string text, why;
    if (!platform::ReadWholeFile(args[0], &text, &why)) return Error(why);
    if (text.size() != chip->Memory().size()) {
      return Error("file holds " + std::to_string(text.size()) + " bytes, the chip " +
                   std::to_string(chip->Memory().size()));
    }
    contents.assign(text.begin(), text.end());
    adapter->WriteChip(0, contents);
    return "ok";
  }
  if (verb == "read") {
    auto address = args.size() == 2 ? ParseConfigNumber(args[0]) : std::nullopt;
    auto length = args.size() == 2 ? ParseConfigNumber(args[1]) : std::nullopt;
    if (!address || !length || *length > kMaxReadLength) {
      return Error("'read' needs an address and a length (at most 1M)");
    }
    std::vector<uint8_t> bytes;
    if (!adapter->ReadChip(static_cast<uint32_t>(*address), static_cast<uint32_t>(*length),
                           &bytes)) {
      return Error("range outside the chip");
    }
    return "ok " + Hex(bytes);
  }
  if (verb == "write") {
    auto address = args.size() == 2 ? ParseConfigNumber(args[0]) : std::nullopt;
    std::vector<uint8_t> bytes;
    if (!address || !ParseHex(args.size() == 2 ? args[1] : "", &bytes)) {
      return Error("'write' needs an address and hex bytes");
    }
    if (!adapter->WriteChip(static_cast<uint32_t>(*address), bytes)) {
      return Error("range outside the chip");
    }
    return "ok";
  }
  if (verb == "fill") {
    auto value = args.size() == 1 ? ParseConfigNumber(args[0]) : std::nullopt;
    Chip* chip = adapter->GetChip();
    if (!value || *value > 0xFF) return Error("'fill' needs a byte value");
    if (!chip) return Error("adapter '" + head[1] + "' has no chip");
    std::vector<uint8_t> bytes(chip->Memory().size(), static_cast<uint8_t>(*value));
    adapter->WriteChip(0, bytes);
    return "ok";
  }
  if (verb == "status") {
    Chip* chip = adapter->GetChip();
    if (!chip) return Error("adapter '" + head[1] + "' has no chip");
    std::vector<uint8_t> registers;
    bool busy;
    {
      std::lock_guard<std::mutex> lock(chip->Mutex());
      registers = chip->StatusRegisters(adapter->Now());
      busy = chip->StuckBusy();
    }
    std::string reply = "ok registers=" + Hex(registers) + " stuck-busy=" + (busy ? "1" : "0") +
                        " present=" + (adapter->Present() ? "1" : "0");
    std::string saveError = adapter->LastSaveError();
    if (!saveError.empty()) reply += " save-error=" + saveError;
    return reply;
  }
  return Error("unknown request '" + verb + "'");
}

}  // namespace sim
