// SPDX-License-Identifier: MIT
// Helpers of the library tests: a library over the simulator (optionally behind a probe),
// the simulator's control requests, and command blocks written out byte by byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvik2lib/Library.h"
#include "tests/tarvik2lib/support/ProbeTransport.h"

namespace tarvik2::test_support {

// Points XDG_RUNTIME_DIR of this process at a fresh folder of its own (once per process), so
// that the unit locks of a test never meet those of other test programs running at the same
// time. MakeLibrary does it by itself.
void UsePrivateRuntimeFolder();

// A library as it would be after loading, with the simulator configuration simConfig below
// it and settingsText as the user's settings file. The probe, when given, sees every
// request.
std::unique_ptr<Library> MakeLibrary(const std::string& simConfig,
                                     const std::string& settingsText = "",
                                     std::shared_ptr<ProbeLog> probe = nullptr);

// The settings text that names units by serial number: {{1, "KT2-01A2B3"}, …}.
std::string UnitIdSettings(const std::vector<std::pair<int, std::string>>& units);

// A simulator control request; fails the test when the reply is not "ok…".
std::string Sim(const std::string& request);
// One counter of "stats SERIAL" ("blocks-in", "control-0x01", …); 0 when not listed.
long long SimStat(const std::string& serial, const std::string& counter);

// A command block of the library's own form holding one command without fields:
// DA 00, payload length, the same as 32 bits, block number 1, command number 1, opcode,
// parameter, zeros up to blockLength.
std::vector<uint8_t> SingleCommandBlock(uint8_t opcode, uint8_t parameter = 0,
                                        std::size_t blockLength = 16);

// Holds the named lock in a child process until told to let go, as another program would.
class OtherProcessHolding {
 public:
  explicit OtherProcessHolding(const std::string& name);
  ~OtherProcessHolding() { Release(); }
  OtherProcessHolding(const OtherProcessHolding&) = delete;
  OtherProcessHolding& operator=(const OtherProcessHolding&) = delete;
  void Release();

 private:
  int m_child = -1;
  int m_release = -1;
};

// Polls condition every millisecond until it holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

inline constexpr uint8_t kOpGetFirmwareVersion = 0x81;
inline constexpr uint8_t kOpLedControl = 0x82;

}  // namespace tarvik2::test_support
