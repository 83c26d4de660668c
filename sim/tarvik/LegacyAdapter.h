// SPDX-License-Identifier: MIT
// One simulated legacy KOR-TARVIK adapter: the firmware behind its SCSI target. It answers
// INQUIRY with the adapter's identification and carries out each vendor CDB at once against
// the chip on its socket (the same chip models as the KOR-TARVIK2 model), ending failures
// with CHECK CONDITION and fixed-format sense data.
//
// Time: the adapter's clock runs with real time, plus, in instant timing, the bus time of
// every transfer and a turnaround of kCommandMicros per command, which pass without being
// waited for. So a host that waits between busy polls sees write cycles end as on real
// hardware, and one that reads or programs page after page is not slowed down.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chips/Chip.h"
#include "sim/chips/SimConfig.h"
#include "transport/ScsiTransport.h"

namespace sim {

// One command as it reached the adapter, for tests that check what the host sent.
struct ReceivedCommand {
  std::vector<uint8_t> cdb;
  chipwright::transport::scsi::DataDirection direction = chipwright::transport::scsi::DataDirection::None;
  std::size_t offered = 0;         // the host's data buffer
  std::vector<uint8_t> dataOut;    // what a data-out phase carried (the CDB's length of it)
};

struct LegacyStats {
  std::array<uint64_t, 256> commands{};  // commands received, by opcode
  uint64_t total = 0;
  uint64_t checkConditions = 0;
  uint64_t imageSaves = 0;
};

struct LegacyCdbHandlers;

class LegacyAdapter {
 public:
  // Turnaround of one command over the adapter's USB link.
  static constexpr Micros kCommandMicros = 1000;

  LegacyAdapter(AdapterConfig config, std::unique_ptr<Chip> chip);
  ~LegacyAdapter();
  LegacyAdapter(const LegacyAdapter&) = delete;
  LegacyAdapter& operator=(const LegacyAdapter&) = delete;

  // Loads the image file; false with *error when it cannot be used.
  bool Start(std::string* error);

  const std::string& Serial() const { return m_config.serial; }
  const AdapterConfig& Config() const { return m_config; }

  // One command as the host's driver hands it over. Thread-safe.
  void Execute(const chipwright::transport::scsi::Command& command, chipwright::transport::scsi::Outcome* outcome);

  // Taken by an open device node; the adapter serves one at a time.
  bool Claim();
  void Release();

  // ---- Inspection and control ----
  LegacyStats Stats() const;
  void ResetStats();
  // The last kRecentCommands commands, oldest first; ResetStats empties the list.
  static constexpr std::size_t kRecentCommands = 4096;
  std::vector<ReceivedCommand> RecentCommands() const;
  Chip* GetChip() { return m_chip.get(); }
  bool ReadChip(uint32_t address, uint32_t length, std::vector<uint8_t>* out);
  bool WriteChip(uint32_t address, const std::vector<uint8_t>& data);
  FaultSettings Faults() const;
  void SetFaults(const FaultSettings& faults);
  // The command after the next `commandsBefore` ones fails once with the adapter's
  // communication error, as a disturbed link makes one fail; the commands around it work.
  void FailOneCommand(int64_t commandsBefore);
  // Every later command fails as with a pulled cable (ENODEV) until Plug.
  void Unplug();
  void Plug();
  bool Present() const;
  // Data the adapter received as an I2C or SPI slave, reported by the next status read.
  void QueueSlaveData(bool i2c, const std::vector<uint8_t>& data, const uint8_t status[4]);
  // The response data last set for the slave side (0xEE / 0xF3).
  std::vector<uint8_t> SlaveResponse(bool i2c) const;
  // Saves the chip to its image file now when it changed; false with *error on failure.
  bool SaveImage(std::string* error);
  Micros Now() const;

  // Bus state, for tests.
  bool SupplyOn() const;
  uint16_t SpiClockKhz() const;
  uint16_t I2cClockKhz() const;
  uint8_t Mode() const;
  uint16_t IntervalMicros() const;

 private:
  friend struct LegacyCdbHandlers;
  struct Failure {
    uint8_t key = 0;
    uint8_t code = 0;
    uint8_t qualifier = 0;
  };
  struct SlaveBlock {
    std::vector<uint8_t> data;
    uint8_t status[4] = {};
  };

  // Each returns the failure of the command (key 0 = none) and sets *moved to the bytes of
  // the data phase it used.
  Failure Dispatch(const chipwright::transport::scsi::Command& command, std::size_t* moved);
  Failure Inquiry(uint8_t* data, std::size_t length, std::size_t* moved);
  Failure SetPower(uint8_t value);
  Failure SetMode(uint8_t mode);
  Failure HardwareInfo(uint8_t* data, std::size_t length, std::size_t* moved);
  Failure I2cRead(const uint8_t* cdb, uint8_t* data, std::size_t length, std::size_t* moved);
  Failure I2cWrite(const uint8_t* cdb, const uint8_t* data, std::size_t length, std::size_t* moved);
  Failure SpiSend(const uint8_t* cdb, const uint8_t* data, std::size_t length, std::size_t* moved);
  Failure SpiReceive(uint8_t* data, std::size_t length, std::size_t* moved);
  Failure SlaveStatus(bool i2c, uint8_t* data, std::size_t length, std::size_t* moved);
  Failure SlaveData(bool i2c, uint8_t* data, std::size_t length, std::size_t* moved);
  Failure SetSlaveResponse(bool i2c, const uint8_t* data, std::size_t length, std::size_t* moved);

  void Record(const chipwright::transport::scsi::Command& command);
  bool ChipPowered() const;
  void UpdateChipPowerLocked();
  bool I2cBusUsable() const;
  void Spend(Micros micros);
  Micros I2cBytesMicros(std::size_t bytes) const;
  Micros SpiBytesMicros(std::size_t bytes) const;
  bool SaveImageLocked(std::string* error);

  AdapterConfig m_config;
  std::unique_ptr<Chip> m_chip;
  I2cChip* m_i2c = nullptr;
  SpiChip* m_spi = nullptr;

  mutable std::mutex m_mutex;
  bool m_claimed = false;
  bool m_present = true;
  bool m_updateMode = false;
  FaultSettings m_faults;
  int64_t m_commandsSinceFault = 0;
  int64_t m_commandsBeforeFailure = -1;  // FailOneCommand; -1: none pending

  // Bus state.
  bool m_supplyOn = false;
  uint8_t m_powerValue = 0;
  bool m_chipPowered = false;
  uint8_t m_mode = 0;
  uint16_t m_modeValue = 0;
  uint16_t m_i2cKhz = 100;
  uint16_t m_spiKhz = 1000;
  uint8_t m_spiMode = 0;
  uint16_t m_intervalUs = 0;
  bool m_pullups = false;
  bool m_i2cOpen = false;      // a transfer without stop left the bus to a repeated start
  bool m_spiSelected = false;
  std::vector<uint8_t> m_spiReceived;
  uint8_t m_led = 0;
  uint8_t m_gpo = 0;
  std::array<uint8_t, 256> m_debugRegisters{};
  std::array<uint8_t, 256> m_eeprom{};
  SlaveBlock m_slaveI2c, m_slaveSpi;
  std::vector<uint8_t> m_responseI2c, m_responseSpi;
  uint8_t m_lastSense[chipwright::transport::scsi::kSenseLength] = {};

  // Time.
  std::chrono::steady_clock::time_point m_realBase;
  Micros m_virtualMicros = 0;

  LegacyStats m_stats;
  std::deque<ReceivedCommand> m_recent;
};

}  // namespace sim
