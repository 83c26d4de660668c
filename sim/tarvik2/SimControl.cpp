// SPDX-License-Identifier: MIT
#include "sim/tarvik2/SimControl.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string_view>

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

namespace {

// Requests on the whole active set: the verb and everything after it.
struct SetRequest {
  std::string_view verb;
  std::string (*handle)(const std::vector<std::string>& head, const std::string& rest);
};

std::string ListAdapters(const std::vector<std::string>&, const std::string&) {
  std::string reply = "ok";
  for (const auto& serial : AdapterSerials()) reply += " " + serial;
  return reply;
}

std::string Attach(const std::vector<std::string>& head, const std::string& rest) {
  std::string config = head.size() > 1 ? head[1] + (rest.empty() ? "" : " " + rest) : "";
  std::string why;
  if (!AttachConfiguration(config, &why)) return Error(why);
  return "ok";
}

std::string SaveAll() {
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

// Requests on one adapter, named by the serial number after the verb.
struct AdapterRequest {
  const std::string& verb;
  const std::string& serial;
  Adapter& adapter;
  const std::vector<std::string>& args;
};

struct AdapterVerb {
  std::string_view verb;
  std::string (*handle)(const AdapterRequest& request);
};

std::string NoChip(const AdapterRequest& r) {
  return Error("adapter '" + r.serial + "' has no chip");
}

std::string Stats(const AdapterRequest& r) { return StatsText(r.adapter.Stats()); }

std::string ResetStats(const AdapterRequest& r) {
  r.adapter.ResetStats();
  return "ok";
}

std::string AddFaults(const AdapterRequest& r) {
  if (r.args.empty()) return Error("'fault' needs at least one fault item");
  FaultSettings faults = r.adapter.Faults();
  for (const std::string& item : r.args) {
    std::string why;
    if (!ApplyFaultItem(item, &faults, &why)) return Error(why);
  }
  r.adapter.SetFaults(faults);
  return "ok";
}

std::string Unplug(const AdapterRequest& r) {
  r.adapter.Unplug();
  return "ok";
}

std::string Plug(const AdapterRequest& r) {
  r.adapter.Plug();
  return "ok";
}

std::string SaveOne(const AdapterRequest& r) {
  std::string why;
  if (!r.adapter.SaveImage(&why)) return Error(why);
  return "ok";
}

std::string Dump(const AdapterRequest& r) {
  if (r.args.size() != 1) return Error("'" + r.verb + "' needs a file name");
  Chip* chip = r.adapter.GetChip();
  if (!chip) return NoChip(r);
  std::vector<uint8_t> contents;
  r.adapter.ReadChip(0, static_cast<uint32_t>(chip->Memory().size()), &contents);
  std::string why;
  if (!platform::ReplaceFileAtomically(r.args[0], contents.data(), contents.size(), &why)) {
    return Error(why);
  }
  return "ok";
}

std::string Load(const AdapterRequest& r) {
  if (r.args.size() != 1) return Error("'" + r.verb + "' needs a file name");
  Chip* chip = r.adapter.GetChip();
  if (!chip) return NoChip(r);
  std::string text, why;
  if (!platform::ReadWholeFile(r.args[0], &text, &why)) return Error(why);
  if (text.size() != chip->Memory().size()) {
    return Error("file holds " + std::to_string(text.size()) + " bytes, the chip " +
                 std::to_string(chip->Memory().size()));
  }
  std::vector<uint8_t> contents(text.begin(), text.end());
  r.adapter.WriteChip(0, contents);
  return "ok";
}

std::string Read(const AdapterRequest& r) {
  auto address = r.args.size() == 2 ? ParseConfigNumber(r.args[0]) : std::nullopt;
  auto length = r.args.size() == 2 ? ParseConfigNumber(r.args[1]) : std::nullopt;
  if (!address || !length || *length > kMaxReadLength) {
    return Error("'read' needs an address and a length (at most 1M)");
  }
  std::vector<uint8_t> bytes;
  if (!r.adapter.ReadChip(static_cast<uint32_t>(*address), static_cast<uint32_t>(*length),
                          &bytes)) {
    return Error("range outside the chip");
  }
  return "ok " + Hex(bytes);
}

std::string Write(const AdapterRequest& r) {
  auto address = r.args.size() == 2 ? ParseConfigNumber(r.args[0]) : std::nullopt;
  std::vector<uint8_t> bytes;
  if (!address || !ParseHex(r.args.size() == 2 ? r.args[1] : "", &bytes)) {
    return Error("'write' needs an address and hex bytes");
  }
  if (!r.adapter.WriteChip(static_cast<uint32_t>(*address), bytes)) {
    return Error("range outside the chip");
  }
  return "ok";
}

std::string Fill(const AdapterRequest& r) {
  auto value = r.args.size() == 1 ? ParseConfigNumber(r.args[0]) : std::nullopt;
  Chip* chip = r.adapter.GetChip();
  if (!value || *value > 0xFF) return Error("'fill' needs a byte value");
  if (!chip) return NoChip(r);
  std::vector<uint8_t> bytes(chip->Memory().size(), static_cast<uint8_t>(*value));
  r.adapter.WriteChip(0, bytes);
  return "ok";
}

std::string Status(const AdapterRequest& r) {
  Chip* chip = r.adapter.GetChip();
  if (!chip) return NoChip(r);
  std::vector<uint8_t> registers;
  bool busy;
  {
    std::lock_guard<std::mutex> lock(chip->Mutex());
    registers = chip->StatusRegisters(r.adapter.Now());
    busy = chip->StuckBusy();
  }
  std::string reply = "ok registers=" + Hex(registers) + " stuck-busy=" + (busy ? "1" : "0") +
                      " present=" + (r.adapter.Present() ? "1" : "0");
  std::string saveError = r.adapter.LastSaveError();
  if (!saveError.empty()) reply += " save-error=" + saveError;
  return reply;
}

constexpr SetRequest kSetRequests[] = {
    {"list", ListAdapters},
    {"attach", Attach},
};

constexpr AdapterVerb kAdapterVerbs[] = {
    {"stats", Stats},   {"reset-stats", ResetStats}, {"fault", AddFaults}, {"unplug", Unplug},
    {"plug", Plug},     {"save", SaveOne},           {"dump", Dump},       {"load", Load},
    {"read", Read},     {"write", Write},            {"fill", Fill},       {"status", Status},
};

}  // namespace

std::string HandleControlRequest(const std::string& request) {
  std::string rest;
  std::vector<std::string> head = Tokens(request, 2, &rest);
  if (head.empty()) return Error("empty request");
  const std::string& verb = head[0];
  for (const SetRequest& entry : kSetRequests) {
    if (entry.verb == verb) return entry.handle(head, rest);
  }
  // "save" alone saves the whole set; with a serial number, that adapter's image.
  if (verb == "save" && head.size() < 2) return SaveAll();
  if (head.size() < 2) return Error("'" + verb + "' needs a serial number");
  std::shared_ptr<Adapter> adapter = FindAdapter(head[1]);
  if (!adapter) return Error("no adapter '" + head[1] + "'");
  const std::vector<std::string> args = Tokens(rest, 16, nullptr);
  for (const AdapterVerb& entry : kAdapterVerbs) {
    if (entry.verb == verb) return entry.handle({verb, head[1], *adapter, args});
  }
  return Error("unknown request '" + verb + "'");
}

}  // namespace sim
