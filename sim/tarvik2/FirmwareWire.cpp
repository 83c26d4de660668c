// SPDX-License-Identifier: MIT
#include "sim/tarvik2/FirmwareWire.h"

#include <array>
#include <cstring>

#include "platform/ByteOrder.h"

namespace sim::wire {

namespace {

struct OpcodeEntry {
  CommandShape shape;
  uint8_t responseLength = 0;  // 0: carries data (measured from its length fields)
};

constexpr CommandShape Fixed(uint8_t length) { return CommandShape{true, length, 0, 0}; }
constexpr CommandShape WithData(uint8_t length, uint8_t field, uint8_t width) {
  return CommandShape{true, length, field, width};
}

// Commands of the host's programs and of the library's single-command exports, and the
// remaining opcodes the host knows a response length for (their commands carry no fields
// this firmware reads, so they take the 4-byte head only).
constexpr std::array<OpcodeEntry, 256> BuildTable() {
  std::array<OpcodeEntry, 256> t{};
  auto set = [&t](uint8_t op, CommandShape shape, uint8_t responseLength) {
    t[op] = OpcodeEntry{shape, responseLength};
  };
  // Responses of 8 bytes.
  for (uint8_t op : {0x88, 0x9B, 0x9C, 0x9D, 0x9E, 0xA0, 0xA1, 0xB3, 0xB4, 0x61, 0x64, 0x65,
                     0x68}) {
    set(op, Fixed(4), 8);
  }
  // Responses of 12 bytes.
  for (uint8_t op : {0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9F, 0xB0, 0xB1, 0xB2, 0x60,
                     0x63, 0x67}) {
    set(op, Fixed(4), 12);
  }
  set(OP_RESET, Fixed(4), 8);
  set(OP_GET_FW_VERSION, Fixed(4), 12);
  set(OP_LED_CONTROL, Fixed(4), 8);
  set(OP_POWER_CONTROL, Fixed(4), 8);
  set(OP_MODE_CHANGE, Fixed(4), 8);
  set(OP_SET_INTERVAL, Fixed(8), 8);
  set(OP_GET_HW_INFO, Fixed(4), 24);
  set(OP_CMD_END, Fixed(4), 8);
  set(OP_GET_FREQ_EX, Fixed(4), 20);
  set(OP_DIO_SET_MODE, Fixed(8), 8);
  set(OP_DIO_GET_MODE, Fixed(4), 12);
  set(OP_DIO_SET, Fixed(8), 8);
  set(OP_DIO_GET, Fixed(4), 12);
  set(OP_DIO_SET_CHATTERING, Fixed(8), 8);
  set(OP_DIO_GET_CHATTERING, Fixed(4), 12);
  set(OP_SET_REG, Fixed(8), 8);
  set(OP_GET_REG, Fixed(4), 12);
  set(OP_WAIT_PROCESS, Fixed(8), 8);
  set(OP_WAIT_INTERRUPT, Fixed(8), 8);

  set(OP_I2C_PULLUP, Fixed(4), 8);
  set(OP_I2C_BUS_RESET, Fixed(4), 8);
  set(OP_I2C_SET_FREQ, Fixed(8), 8);
  set(OP_I2C_READ, Fixed(16), 0);
  set(OP_I2C_WRITE, WithData(12, i2c_transfer::kWriteLength, 4), 8);
  set(OP_I2C_SLAVE_START, Fixed(4), 8);
  set(OP_I2C_SLAVE_END, Fixed(4), 8);
  set(OP_I2C_READ_SLAVE_CONFIG, Fixed(4), 40);
  set(OP_I2C_WRITE_SLAVE_CONFIG, Fixed(36), 8);
  set(OP_I2C_READ_SLAVE_DATA, Fixed(8), 0);
  set(OP_I2C_WRITE_SLAVE_DATA, WithData(8, slave_data::kLength, 2), 8);
  set(OP_I2C_SEND, WithData(12, i2c_send::kLength, 4), 8);
  set(OP_I2C_RESET_DEVICE, Fixed(12), 8);
  set(OP_I2C_ACKNOWLEDGE, Fixed(16), 12);
  set(OP_I2C_READ_MASTER_CONFIG, Fixed(4), 12);
  set(OP_I2C_WRITE_MASTER_CONFIG, Fixed(8), 8);
  set(OP_I2C_READ_MASTER_DATA, Fixed(16), 0);
  set(OP_I2C_WRITE_MASTER_DATA, WithData(12, master_data::kWriteLength, 4), 12);
  set(OP_I2C_MASTER_ACKNOWLEDGE, Fixed(16), 12);

  set(OP_SPI_SET_FREQ, Fixed(12), 8);
  set(OP_SPI_GET_FREQ, Fixed(4), 16);
  set(OP_SPI_TRANSMIT, WithData(16, spi_transmit::kSendLength, 4), 0);
  set(OP_SPI_SLAVE_START, Fixed(4), 8);
  set(OP_SPI_SLAVE_END, Fixed(4), 8);
  set(OP_SPI_READ_SLAVE_CONFIG, Fixed(4), 44);
  set(OP_SPI_WRITE_SLAVE_CONFIG, Fixed(40), 8);
  set(OP_SPI_READ_SLAVE_DATA, Fixed(8), 0);
  set(OP_SPI_WRITE_SLAVE_DATA, WithData(8, slave_data::kLength, 2), 8);
  set(OP_SPI_READ_SLAVE_STATUS, Fixed(4), 16);
  set(OP_SPI_WRITE_SLAVE_STATUS, Fixed(8), 8);
  set(OP_WAIT_READSTATUS, Fixed(16), 12);
  set(OP_SPI_GET_SLAVE_SELECT, Fixed(4), 12);
  set(OP_SPI_SET_SLAVE_SELECT, Fixed(8), 8);
  set(OP_SPI_READ_MASTER_CONFIG, Fixed(4), 12);
  set(OP_SPI_WRITE_MASTER_CONFIG, Fixed(8), 8);
  set(OP_SPI_TRANSFER, WithData(16, spi_transfer::kSendLength, 4), 0);
  return t;
}

constexpr std::array<OpcodeEntry, 256> kTable = BuildTable();
const std::array<OpcodeEntry, 256>& Table() { return kTable; }

}  // namespace

CommandShape ShapeOf(uint8_t opcode) { return Table()[opcode].shape; }

std::size_t FixedResponseLength(uint8_t opcode) { return Table()[opcode].responseLength; }

void EncodeDeviceState(const DeviceStateValues& v, uint8_t out[kDeviceStateSize]) {
  std::memset(out, 0, kDeviceStateSize);
  uint8_t flags = 0;
  if (v.running) flags |= device_state::kRunning;
  if (v.starved) flags |= device_state::kStarved;
  if (v.codeFull) flags |= device_state::kCodeFull;
  if (v.responseWaiting) flags |= device_state::kResponseWaiting;
  if (v.ended) flags |= device_state::kEnded;
  if (v.supplyOn) flags |= device_state::kSupplyOn;
  if (v.storedMode) flags |= device_state::kStoredMode;
  out[device_state::kFlags] = flags;
  out[device_state::kInterface] = v.interface;
  out[device_state::kLastStatus] = v.lastStatus;
  out[device_state::kCodeBlocks] = v.codeBlocks;
  platform::StoreBe16(out + device_state::kProgramsRun, v.programsRun);
  platform::StoreBe16(out + device_state::kCommandNumber, v.commandNumber);
}

void EncodeBufferState(const BufferStateValues& v, uint8_t out[kBufferStateSize]) {
  std::memset(out, 0, kBufferStateSize);
  out[buffer_state::kCodeCapacity] = kSixteenths;
  out[buffer_state::kCodeFree] = v.codeFree16;
  out[buffer_state::kResponseCapacity] = kSixteenths;
  out[buffer_state::kResponseFree] = v.responseFree16;
  platform::StoreBe16(out + buffer_state::kCodeBlocks, v.codeBlocks);
  platform::StoreBe16(out + buffer_state::kResponseBlocks, v.responseBlocks);
}

void EncodeReport(const ReportValues& v, uint8_t out[kReportSize]) {
  std::memset(out, 0, kReportSize);
  out[report::kEvents] = v.events;
  out[report::kEvents2] = v.events2;
  platform::StoreBe16(out + report::kCommandNumber, v.commandNumber);
  out[report::kCodeFree] = v.codeFree16;
  out[report::kResponseFree] = v.responseFree16;
  platform::StoreBe16(out + report::kResponsesWaiting, v.responsesWaiting);
  platform::StoreBe32(out + report::kSequence, v.sequence);
  platform::StoreLe16(out + report::kErrorWord, v.errorWord);
  out[report::kLastStatus] = v.lastStatus;
}

uint8_t FreeSixteenths(std::size_t used, std::size_t capacity) {
  if (capacity == 0 || used >= capacity) return 0;
  if (used == 0) return kSixteenths;
  std::size_t free16 = (capacity - used) * kSixteenths / capacity;
  return static_cast<uint8_t>(free16 >= kSixteenths ? kSixteenths - 1 : free16);
}

void EncodeSerialText(const char* serial, uint8_t out[kSerialTextSize]) {
  std::memset(out, 0, kSerialTextSize);
  for (std::size_t i = 0; i < kSerialTextSize / 2 && serial[i] != '\0'; ++i) {
    platform::StoreLe16(out + 2 * i, static_cast<uint8_t>(serial[i]));
  }
}

void EncodeResponseBlockHeader(uint8_t* block, std::size_t payloadLength) {
  std::memset(block, 0, response_block::kHeaderSize);
  block[response_block::kMark] = kResponseBlockMark;
  platform::StoreBe16(block + response_block::kPayloadLength,
                      static_cast<uint16_t>(payloadLength));
}

}  // namespace sim::wire
