// SPDX-License-Identifier: MIT
#include "tests/tarvik2lib/support/LibraryTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/NamedLock.h"
#include "platform/UserSettings.h"
#include "sim/tarvik2/SimControl.h"
#include "tarvik2lib/TransportChoice.h"

namespace tarvik2::test_support {

void UsePrivateRuntimeFolder() {
  static const bool done = [] {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvik2lib-XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (!mkdtemp(folder.data())) {
      ADD_FAILURE() << "cannot make a private runtime folder from " << pattern;
      return false;
    }
    setenv("XDG_RUNTIME_DIR", folder.data(), 1);
    return true;
  }();
  (void)done;
}

std::unique_ptr<Library> MakeLibrary(const std::string& simConfig,
                                     const std::string& settingsText,
                                     std::shared_ptr<ProbeLog> probe) {
  UsePrivateRuntimeFolder();
  std::string error;
  std::unique_ptr<usb::Transport> transport = CreateSimulatorTransport(simConfig, &error);
  EXPECT_TRUE(transport) << error;
  if (transport && probe)
    transport = std::make_unique<ProbeTransport>(std::move(transport), std::move(probe));
  return std::make_unique<Library>(platform::UserSettings::FromText(settingsText),
                                   std::move(transport));
}

OtherProcessHolding::OtherProcessHolding(const std::string& name) {
  int toChild[2], toParent[2];
  EXPECT_EQ(pipe(toChild), 0);
  EXPECT_EQ(pipe(toParent), 0);
  m_child = fork();
  if (m_child == 0) {
    close(toChild[1]);
    close(toParent[0]);
    std::unique_ptr<platform::NamedLock> lock;
    char taken = platform::NamedLock::TryAcquire(name, &lock) ==
                         platform::NamedLockOutcome::Taken
                     ? 1
                     : 0;
    (void)!write(toParent[1], &taken, 1);
    char go;
    (void)!read(toChild[0], &go, 1);
    _exit(0);
  }
  close(toChild[0]);
  close(toParent[1]);
  m_release = toChild[1];
  char taken = 0;
  EXPECT_EQ(read(toParent[0], &taken, 1), 1);
  close(toParent[0]);
  EXPECT_EQ(taken, 1) << "the child could not take " << name;
}

void OtherProcessHolding::Release() {
  if (m_child <= 0) return;
  char go = 1;
  (void)!write(m_release, &go, 1);
  close(m_release);
  waitpid(m_child, nullptr, 0);
  m_child = -1;
}

std::string UnitIdSettings(const std::vector<std::pair<int, std::string>>& units) {
  std::string text = "[Software\\VERAN\\KOR-TARVIK2\\Settings]\n";
  for (const auto& [unit, id] : units) {
    char key[16];
    std::snprintf(key, sizeof key, "UnitID%03d", unit);
    text += std::string(key) + "=" + id + "\n";
  }
  return text;
}

std::string Sim(const std::string& request) {
  std::string reply = sim::HandleControlRequest(request);
  EXPECT_EQ(reply.rfind("ok", 0), 0u) << request << " -> " << reply;
  return reply;
}

long long SimStat(const std::string& serial, const std::string& counter) {
  std::istringstream words(Sim("stats " + serial));
  std::string word;
  while (words >> word) {
    if (word.rfind(counter + "=", 0) == 0) return std::stoll(word.substr(counter.size() + 1));
  }
  return 0;  // the simulator leaves out the counters that are still 0
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<uint8_t> SingleCommandBlock(uint8_t opcode, uint8_t parameter,
                                        std::size_t blockLength) {
  std::vector<uint8_t> block(blockLength, 0);
  std::size_t payload = blockLength - 12;
  block[0] = 0xDA;
  block[2] = static_cast<uint8_t>(payload >> 8);
  block[3] = static_cast<uint8_t>(payload);
  block[6] = static_cast<uint8_t>(payload >> 8);
  block[7] = static_cast<uint8_t>(payload);
  block[11] = 1;
  block[13] = 1;
  block[14] = opcode;
  block[15] = parameter;
  return block;
}

}  // namespace tarvik2::test_support
