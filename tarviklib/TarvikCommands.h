// SPDX-License-Identifier: MIT
// The legacy adapter's command set as the host sends it: the vendor CDBs with their fields,
// the data phase of each, the sense data the adapter answers failures with and the results
// they mean, and the fixed-layout answers. Everything that goes on the wire is built and
// parsed here; Exports.cpp maps the exported functions onto it and Library.cpp moves it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/ScsiTransport.h"

namespace tarvik {

namespace scsi = chipwright::transport::scsi;

enum Opcode : uint8_t {
  kOpFirmwareVersion = 0xDA,
  kOpLed = 0xDB,
  kOpPower = 0xDC,
  kOpMode = 0xDD,
  kOpHardwareInfo = 0xDE,
  kOpInterval = 0xDF,
  kOpGpoWrite = 0xE1,
  kOpGpoRead = 0xE2,
  kOpI2cPullup = 0xE8,
  kOpI2cBusReset = 0xE9,
  kOpI2cClock = 0xEA,
  kOpI2cRead = 0xEB,
  kOpI2cWrite = 0xEC,
  kOpI2cSlaveData = 0xED,
  kOpI2cResponseData = 0xEE,
  kOpI2cSlaveStatus = 0xEF,
  kOpSpiClock = 0xF0,
  kOpSpiSend = 0xF1,
  kOpSpiReceive = 0xF2,
  kOpSpiResponseData = 0xF3,
  kOpSpiSlaveData = 0xF4,
  kOpSpiSlaveStatus = 0xF5,
  kOpEepromRead = 0xF8,
  kOpEepromWrite = 0xF9,
  kOpDebugRead = 0xFA,
  kOpDebugWrite = 0xFB,
  kOpFirmwareUpdate = 0xFE,
};

// Sizes of the fixed answers.
constexpr std::size_t kFirmwareVersionLength = 4;
constexpr std::size_t kHardwareInfoLength = 8;
constexpr std::size_t kGpoLength = 4;
constexpr std::size_t kDebugRegisterLength = 2;
constexpr std::size_t kSlaveStatusLength = 6;
// Longest SPI phase the library sends in one command.
constexpr std::size_t kSpiPieceLength = 255;
// SPI send flag: slave select stays asserted after the phase.
constexpr int32_t kSpiHoldSelect = 0x10;

// A 10-byte vendor CDB (6 bytes for INQUIRY) with its data phase.
struct Cdb {
  std::array<uint8_t, 10> bytes{};
  std::size_t length = 10;
  scsi::DataDirection direction = scsi::DataDirection::None;

  explicit Cdb(uint8_t opcode, scsi::DataDirection dir = scsi::DataDirection::None);
  // Field setters by the CDB's named places.
  Cdb& Byte2(uint8_t value);
  Cdb& Word2(uint16_t value);  // bytes 2-3
  Cdb& Byte4(uint8_t value);
  Cdb& Byte5(uint8_t value);
  Cdb& Word5(uint16_t value);  // bytes 5-6
  Cdb& DataLength(uint16_t value);  // bytes 7-8
};

Cdb InquiryCdb();
// 0xEB: slave address in bytes 2-3, flags in byte 4, register address by flags bits 2
// (one byte in byte 5) and 3 (with bit 2: two bytes in 5-6, high first).
Cdb I2cReadCdb(uint16_t slave, uint8_t flags, bool withRegister, uint16_t registerAddress,
               uint16_t length);
Cdb I2cWriteCdb(uint16_t slave, uint8_t flags, uint16_t length);
Cdb SpiSendCdb(uint8_t flags, uint16_t length);
Cdb SpiReceiveCdb(uint16_t length);
// 0xEA's clock for a mode: 0 1000 kHz, 1 400 kHz, 2 100 kHz, any other mode the given kHz.
uint16_t I2cClockOfMode(int32_t mode, int32_t kHz);

// The result of one command's outcome: 0, the mapped sense code, -400, or errno.
int32_t ResultOfOutcome(const scsi::Outcome& outcome);

struct HardwareInfo {
  uint8_t flags = 0;
  uint8_t supplyOn = 0;
  uint16_t clockKhz = 0;
  uint8_t voltage = 0;
};
HardwareInfo ParseHardwareInfo(const uint8_t answer[kHardwareInfoLength]);

// The two numbers of a product version text "a, b, c, d": the text up to the first comma
// and the text after it, each read as hexadecimal. False when there is no such text.
bool ParseProductVersion(const std::string& text, uint8_t* major, uint8_t* minor);

}  // namespace tarvik
