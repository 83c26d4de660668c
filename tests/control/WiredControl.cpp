// SPDX-License-Identifier: MIT
#include "tests/control/WiredControl.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "model/DeviceDatabase.h"
#include "tests/support/SimulatorRequests.h"
#include "control/ControlOperation.h"
#include "control/Tarvik2Binding.h"
#include "tarvik2lib/include/KORTARVIK2.h"

namespace chipwright::test {

namespace {

std::string ScratchFile(const char* what) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path folder = runtime ? runtime : std::filesystem::temp_directory_path();
  return (folder / (std::string("control-test-") + std::to_string(getpid()) + "-" + what)).string();
}

const DeviceDatabase& ShippedDatabase() {
  static const DeviceDatabase database = [] {
    DeviceDatabase db;
    const char* bin = std::getenv("CHIPWRIGHT_BIN_DIR");
    db.Load(std::string(bin ? bin : ".") + "/EEPROMData.ini");
    return db;
  }();
  return database;
}

}  // namespace

void UsePrivateRuntimeFolder() { test_support::UsePrivateRuntimeFolder("control-test"); }

std::string SimRequest(const std::string& request) { return test_support::SimRequest(request); }

void AttachAdapter(const std::string& options) {
  const std::string reply = SimRequest(std::string("attach ") + kSerial + " " + options);
  ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
}

std::map<std::string, long> SimStats() {
  std::map<std::string, long> stats;
  std::istringstream words(SimRequest(std::string("stats ") + kSerial));
  std::string word;
  while (words >> word) {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) stats[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
  }
  return stats;
}

std::vector<uint8_t> ReadChip() {
  const std::string path = ScratchFile("dump");
  const std::string reply = SimRequest(std::string("dump ") + kSerial + " " + path);
  EXPECT_EQ(reply, "ok");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

void LoadChip(const std::vector<uint8_t>& contents) {
  const std::string path = ScratchFile("load");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
  }
  EXPECT_EQ(SimRequest(std::string("load ") + kSerial + " " + path), "ok");
  std::filesystem::remove(path);
}

void SimFault(const std::string& items) {
  EXPECT_EQ(SimRequest(std::string("fault ") + kSerial + " " + items), "ok");
}

PartRecords FindPart(const std::string& name) {
  const DeviceDatabase& db = ShippedDatabase();
  PartRecords records;
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < db.ManufacturerCount(interface); ++m) {
      for (int p = 0; p < db.PartCount(interface, m); ++p) {
        const MemoryDevice* part = db.Part(interface, m, p);
        if (!part || part->name != name) continue;
        records.device = *part;
        records.spi = interface == kInterfaceSpi;
        if (records.spi) {
          if (auto* s = db.InstructionSet(part->instSetIndex)) records.instructions = *s;
          if (auto* s = db.EraseSet(part->eraseSetIndex)) records.eraseSet = *s;
          if (auto* s = db.DualQuadSet(part->dualQuadSetIndex)) records.dualQuad = *s;
          if (auto* s = db.QuadModeSet(part->quadModeIndex)) records.quadMode = *s;
        }
        return records;
      }
    }
  }
  ADD_FAILURE() << "no part " << name << " in the shipped database";
  return records;
}

AdapterSettings WiredSettings(SpiMode spiMode) {
  AdapterSettings s;
  s.SPI_Freq = 20000;
  s.SPI_Mode = spiMode;
  s.I2C_Freq = 400;
  s.I2C_Mode = kI2cStandardFast;
  s.PowerCtrl = 1;
  s.PowerLevel = 2;
  return s;
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

WiredControl::WiredControl(const PartRecords& part, const AdapterSettings& settings)
    : WiredControl(part, settings, Tarvik2Binding::Default()) {}

WiredControl::WiredControl(const PartRecords& part, const AdapterSettings& settings,
                           Tarvik2Binding& library)
    : m_part(part), m_settings(settings), m_image(part.device.memorySize, 0), m_control(library) {
  CTarvik2Control& c = m_control;
  c.m_unitId = 0;
  c.m_settings = &m_settings;
  if (m_part.spi) {
    c.m_spiDevice = &m_part.device;
    c.m_spiInstructions = &m_part.instructions;
    c.m_eraseSet = &m_part.eraseSet;
    c.m_dualQuadSet = &m_part.dualQuad;
    c.m_quadEnableSet = &m_part.quadMode;
    c.m_sectorList = &m_sectors;
  } else {
    c.m_i2cDevice = &m_part.device;
  }
}

ResultCode WiredControl::Run(int operation, std::vector<int32_t>* samples) {
  CTarvik2Control& c = m_control;
  c.BeginOperation(m_part.spi ? 0 : 1);
  c.m_data = m_image.data();
  c.m_length = static_cast<int32_t>(m_image.size());
  std::atomic<bool> done{false};
  std::thread worker([&] {
    RunControlOperation(c, operation);
    done = true;
  });
  while (!done) {
    if (samples) samples->push_back(c.m_progress.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(samples ? 1 : 5));
  }
  worker.join();
  if (samples) samples->push_back(c.m_progress.load());
  return c.m_result;
}

}  // namespace chipwright::test
