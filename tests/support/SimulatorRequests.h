// SPDX-License-Identifier: MIT
// The simulator inside libKORTARVIK2.so, as tests reach it: its text interface through the
// library's export (bound by dlopen, as the program binds the library), and a runtime folder
// of the test process's own for the unit locks.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace chipwright::test_support {

// One request of the simulator's text interface; the reply ("ok …" or "error: …").
inline std::string SimRequest(const std::string& request) {
  using Function = int32_t (*)(const char*, char*, int32_t);
  static Function function = [] {
    void* library = dlopen("libKORTARVIK2.so", RTLD_NOW);
    return library ? reinterpret_cast<Function>(dlsym(library, "tarvik2_sim_control")) : nullptr;
  }();
  if (!function) return "error: no simulator control";
  std::string reply(1 << 22, '\0');
  const int32_t length = function(request.c_str(), reply.data(), static_cast<int32_t>(reply.size()));
  reply.resize(static_cast<std::size_t>(
      std::clamp<int32_t>(length, 0, static_cast<int32_t>(reply.size()) - 1)));
  return reply;
}

inline bool SimReplyOk(const std::string& reply) { return reply.rfind("ok", 0) == 0; }

// Bytes of a simulated chip through the simulator's own view (at most 1 MiB); empty when
// the simulator refuses.
inline std::vector<uint8_t> SimChipBytes(const std::string& serial, uint32_t address,
                                         uint32_t length) {
  const std::string reply = SimRequest("read " + serial + " " + std::to_string(address) + " " +
                                       std::to_string(length));
  std::vector<uint8_t> bytes;
  if (reply.rfind("ok ", 0) != 0) return bytes;
  for (std::size_t i = 3; i + 1 < reply.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(reply.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The unit locks are files in the runtime folder that all test processes share: a process
// that takes units gets a folder of its own, so that tests running side by side do not hold
// each other's unit 0. Call before the library is loaded; the folder goes when the process
// ends.
inline void UsePrivateRuntimeFolder(const char* prefix) {
  static std::string folder;
  if (!folder.empty()) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string pattern =
      (std::filesystem::path(runtime ? runtime : "/tmp") / (std::string(prefix) + "-XXXXXX"))
          .string();
  if (!mkdtemp(pattern.data())) return;
  folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

}  // namespace chipwright::test_support
