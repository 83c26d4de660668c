// SPDX-License-Identifier: MIT
// The host's wire format (wire/Tarvik2Wire.h) and the simulated firmware's own copy
// (sim/tarvik2/FirmwareWire.h) are written apart on purpose, so that a mistake on one side is
// not mirrored on the other. This test holds them together constant by constant; where they
// differ on purpose, the difference is listed below with its reason, and the list must stay
// true as well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/tarvik2/FirmwareWire.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "wire/Tarvik2Wire.h"

namespace {

namespace host = chipwright::wire;
namespace fw = sim::wire;

struct Pair {
  const char* name;
  uint64_t host;
  uint64_t firmware;
};

#define PAIR(hostConstant, firmwareConstant) \
  Pair { #hostConstant " / " #firmwareConstant, hostConstant, firmwareConstant }

// Constants both sides must agree on.
const std::vector<Pair> kSame = {
    // Command blocks and commands.
    PAIR(host::kBlockSize, fw::kCommandBlockSize),
    PAIR(host::kCommandBlockMark, fw::kCommandBlockMark),
    PAIR(host::command_block::kMark, fw::command_block::kMark),
    PAIR(host::command_block::kPayloadLength, fw::command_block::kPayloadLength),
    PAIR(host::command_block::kHeaderSize, fw::command_block::kHeaderSize),
    PAIR(host::command_block::kMaxPayload, fw::command_block::kMaxPayload),
    PAIR(host::command::kNumber, fw::command::kNumber),
    PAIR(host::command::kOpcode, fw::command::kOpcode),
    PAIR(host::command::kParameter, fw::command::kParameter),
    PAIR(host::command::kFields, fw::command::kHeadSize),
    PAIR(host::command::kFields, fw::field::kFirst),
    PAIR(host::command_block::kFirstOpcode, fw::command_block::kHeaderSize + fw::command::kOpcode),
    // Opcodes the host builds.
    PAIR(host::OP_I2C_PULLUP, fw::OP_I2C_PULLUP),
    PAIR(host::OP_I2C_SET_FREQ, fw::OP_I2C_SET_FREQ),
    PAIR(host::OP_I2C_READ, fw::OP_I2C_READ),
    PAIR(host::OP_I2C_WRITE, fw::OP_I2C_WRITE),
    PAIR(host::OP_I2C_SEND, fw::OP_I2C_SEND),
    PAIR(host::OP_I2C_ACKNOWLEDGE, fw::OP_I2C_ACKNOWLEDGE),
    PAIR(host::OP_SPI_SET_FREQ, fw::OP_SPI_SET_FREQ),
    PAIR(host::OP_SPI_TRANSMIT, fw::OP_SPI_TRANSMIT),
    PAIR(host::OP_WAIT_READSTATUS, fw::OP_WAIT_READSTATUS),
    PAIR(host::OP_POWER_CONTROL, fw::OP_POWER_CONTROL),
    PAIR(host::OP_MODE_CHANGE, fw::OP_MODE_CHANGE),
    PAIR(host::OP_SET_INTERVAL, fw::OP_SET_INTERVAL),
    PAIR(host::OP_CMD_END, fw::OP_CMD_END),
    PAIR(host::OP_WAIT_PROCESS, fw::OP_WAIT_PROCESS),
    // Fixed lengths of the commands the host builds, as the firmware measures them.
    PAIR(host::fixed_length::kShort, fw::ShapeOf(fw::OP_I2C_PULLUP).fixedLength),
    PAIR(host::fixed_length::kShort, fw::ShapeOf(fw::OP_POWER_CONTROL).fixedLength),
    PAIR(host::fixed_length::kShort, fw::ShapeOf(fw::OP_MODE_CHANGE).fixedLength),
    PAIR(host::fixed_length::kShort, fw::ShapeOf(fw::OP_CMD_END).fixedLength),
    PAIR(host::fixed_length::kMedium, fw::ShapeOf(fw::OP_I2C_SET_FREQ).fixedLength),
    PAIR(host::fixed_length::kMedium, fw::ShapeOf(fw::OP_SET_INTERVAL).fixedLength),
    PAIR(host::fixed_length::kMedium, fw::ShapeOf(fw::OP_WAIT_PROCESS).fixedLength),
    PAIR(host::fixed_length::kI2cWrite, fw::ShapeOf(fw::OP_I2C_WRITE).fixedLength),
    PAIR(host::fixed_length::kI2cSend, fw::ShapeOf(fw::OP_I2C_SEND).fixedLength),
    PAIR(host::fixed_length::kSpiSetFreq, fw::ShapeOf(fw::OP_SPI_SET_FREQ).fixedLength),
    PAIR(host::fixed_length::kI2cRead, fw::ShapeOf(fw::OP_I2C_READ).fixedLength),
    PAIR(host::fixed_length::kI2cAcknowledge, fw::ShapeOf(fw::OP_I2C_ACKNOWLEDGE).fixedLength),
    PAIR(host::fixed_length::kSpiTransmit, fw::ShapeOf(fw::OP_SPI_TRANSMIT).fixedLength),
    PAIR(host::fixed_length::kWaitReadStatus, fw::ShapeOf(fw::OP_WAIT_READSTATUS).fixedLength),
    // Where the data lengths of the data-carrying commands lie.
    PAIR(host::i2c::kDataLength, fw::ShapeOf(fw::OP_I2C_WRITE).dataLengthField),
    PAIR(host::i2c::kDataLength, fw::ShapeOf(fw::OP_I2C_SEND).dataLengthField),
    PAIR(host::spi::kSendLength, fw::ShapeOf(fw::OP_SPI_TRANSMIT).dataLengthField),
    // Command fields.
    PAIR(host::power_control::kSupplyOn, fw::power_control::kSupplyOn),
    PAIR(host::power_control::kVoltageShift, fw::power_control::kVoltageShift),
    PAIR(host::set_freq::kHertz, fw::frequency_field::kHertz),
    PAIR(host::set_freq::kSpiClockOptions, fw::frequency_field::kSpiOptions),
    PAIR(host::word_field::kValue, fw::word_field::kValue),
    PAIR(host::i2c::kSlaveAddress, fw::i2c_transfer::kSlaveAddress),
    PAIR(host::i2c::kFlags, fw::i2c_transfer::kControl),
    PAIR(host::i2c::kRegisterBytes, fw::i2c_transfer::kRegisterAddress),
    PAIR(host::i2c::kReadLength, fw::i2c_transfer::kReadLength),
    PAIR(host::i2c::kDataLength, fw::i2c_transfer::kWriteLength),
    PAIR(host::i2c::kDataLength, fw::i2c_send::kLength),
    PAIR(host::i2c::kRegisterCountShift, fw::i2c_transfer::kAddressCountShift),
    PAIR(host::i2c::kRegisterCountMask, fw::i2c_transfer::kAddressCountMask),
    PAIR(host::i2c::kSendFlags, fw::field::kFirst),
    PAIR(host::i2c::kSendFlagsValue, fw::i2c_send_flags::kRawBytes),
    PAIR(host::i2c::kSlaveAddress, fw::i2c_acknowledge::kSlaveAddress),
    PAIR(host::i2c::kAcknowledgeLimit, fw::i2c_acknowledge::kLimit),
    PAIR(host::spi::kFlags, fw::spi_transmit::kFlags),
    PAIR(host::spi::kWidthMask, fw::spi_transmit::kWidthMask),
    PAIR(host::spi::kDiscard, fw::spi_transmit::kDiscard),
    PAIR(host::spi::kEnd, fw::spi_transmit::kEndTransaction),
    PAIR(host::spi::kBitsPerWord, fw::spi_transmit::kWordBits),
    PAIR(host::spi::kReceiveLength, fw::spi_transmit::kReceiveLength),
    PAIR(host::spi::kSendLength, fw::spi_transmit::kSendLength),
    PAIR(host::wait_status::kStatusOpcode, fw::wait_readstatus::kStatusOpcode),
    PAIR(host::wait_status::kTimeout, fw::wait_readstatus::kPollLimit),
    PAIR(host::wait_status::kInterval, fw::wait_readstatus::kInterval),
    // Response blocks and responses.
    PAIR(host::kResponseBlockMark, fw::kResponseBlockMark),
    PAIR(host::response_block::kMark, fw::response_block::kMark),
    PAIR(host::response_block::kPayloadLength, fw::response_block::kPayloadLength),
    PAIR(host::response_block::kHeaderSize, fw::response_block::kHeaderSize),
    PAIR(host::response_block::kFullSize, fw::kResponseBlockSize),
    PAIR(host::response_block::kMaxPayload, fw::response_block::kMaxPayload),
    PAIR(host::response_block::kFirstOpcode,
         fw::response_block::kHeaderSize + fw::response::kOpcode),
    PAIR(host::response_block::kFirstStatus,
         fw::response_block::kHeaderSize + fw::response::kStatus),
    PAIR(host::response::kNumber, fw::response::kNumber),
    PAIR(host::response::kOpcode, fw::response::kOpcode),
    PAIR(host::response::kStatus, fw::response::kStatus),
    PAIR(host::response::kI2cReadLength, fw::response::kI2cReadLength),
    PAIR(host::response::kI2cReadData, fw::response::kI2cReadData),
    PAIR(host::response::kSpiLength, fw::response::kSpiLength),
    PAIR(host::response::kSpiData, fw::response::kSpiData),
    PAIR(host::response::kTrailerSize, fw::response::kTrailerSize),
    PAIR(host::response::kTrailerStatus, fw::response::kTrailerStatus),
    // Interrupt report.
    PAIR(host::report::kSize, fw::kReportSize),
    PAIR(host::report::kEvents, fw::report::kEvents),
    PAIR(host::report::kResponseReady, fw::report::kResponseReady),
    PAIR(host::report::kBufferChanged, fw::report::kCodeTaken),
    PAIR(host::report::kWantsCode, fw::report::kWantsCode),
    PAIR(host::report::kProgramEnded, fw::report::kProgramEnded),
    PAIR(host::report::kErrorWordInvalid, fw::report::kErrorWordInvalid),
    PAIR(host::report::kRunAgain, fw::report::kRunAgain),
    PAIR(host::report::kAlert, fw::report::kAlert),
    PAIR(host::report::kErrorWord, fw::report::kErrorWord),
    PAIR(host::error_word::kBufferOverflow, fw::EW_BUFFER_OVERFLOW),
    PAIR(host::error_word::kHeaderInvalid, fw::EW_HEADER_INVALID),
    PAIR(host::error_word::kPacketNumber, fw::EW_PACKET_NUMBER),
    PAIR(host::error_word::kSendTimeout, fw::EW_SEND_TIMEOUT),
    PAIR(host::error_word::kPacketSize, fw::EW_PACKET_SIZE),
    PAIR(host::error_word::kReceiveTimeout, fw::EW_RECEIVE_TIMEOUT),
    // Adapter statuses the firmware model raises, as the library's header names them.
    PAIR(TARVIK2_ST_PARAMETER, fw::ST_PARAMETER),
    PAIR(TARVIK2_ST_I2C_NO_ACK, fw::ST_I2C_NO_ACK),
    PAIR(TARVIK2_ST_I2C_TIMEOUT, fw::ST_I2C_TIMEOUT),
    PAIR(TARVIK2_ST_I2C_NO_POWER, fw::ST_I2C_NO_SUPPLY),
    PAIR(TARVIK2_ST_SPI_TIMEOUT, fw::ST_SPI_BUS_TIMEOUT),
    PAIR(TARVIK2_ST_COMMAND_NOT_IN_MODE, fw::ST_NOT_IN_MODE),
    PAIR(TARVIK2_ST_SPI_STATUS, fw::ST_SPI_STATUS),
    PAIR(TARVIK2_ST_SPI_COMM_TIMEOUT, fw::ST_SPI_TIMEOUT),
    PAIR(TARVIK2_ST_SPI_NO_POWER, fw::ST_SPI_NO_SUPPLY),
    PAIR(TARVIK2_ST_SPI_PARAMETER, fw::ST_SPI_PARAMETER),
    // Vendor requests and setup packets.
    PAIR(host::kVendorToDevice, fw::kRequestTypeVendorOut),
    PAIR(host::kVendorFromDevice, fw::kRequestTypeVendorIn),
    PAIR(host::REQ_RESET_CODE, fw::REQ_RESET_CODE),
    PAIR(host::REQ_EXECUTE_CODE, fw::REQ_EXECUTE_CODE),
    PAIR(host::REQ_SET_MODE, fw::REQ_SET_MODE),
    PAIR(host::REQ_GET_STATE_DEVICE, fw::REQ_DEVICE_STATE),
    PAIR(host::REQ_GET_BUFFER_SIZE, fw::REQ_BUFFER_STATE),
    PAIR(host::REQ_GET_REGIST_VALUE, fw::REQ_REGISTER_VALUES),
    PAIR(host::REQ_GET_STATE_HW, fw::REQ_HARDWARE_STATE),
    PAIR(host::REQ_GET_VERSION_FW, fw::REQ_FIRMWARE_VERSION),
    PAIR(host::REQ_GET_OVER_TICK, fw::REQ_OVER_TICK),
    PAIR(host::REQ_GET_SERIAL_TEXT, fw::REQ_SERIAL_TEXT),
    PAIR(host::REQ_GET_RESET_STATUS, fw::REQ_RESET_STATUS),
    PAIR(host::REQ_READ_EEPROM, fw::REQ_READ_CONFIG_MEMORY),
    PAIR(host::REQ_WRITE_EEPROM, fw::REQ_WRITE_CONFIG_MEMORY),
    PAIR(host::REQ_READ_CPU_MEMORY, fw::REQ_READ_CPU_MEMORY),
    PAIR(host::REQ_WRITE_CPU_MEMORY, fw::REQ_WRITE_CPU_MEMORY),
    PAIR(host::REQ_READ_PLD, fw::REQ_READ_LOGIC_MEMORY),
    PAIR(host::REQ_WRITE_PLD, fw::REQ_WRITE_LOGIC_MEMORY),
    PAIR(host::setup::kRequestType, fw::setup::kRequestType),
    PAIR(host::setup::kRequest, fw::setup::kRequest),
    PAIR(host::setup::kValue, fw::setup::kValue),
    PAIR(host::setup::kIndex, fw::setup::kIndex),
    PAIR(host::setup::kLength, fw::setup::kLength),
    // Reply records.
    PAIR(host::execute_record::kSize, fw::kExecuteRecordSize),
    PAIR(host::execute_record::kStartValue, fw::kExecuteStart),
    PAIR(host::device_state::kSize, fw::kDeviceStateSize),
    PAIR(host::device_state::kFlags, fw::device_state::kFlags),
    PAIR(host::device_state::kCodeBufferFull, fw::device_state::kCodeFull),
    PAIR(host::device_state::kCurrentCommand, fw::device_state::kCommandNumber),
    PAIR(host::buffer_state::kSize, fw::kBufferStateSize),
    PAIR(host::buffer_state::kCodeCapacity, fw::buffer_state::kCodeCapacity),
    PAIR(host::buffer_state::kCodeFree, fw::buffer_state::kCodeFree),
    PAIR(host::buffer_state::kResponseCapacity, fw::buffer_state::kResponseCapacity),
    PAIR(host::buffer_state::kResponseFree, fw::buffer_state::kResponseFree),
    PAIR(host::buffer_state::kWhollyFree, fw::kSixteenths),
    PAIR(host::register_values::kSize, fw::kRegisterValuesSize),
    PAIR(host::hardware_state::kSize, fw::kHardwareStateSize),
    PAIR(host::firmware_version::kSize, fw::kFirmwareVersionSize),
    PAIR(host::over_tick::kSize, fw::kOverTickSize),
    PAIR(host::reset_status::kSize, fw::kResetStatusSize),
    PAIR(host::reset_status::kPending, fw::reset_status::kPending),
    PAIR(host::serial_text::kSize, fw::kSerialTextSize),
};

// Constants that differ on purpose.
const std::vector<Pair> kDeliberatelyDifferent = {
    // The host builds no command longer than 16 fixed bytes; the firmware also measures the
    // slave configuration writes of 36 and 40 bytes.
    PAIR(host::command::kMaxFixedSize, fw::command::kMaxFixedSize),
    // The host reads response blocks into buffers of a command block's size; the firmware
    // sends at most 16352 bytes, so that a full block completes a 16384-byte read short.
    PAIR(host::kBlockSize, host::response_block::kFullSize),
};

TEST(WireCrossCheck, HostAndFirmwareAgreeOnEverySharedConstant) {
  for (const Pair& pair : kSame) EXPECT_EQ(pair.host, pair.firmware) << pair.name;
}

TEST(WireCrossCheck, TheListedDifferencesAreStillDifferences) {
  for (const Pair& pair : kDeliberatelyDifferent) EXPECT_NE(pair.host, pair.firmware) << pair.name;
}

TEST(WireCrossCheck, PaddingAgrees) {
  for (std::size_t n = 0; n < 12; ++n) {
    EXPECT_EQ(host::PaddedLength(n), fw::PaddedLength(n)) << n;
    EXPECT_EQ(host::PaddedLength(n), n + host::PadLength(n)) << n;
  }
}

// How the host measures a response of this opcode: its fixed length, or "data" when the
// length is carried in the response (0: the host cannot measure it).
std::string HostMeasure(uint8_t opcode) {
  host::DataResponseLayout layout{};
  if (host::FindDataResponseLayout(opcode, &layout)) return "data";
  return std::to_string(host::FixedResponseLength(opcode));
}

// The same for the firmware: the fixed length it answers with, "data" for the data-carrying
// responses of the commands it knows, 0 for opcodes it does not know.
std::string FirmwareMeasure(uint8_t opcode) {
  if (!fw::ShapeOf(opcode).known) return "0";
  std::size_t fixed = fw::FixedResponseLength(opcode);
  return fixed ? std::to_string(fixed) : "data";
}

TEST(WireCrossCheck, ResponseLengthsAgreeForEveryOpcode) {
  for (int op = 0; op < 256; ++op) {
    EXPECT_EQ(HostMeasure(static_cast<uint8_t>(op)), FirmwareMeasure(static_cast<uint8_t>(op)))
        << "opcode " << op;
  }
}

}  // namespace
