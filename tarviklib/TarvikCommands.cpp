// SPDX-License-Identifier: MIT
#include "tarviklib/TarvikCommands.h"

#include <cstdlib>

#include "platform/ByteOrder.h"
#include "tarviklib/include/tarvikapi.h"

namespace tarvik {

namespace {

// Places in the CDB.
constexpr std::size_t kAtByte2 = 2;
constexpr std::size_t kAtByte4 = 4;
constexpr std::size_t kAtByte5 = 5;
constexpr std::size_t kAtLength = 7;
constexpr std::size_t kInquiryCdbLength = 6;
constexpr std::size_t kInquiryAllocation = 4;

// Sense data: key in byte 2 (low four bits), additional sense code in byte 12, qualifier in
// byte 13. The adapter's own failures are key 3 (medium error) with code 0x80.
constexpr std::size_t kSenseKeyAt = 2;
constexpr std::size_t kSenseCodeAt = 12;
constexpr std::size_t kSenseQualifierAt = 13;
constexpr uint8_t kAdapterSenseKey = 0x03;
constexpr uint8_t kAdapterSenseCode = 0x80;

// Flag bits of 0xEB's register address.
constexpr uint8_t kRegisterByte = 0x04;
constexpr uint8_t kRegisterWide = 0x08;

}  // namespace

Cdb::Cdb(uint8_t opcode, scsi::DataDirection dir) : direction(dir) { bytes[0] = opcode; }
Cdb& Cdb::Byte2(uint8_t value) { bytes[kAtByte2] = value; return *this; }
Cdb& Cdb::Word2(uint16_t value) { platform::StoreBe16(&bytes[kAtByte2], value); return *this; }
Cdb& Cdb::Byte4(uint8_t value) { bytes[kAtByte4] = value; return *this; }
Cdb& Cdb::Byte5(uint8_t value) { bytes[kAtByte5] = value; return *this; }
Cdb& Cdb::Word5(uint16_t value) { platform::StoreBe16(&bytes[kAtByte5], value); return *this; }
Cdb& Cdb::DataLength(uint16_t value) { platform::StoreBe16(&bytes[kAtLength], value); return *this; }

Cdb InquiryCdb() {
  Cdb cdb(scsi::kInquiryOpcode, scsi::DataDirection::In);
  cdb.length = kInquiryCdbLength;
  cdb.bytes[kInquiryAllocation] = static_cast<uint8_t>(scsi::kInquiryLength);
  return cdb;
}

Cdb I2cReadCdb(uint16_t slave, uint8_t flags, bool withRegister, uint16_t registerAddress,
               uint16_t length) {
  Cdb cdb(kOpI2cRead, scsi::DataDirection::In);
  cdb.Word2(slave).Byte4(flags).DataLength(length);
  if (withRegister && (flags & kRegisterByte)) {
    if (flags & kRegisterWide) cdb.Word5(registerAddress);
    else cdb.Byte5(static_cast<uint8_t>(registerAddress));
  }
  return cdb;
}

Cdb I2cWriteCdb(uint16_t slave, uint8_t flags, uint16_t length) {
  Cdb cdb(kOpI2cWrite, scsi::DataDirection::Out);
  cdb.Word2(slave).Byte4(flags).DataLength(length);
  return cdb;
}

Cdb SpiSendCdb(uint8_t flags, uint16_t length) {
  Cdb cdb(kOpSpiSend, scsi::DataDirection::Out);
  cdb.Byte2(flags).DataLength(length);
  return cdb;
}

Cdb SpiReceiveCdb(uint16_t length) {
  Cdb cdb(kOpSpiReceive, scsi::DataDirection::In);
  cdb.DataLength(length);
  return cdb;
}

uint16_t I2cClockOfMode(int32_t mode, int32_t kHz) {
  switch (mode) {
    case 0: return 1000;
    case 1: return 400;
    case 2: return 100;
    default: return static_cast<uint16_t>(kHz);
  }
}

int32_t ResultOfOutcome(const scsi::Outcome& outcome) {
  if (outcome.osError != 0) return outcome.osError;
  const uint8_t key = outcome.senseLength > kSenseKeyAt ? outcome.sense[kSenseKeyAt] & 0x0F : 0;
  if (key == 0) {
    // A check condition without sense data is a failure all the same.
    return outcome.status == scsi::kStatusGood ? 0 : TARVIK_ERR_UNDEFINED;
  }
  if (key != kAdapterSenseKey || outcome.senseLength <= kSenseQualifierAt ||
      outcome.sense[kSenseCodeAt] != kAdapterSenseCode) {
    return TARVIK_ERR_UNDEFINED;
  }
  switch (outcome.sense[kSenseQualifierAt]) {
    case 1: return TARVIK_ERR_TIMEOUT;
    case 2: return TARVIK_ERR_COMM;
    case 3: return TARVIK_ERR_I2C_COLLISION;
    case 4: return TARVIK_ERR_I2C_OVERFLOW;
    case 5: return TARVIK_ERR_I2C_NO_ACK;
    case 6: return TARVIK_ERR_SPI_OVERFLOW;
    default: return TARVIK_ERR_UNDEFINED;
  }
}

HardwareInfo ParseHardwareInfo(const uint8_t answer[kHardwareInfoLength]) {
  HardwareInfo info;
  info.flags = answer[0] & 0x02;
  info.supplyOn = (answer[0] & 0x01) ? 1 : 0;
  info.clockKhz = platform::LoadBe16(answer + 1);
  info.voltage = answer[6] & 0x06;
  return info;
}

bool ParseProductVersion(const std::string& text, uint8_t* major, uint8_t* minor) {
  const std::size_t comma = text.find(',');
  if (text.empty() || comma == std::string::npos) return false;
  *major = static_cast<uint8_t>(std::strtoul(text.substr(0, comma).c_str(), nullptr, 16));
  *minor = static_cast<uint8_t>(std::strtoul(text.c_str() + comma + 1, nullptr, 16));
  return true;
}

}  // namespace tarvik
