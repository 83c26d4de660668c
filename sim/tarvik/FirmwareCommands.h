// SPDX-License-Identifier: MIT
// The legacy adapter's command set as its firmware decodes it: the opcodes of the vendor CDBs,
// the fields of the CDB, and the sense data it reports failures with. The host side keeps its
// own definitions (tarviklib/TarvikCommands.h); a test checks that the two agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::tarvik_fw {

// Vendor CDBs are 10 bytes; lengths and 16-bit values are big-endian.
constexpr std::size_t kCdbLength = 10;
namespace cdb {
constexpr std::size_t kOpcode = 0;
constexpr std::size_t kByte2 = 2;    // value, flags or register; first byte of a 16-bit field
constexpr std::size_t kByte4 = 4;    // mode, flags or value
constexpr std::size_t kByte5 = 5;    // register address (high byte of two) / EEPROM address
constexpr std::size_t kLength = 7;   // bytes 7-8: data phase length
}  // namespace cdb

enum Opcode : uint8_t {
  kTestUnitReady = 0x00,
  kRequestSense = 0x03,
  kInquiry = 0x12,
  kFirmwareVersion = 0xDA,
  kLed = 0xDB,
  kPower = 0xDC,
  kMode = 0xDD,
  kHardwareInfo = 0xDE,
  kInterval = 0xDF,
  kGpoWrite = 0xE1,
  kGpoRead = 0xE2,
  kI2cPullup = 0xE8,
  kI2cBusReset = 0xE9,
  kI2cClock = 0xEA,
  kI2cRead = 0xEB,
  kI2cWrite = 0xEC,
  kI2cSlaveData = 0xED,
  kI2cResponseData = 0xEE,
  kI2cSlaveStatus = 0xEF,
  kSpiClock = 0xF0,
  kSpiSend = 0xF1,
  kSpiReceive = 0xF2,
  kSpiResponseData = 0xF3,
  kSpiSlaveData = 0xF4,
  kSpiSlaveStatus = 0xF5,
  kEepromRead = 0xF8,
  kEepromWrite = 0xF9,
  kDebugRead = 0xFA,
  kDebugWrite = 0xFB,
  kFirmwareUpdate = 0xFE,
};

// Power byte: bit 0 target supply on, one voltage bit.
constexpr uint8_t kPowerOn = 0x01;
constexpr uint8_t kPower3V3 = 0x02;
constexpr uint8_t kPower5V0 = 0x04;

// Mode byte: bit 2 I2C (else SPI), bit 1 slave.
constexpr uint8_t kModeI2c = 0x04;
constexpr uint8_t kModeSlave = 0x02;

// I2C flags: bit 1 ends the transfer with a stop (else the next transfer starts with a
// repeated start); bits 2 and 3 select one or two register-address bytes of a read.
constexpr uint8_t kI2cStop = 0x02;
constexpr uint8_t kI2cRegister = 0x04;
constexpr uint8_t kI2cRegisterWide = 0x08;

// SPI send flags: bit 4 keeps slave select asserted after the phase.
constexpr uint8_t kSpiHoldSelect = 0x10;

// The adapter's buffers: one SPI phase, one slave block.
constexpr std::size_t kSpiPhaseLimit = 256;
constexpr std::size_t kSlaveBufferSize = 260;
constexpr std::size_t kSlaveStatusLength = 6;
constexpr std::size_t kEepromSize = 256;

// Failures: sense key 3 (medium error) with additional sense code 0x80 and a qualifier
// naming the cause; an opcode the firmware does not know gives key 5 (illegal request).
constexpr uint8_t kSenseKeyMediumError = 0x03;
constexpr uint8_t kSenseKeyIllegalRequest = 0x05;
constexpr uint8_t kAdapterSenseCode = 0x80;
constexpr uint8_t kInvalidOpcodeSenseCode = 0x20;
enum Qualifier : uint8_t {
  kQualifierTimeout = 1,
  kQualifierCommunication = 2,
  kQualifierI2cCollision = 3,
  kQualifierI2cOverflow = 4,
  kQualifierI2cNoAck = 5,
  kQualifierSpiOverflow = 6,
};

// Fixed-format sense data.
namespace sense {
constexpr std::size_t kLength = 18;
constexpr uint8_t kCurrentFixed = 0x70;
constexpr std::size_t kKey = 2;
constexpr std::size_t kAdditionalLength = 7;
constexpr std::size_t kCode = 12;
constexpr std::size_t kQualifier = 13;
}  // namespace sense

}  // namespace sim::tarvik_fw
