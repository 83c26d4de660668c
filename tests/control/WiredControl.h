// SPDX-License-Identifier: MIT
// What the end-to-end tests of the control layer need around libKORTARVIK2.so and its
// simulated adapters: the simulator's text interface (through the library's export, bound
// by dlopen like the program binds the library), parts of the shipped device database by
// name, and a control object wired to them as the main window wires it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/Records.h"
#include "control/Tarvik2Control.h"

namespace chipwright::test {

// The serial number of the adapter the tests attach as unit 0.
inline constexpr const char* kSerial = "KT2-CTL01";

// Every test process simulates its own adapters, but the unit locks are files in the
// runtime folder that all processes share: each process gets a folder of its own, so that
// tests running side by side do not hold each other's unit 0. Call before the library is
// loaded; the folder is removed when the process ends.
void UsePrivateRuntimeFolder();

// Sends one request to the simulator inside the library; the reply text.
std::string SimRequest(const std::string& request);
// "attach SERIAL OPTIONS": replaces the simulated adapters; fails the test on an error.
void AttachAdapter(const std::string& options);
// The counters of "stats SERIAL" by name ("blocks-out", "control-0x01", …); missing = 0.
std::map<std::string, long> SimStats();
// The whole chip and a new content for it.
std::vector<uint8_t> ReadChip();
void LoadChip(const std::vector<uint8_t>& contents);
void SimFault(const std::string& items);

// A part of the shipped database with its parameter sets, as the main window keeps them.
struct PartRecords {
  MemoryDevice device;
  SpiInstructionSet instructions;
  SpiEraseSet eraseSet;
  SpiDualQuadSet dualQuad;
  SpiQuadModeSet quadMode;
  bool spi = false;
};
// Fails the test when the part is not in data/EEPROMData.ini.
PartRecords FindPart(const std::string& name);

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed);

// The settings of the end-to-end tests: 20 MHz SPI in spiMode, 400 kHz I2C, the adapter
// powering the part at 3.3 V.
AdapterSettings WiredSettings(SpiMode spiMode = kSpiSingle);

// A control object wired to one part and the settings, with its own image.
class WiredControl {
 public:
  WiredControl(const PartRecords& part, const AdapterSettings& settings);
  // The same on another binding of the library's functions.
  WiredControl(const PartRecords& part, const AdapterSettings& settings, Tarvik2Binding& library);

  CTarvik2Control& control() { return m_control; }
  std::vector<uint8_t>& image() { return m_image; }
  AdapterSettings& settings() { return m_settings; }
  std::vector<uint32_t>& sectors() { return m_sectors; }
  PartRecords& part() { return m_part; }

  // BeginOperation, the operation on a worker thread as the window runs it; m_result.
  // With samples, m_progress is read every millisecond while the worker runs.
  ResultCode Run(int operation, std::vector<int32_t>* samples = nullptr);

 private:
  PartRecords m_part;
  AdapterSettings m_settings;
  std::vector<uint8_t> m_image;
  std::vector<uint32_t> m_sectors;
  CTarvik2Control m_control;
};

}  // namespace chipwright::test
