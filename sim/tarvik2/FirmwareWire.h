// SPDX-License-Identifier: MIT
// What the simulated KOR-TARVIK2 firmware reads from and writes to the host, byte by byte:
// command blocks and commands, response blocks and responses, the 32-byte interrupt report
// and the reply records of the vendor control requests. Every offset the firmware model uses
// on the wire is named here; the records are encoded in FirmwareWire.cpp and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::wire {

// ---- Command blocks (bulk OUT, endpoint 0x01) ----
constexpr std::size_t kCommandBlockSize = 16384;
namespace command_block {
constexpr std::size_t kMark = 0;           // 1 byte: kCommandBlockMark
constexpr std::size_t kPayloadLength = 2;  // 2 bytes, big-endian: bytes after the header
constexpr std::size_t kHeaderSize = 12;    // bytes 4-11 are not read by the firmware
constexpr std::size_t kMaxPayload = kCommandBlockSize - kHeaderSize;
}  // namespace command_block
constexpr uint8_t kCommandBlockMark = 0xDA;

// ---- One command inside the payload stream ----
namespace command {
constexpr std::size_t kNumber = 0;     // 2 bytes, big-endian
constexpr std::size_t kOpcode = 2;     // 1 byte
constexpr std::size_t kParameter = 3;  // 1 byte
constexpr std::size_t kHeadSize = 4;   // number, opcode, parameter
constexpr std::size_t kMaxFixedSize = 40;
}  // namespace command

// ---- Response blocks (bulk IN, endpoint 0x82) ----
// A full response block is 16352 bytes: the host's chunked reads copy data out of blocks of
// exactly that size, and a bulk IN of 16384 bytes completes short with it.
constexpr std::size_t kResponseBlockSize = 16352;
namespace response_block {
constexpr std::size_t kMark = 0;           // 1 byte: kResponseBlockMark
constexpr std::size_t kPayloadLength = 2;  // 2 bytes, big-endian: bytes after the header
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxPayload = kResponseBlockSize - kHeaderSize;  // 16344
}  // namespace response_block
constexpr uint8_t kResponseBlockMark = 0xDB;

// ---- One response ----
namespace response {
constexpr std::size_t kNumber = 0;  // 2 bytes: number of the command answered
constexpr std::size_t kOpcode = 2;
constexpr std::size_t kStatus = 3;
constexpr std::size_t kFields = 4;
// OP_I2C_READ: bytes 12-15 = data length L, data from 16.
constexpr std::size_t kI2cReadLength = 12;
constexpr std::size_t kI2cReadData = 16;
// OP_I2C_READ: bytes 4-11 repeat the command's slave address, control and register bytes.
constexpr std::size_t kI2cReadEcho = 4;
constexpr std::size_t kI2cReadEchoLength = 8;
// OP_SPI_TRANSMIT: byte 4 the flags, byte 5 bits per word, bytes 8-11 = data length L,
// data from 12.
constexpr std::size_t kSpiFlags = 4;
constexpr std::size_t kSpiWordBits = 5;
constexpr std::size_t kSpiLength = 8;
constexpr std::size_t kSpiData = 12;
// The 4-byte trailer after the padded data of a data-carrying response.
constexpr std::size_t kTrailerSize = 4;
constexpr std::size_t kTrailerOpcode = 0;
constexpr std::size_t kTrailerStatus = 1;
}  // namespace response

// Data are padded with zeros to a multiple of 4.
constexpr std::size_t PaddedLength(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// ---- Opcodes ----
enum Opcode : uint8_t {
  OP_DIO_SET_MODE = 0x70,
  OP_DIO_GET_MODE = 0x71,
  OP_DIO_SET = 0x72,
  OP_DIO_GET = 0x73,
  OP_DIO_SET_CHATTERING = 0x74,
  OP_DIO_GET_CHATTERING = 0x75,
  OP_I2C_PULLUP = 0x40,
  OP_I2C_BUS_RESET = 0x41,
  OP_I2C_SET_FREQ = 0x42,
  OP_I2C_READ = 0x43,
  OP_I2C_WRITE = 0x44,
  OP_I2C_SLAVE_START = 0x45,
  OP_I2C_SLAVE_END = 0x46,
  OP_I2C_READ_SLAVE_CONFIG = 0x47,
  OP_I2C_WRITE_SLAVE_CONFIG = 0x48,
  OP_I2C_READ_SLAVE_DATA = 0x49,
  OP_I2C_WRITE_SLAVE_DATA = 0x4A,
  OP_I2C_SEND = 0x4D,
  OP_I2C_RESET_DEVICE = 0x4E,
  OP_I2C_ACKNOWLEDGE = 0x4F,
  OP_SPI_SET_FREQ = 0x50,
  OP_SPI_GET_FREQ = 0x51,
  OP_SPI_TRANSMIT = 0x52,
  OP_SPI_SLAVE_START = 0x53,
  OP_SPI_SLAVE_END = 0x54,
  OP_SPI_READ_SLAVE_CONFIG = 0x55,
  OP_SPI_WRITE_SLAVE_CONFIG = 0x56,
  OP_SPI_READ_SLAVE_DATA = 0x57,
  OP_SPI_WRITE_SLAVE_DATA = 0x58,
  OP_SPI_READ_SLAVE_STATUS = 0x59,
  OP_SPI_WRITE_SLAVE_STATUS = 0x5A,
  OP_WAIT_READSTATUS = 0x5F,
  OP_RESET = 0x80,
  OP_GET_FW_VERSION = 0x81,
  OP_LED_CONTROL = 0x82,
  OP_POWER_CONTROL = 0x83,
  OP_MODE_CHANGE = 0x84,
  OP_SET_INTERVAL = 0x85,
  OP_GET_HW_INFO = 0x86,
  OP_CMD_END = 0x87,
  OP_GET_FREQ_EX = 0x89,
  OP_SET_REG = 0x90,
  OP_GET_REG = 0x91,
  OP_WAIT_PROCESS = 0x92,
  OP_WAIT_INTERRUPT = 0x93,
  OP_I2C_READ_MASTER_CONFIG = 0xC0,
  OP_I2C_WRITE_MASTER_CONFIG = 0xC1,
  OP_I2C_READ_MASTER_DATA = 0xC2,
  OP_I2C_WRITE_MASTER_DATA = 0xC3,
  OP_I2C_MASTER_ACKNOWLEDGE = 0xC4,
  OP_SPI_GET_SLAVE_SELECT = 0xE0,
  OP_SPI_SET_SLAVE_SELECT = 0xE1,
  OP_SPI_READ_MASTER_CONFIG = 0xE2,
  OP_SPI_WRITE_MASTER_CONFIG = 0xE3,
  OP_SPI_TRANSFER = 0xE4,
};

// Fields of the commands whose fields the firmware reads (offsets within the command).
namespace field {
constexpr std::size_t kFirst = 4;   // the first field byte after the head
constexpr std::size_t kSecond = 5;
constexpr std::size_t kWord = 4;    // a 16-bit or 32-bit value starting at the first field
}  // namespace field
namespace i2c_send_flags {
constexpr uint8_t kRawBytes = 0x10;  // OP_I2C_SEND byte 4: bytes without an address phase
}
// The slave-data reads 0x49 / 0x57 are answered with data like OP_I2C_READ (16-byte head,
// data, trailer), so this table gives them no fixed length.
namespace slave_data_response {
constexpr std::size_t kAddress = 4;  // 2 bytes
}
namespace i2c_transfer {  // OP_I2C_READ, OP_I2C_WRITE
constexpr std::size_t kSlaveAddress = 5;
constexpr std::size_t kControl = 6;
constexpr int kAddressCountShift = 4;  // OP_I2C_READ: bits 4-6 = register-address bytes
constexpr uint8_t kAddressCountMask = 0x07;
constexpr std::size_t kRegisterAddress = 8;  // OP_I2C_READ: 4 bytes in sending order
constexpr std::size_t kReadLength = 12;      // OP_I2C_READ: 4 bytes
constexpr std::size_t kWriteLength = 8;      // OP_I2C_WRITE: 4 bytes; data follow at 12
}  // namespace i2c_transfer
namespace i2c_send {  // OP_I2C_SEND
constexpr std::size_t kLength = 8;
}
namespace i2c_acknowledge {  // OP_I2C_ACKNOWLEDGE, OP_I2C_MASTER_ACKNOWLEDGE
constexpr std::size_t kSlaveAddress = 5;
constexpr std::size_t kLimit = 8;  // 4 bytes, least-significant first: polling limit in ms
}  // namespace i2c_acknowledge
namespace spi_transmit {  // OP_SPI_TRANSMIT
constexpr std::size_t kFlags = 4;
constexpr uint8_t kWidthMask = 0x03;  // 0 single, 1 dual, 2 quad
constexpr uint8_t kDiscard = 0x10;
constexpr uint8_t kEndTransaction = 0x20;
constexpr std::size_t kWordBits = 5;
constexpr std::size_t kReceiveLength = 8;
constexpr std::size_t kSendLength = 12;
}  // namespace spi_transmit
namespace spi_transfer {  // OP_SPI_TRANSFER (the library's full-duplex form)
constexpr std::size_t kFlags = 4;
constexpr std::size_t kReceiveLength = 8;
constexpr std::size_t kSendLength = 12;
}  // namespace spi_transfer
namespace wait_readstatus {  // OP_WAIT_READSTATUS
constexpr std::size_t kStatusOpcode = 4;
constexpr std::size_t kBusyMask = 5;   // 0 = bit 0 (write in progress)
constexpr std::size_t kReadyValue = 6;
constexpr std::size_t kPollLimit = 8;  // 4 bytes, least-significant first: number of polls
constexpr std::size_t kInterval = 12;  // 2 bytes, least-significant first: ms between polls
}  // namespace wait_readstatus
namespace power_control {  // OP_POWER_CONTROL parameter byte
constexpr uint8_t kSupplyOn = 0x01;
constexpr int kVoltageShift = 1;
constexpr uint8_t kVoltageMask = 0x07;
}  // namespace power_control
namespace word_field {  // OP_SET_INTERVAL, OP_WAIT_PROCESS, OP_WAIT_INTERRUPT: 16 bits
constexpr std::size_t kValue = 4;
}
namespace frequency_field {  // OP_I2C_SET_FREQ, OP_SPI_SET_FREQ: Hz, 32 bits
constexpr std::size_t kHertz = 4;
constexpr std::size_t kSpiOptions = 8;
}  // namespace frequency_field
namespace slave_data {  // OP_I2C_READ/WRITE_SLAVE_DATA, OP_SPI_READ/WRITE_SLAVE_DATA
constexpr std::size_t kAddress = 4;  // 2 bytes
constexpr std::size_t kLength = 6;   // 2 bytes; data of the writes follow at 8
}  // namespace slave_data
namespace master_data {  // OP_I2C_READ_MASTER_DATA / OP_I2C_WRITE_MASTER_DATA
constexpr std::size_t kReadLength = 12;   // 0xC2: 4 bytes
constexpr std::size_t kWriteLength = 8;   // 0xC3: 4 bytes; data follow at 12
}  // namespace master_data

// How long a command is and where its data length comes from.
struct CommandShape {
  bool known = false;
  uint8_t fixedLength = 0;  // including the 4-byte head
  // Data after the fixed part: the 32-bit (or 16-bit) length field at this offset, 0 = none.
  uint8_t dataLengthField = 0;
  uint8_t dataLengthWidth = 0;  // 2 or 4 bytes
};
CommandShape ShapeOf(uint8_t opcode);

// Fixed response lengths of the opcodes without data (0 = the opcode carries data or is
// unknown). The host measures responses with a table of its own (wire/Tarvik2Wire.cpp);
// tests/wire/WireCrossCheckTest.cpp holds the two together.
std::size_t FixedResponseLength(uint8_t opcode);

// ---- Interrupt report (interrupt IN, endpoint 0x83) ----
constexpr std::size_t kReportSize = 32;
namespace report {
constexpr std::size_t kEvents = 0;
constexpr uint8_t kResponseReady = 0x01;   // one per response block
constexpr uint8_t kCodeTaken = 0x04;       // not raised by this firmware
constexpr uint8_t kWantsCode = 0x08;       // one per code block of room freed
constexpr uint8_t kProgramEnded = 0x10;
constexpr uint8_t kErrorWordInvalid = 0x20;
constexpr uint8_t kRunAgain = 0x40;
constexpr uint8_t kAlert = 0x80;
constexpr std::size_t kEvents2 = 1;
constexpr std::size_t kCommandNumber = 2;      // 2 bytes, big-endian
constexpr std::size_t kCodeFree = 4;           // 16ths of the code buffer
constexpr std::size_t kResponseFree = 5;       // 16ths of the response buffer
constexpr std::size_t kResponsesWaiting = 6;   // 2 bytes, big-endian: blocks
constexpr std::size_t kSequence = 8;           // 4 bytes, big-endian: report counter
constexpr std::size_t kErrorWord = 12;         // 2 bytes, little-endian
constexpr std::size_t kLastStatus = 14;        // status of the last failed command
}  // namespace report

// ---- Vendor control requests ----
enum Request : uint8_t {
  REQ_RESET_CODE = 0x01,
  REQ_EXECUTE_CODE = 0x02,
  REQ_SET_MODE = 0x03,
  REQ_DEVICE_STATE = 0x41,
  REQ_BUFFER_STATE = 0x42,
  REQ_REGISTER_VALUES = 0x43,
  REQ_HARDWARE_STATE = 0x44,
  REQ_FIRMWARE_VERSION = 0x45,
  REQ_OVER_TICK = 0x46,
  REQ_SERIAL_TEXT = 0x48,
  REQ_RESET_STATUS = 0x49,
  REQ_READ_CONFIG_MEMORY = 0x81,
  REQ_WRITE_CONFIG_MEMORY = 0x82,
  REQ_READ_CPU_MEMORY = 0x83,
  REQ_WRITE_CPU_MEMORY = 0x84,
  REQ_READ_LOGIC_MEMORY = 0x85,
  REQ_WRITE_LOGIC_MEMORY = 0x86,
};
constexpr uint8_t kRequestTypeVendorOut = 0x40;
constexpr uint8_t kRequestTypeVendorIn = 0xC0;
namespace setup {
constexpr std::size_t kRequestType = 0;
constexpr std::size_t kRequest = 1;
constexpr std::size_t kValue = 2;   // little-endian
constexpr std::size_t kIndex = 4;   // little-endian
constexpr std::size_t kLength = 6;  // little-endian
}  // namespace setup

// Execute record (request 0x02, 16 bytes): byte 0 = 1 starts the stored program.
constexpr std::size_t kExecuteRecordSize = 16;
constexpr uint8_t kExecuteStart = 1;

// Device state (request 0x41, 8 bytes).
constexpr std::size_t kDeviceStateSize = 8;
namespace device_state {
constexpr std::size_t kFlags = 0;
constexpr uint8_t kRunning = 0x01;
constexpr uint8_t kStarved = 0x02;       // the program waits for code
constexpr uint8_t kCodeFull = 0x04;      // takes no more code now
constexpr uint8_t kResponseWaiting = 0x08;
constexpr uint8_t kEnded = 0x10;         // the last program ran to its end
constexpr uint8_t kSupplyOn = 0x20;
constexpr uint8_t kStoredMode = 0x40;    // mode 1: blocks wait for request 0x02
constexpr std::size_t kInterface = 1;    // 0 SPI, 1 I2C
constexpr std::size_t kLastStatus = 2;
constexpr std::size_t kCodeBlocks = 3;   // code blocks held
constexpr std::size_t kProgramsRun = 4;  // 2 bytes, big-endian, wraps
constexpr std::size_t kCommandNumber = 6;  // 2 bytes, big-endian
}  // namespace device_state

// Buffer state (request 0x42, 8 bytes): capacities and free room in 16ths.
constexpr std::size_t kBufferStateSize = 8;
namespace buffer_state {
constexpr std::size_t kCodeCapacity = 0;      // always 16
constexpr std::size_t kCodeFree = 1;          // 16 = no code held
constexpr std::size_t kResponseCapacity = 2;  // always 16
constexpr std::size_t kResponseFree = 3;      // 16 = no response data waiting
constexpr std::size_t kCodeBlocks = 4;        // 2 bytes, big-endian
constexpr std::size_t kResponseBlocks = 6;    // 2 bytes, big-endian
}  // namespace buffer_state
constexpr uint8_t kSixteenths = 16;

// Serial text (request 0x48): 12 UTF-16LE characters, zero-filled.
constexpr std::size_t kSerialTextSize = 24;
// Reset status (request 0x49, 4 bytes): byte 0 = 0 once the code buffer has been reset.
constexpr std::size_t kResetStatusSize = 4;
// Firmware version (request 0x45, 16 bytes): bytes 0-3 version, 4-15 build text.
constexpr std::size_t kFirmwareVersionSize = 16;


// Fields of the fixed-length responses, as offsets from the start of the response.
namespace fixed_response {
constexpr std::size_t kMaxSize = 48;
constexpr std::size_t kWriteAcknowledged = 4;  // OP_I2C_WRITE and 0xC3: 4 bytes
constexpr std::size_t kMasterWriteCount = 8;   // 0xC3: 2 bytes
constexpr std::size_t kMasterWriteAck = 10;    // 0xC3: bit 0
constexpr std::size_t kAckMicros = 4;          // 0x4F, 0xC4: 4 bytes spent polling
constexpr std::size_t kAckAddress = 8;
constexpr std::size_t kAckAttempts = 9;        // 2 bytes
constexpr std::size_t kAckResult = 11;         // bit 0 = acknowledged
constexpr std::size_t kWaitPolls = 4;          // 0x5F: 4 bytes
constexpr std::size_t kWaitLastStatus = 8;
constexpr std::size_t kVersion = 8;            // 0x81: 4 bytes
constexpr std::size_t kHwBoard = 8;            // 0x86
constexpr std::size_t kHwRevision = 9;
constexpr std::size_t kHwFastestSpiMhz = 10;   // 2 bytes
constexpr std::size_t kHwFastestI2cKhz = 12;   // 2 bytes
constexpr std::size_t kHwState = 14;           // bit 1 supply, bit 2 pull-ups, bit 3 I2C, 4-7 voltage
constexpr std::size_t kHwBuffers = 15;         // code blocks (low nibble), response blocks (high)
constexpr std::size_t kHwCodeBytes = 16;       // 4 bytes
constexpr std::size_t kFreqRequested = 8;      // 0x89: 4 bytes
constexpr std::size_t kFreqActual = 12;        // 0x89: 4 bytes
constexpr std::size_t kSpiHertz = 8;           // 0x51: 4 bytes
constexpr std::size_t kSpiOptions = 12;
constexpr std::size_t kDioModes = 8;           // 0x71: 4 bytes
constexpr std::size_t kDioValue = 8;           // 0x73
constexpr std::size_t kChattering = 8;         // 0x75: 2 bytes
constexpr std::size_t kRegisterNumber = 8;     // 0x91
constexpr std::size_t kRegisterValue = 9;
constexpr std::size_t kMasterAddress = 8;      // 0xC0: 2 bytes
constexpr std::size_t kSlaveSelect = 8;        // 0xE0
}  // namespace fixed_response

// Hardware state (request 0x44, 16 bytes).
constexpr std::size_t kHardwareStateSize = 16;
namespace hardware_state {
constexpr std::size_t kSupplyOn = 0;
constexpr std::size_t kVoltageCode = 1;
constexpr std::size_t kInterface = 2;
constexpr std::size_t kPullups = 3;
constexpr std::size_t kSpiHertz = 4;  // 4 bytes
constexpr std::size_t kI2cHertz = 8;  // 4 bytes
constexpr std::size_t kChipPresent = 12;
}  // namespace hardware_state
// Over-tick counters (request 0x46, 48 bytes).
constexpr std::size_t kOverTickSize = 48;
namespace over_tick {
constexpr std::size_t kMilliseconds = 0;  // 4 bytes
constexpr std::size_t kCommands = 4;      // 4 bytes
constexpr std::size_t kPrograms = 8;      // 4 bytes
}  // namespace over_tick
namespace firmware_version {
constexpr std::size_t kVersion = 0;  // 4 bytes
constexpr std::size_t kText = 4;
}  // namespace firmware_version
constexpr uint8_t kFirmwareVersion[4] = {2, 1, 0, 7};
constexpr std::size_t kRegisterValuesSize = 24;
namespace reset_status {
constexpr std::size_t kPending = 0;
}

// ---- Adapter statuses (byte 3 of a response, byte 1 of a trailer) ----
enum Status : uint8_t {
  ST_OK = 0,
  ST_PARAMETER = 129,
  ST_I2C_NO_ACK = 131,
  ST_I2C_TIMEOUT = 134,
  ST_I2C_NO_SUPPLY = 135,
  ST_SPI_BUS_TIMEOUT = 136,
  ST_NOT_IN_MODE = 150,
  ST_SPI_STATUS = 161,
  ST_SPI_TIMEOUT = 162,
  ST_SPI_NO_SUPPLY = 163,
  ST_SPI_PARAMETER = 164,
};

// Error word bits (report bytes 12-13).
enum ErrorWord : uint16_t {
  EW_BUFFER_OVERFLOW = 0x0001,
  EW_HEADER_INVALID = 0x0002,  // a command block without 0xDA
  EW_PACKET_NUMBER = 0x0004,
  EW_SEND_TIMEOUT = 0x0008,
  EW_PACKET_SIZE = 0x0010,     // payload length beyond the block, or an unmeasurable command
  EW_RECEIVE_TIMEOUT = 0x0100,
};


// ---- Records: filled from plain values, encoded in one place each ----
struct DeviceStateValues {
  bool running = false, starved = false, codeFull = false, responseWaiting = false;
  bool ended = false, supplyOn = false, storedMode = false;
  uint8_t interface = 0, lastStatus = 0, codeBlocks = 0;
  uint16_t programsRun = 0, commandNumber = 0;
};
void EncodeDeviceState(const DeviceStateValues& v, uint8_t out[kDeviceStateSize]);

struct BufferStateValues {
  uint8_t codeFree16 = kSixteenths, responseFree16 = kSixteenths;
  uint16_t codeBlocks = 0, responseBlocks = 0;
};
void EncodeBufferState(const BufferStateValues& v, uint8_t out[kBufferStateSize]);

struct ReportValues {
  uint8_t events = 0, events2 = 0;
  uint16_t commandNumber = 0;
  uint8_t codeFree16 = kSixteenths, responseFree16 = kSixteenths;
  uint16_t responsesWaiting = 0;
  uint32_t sequence = 0;
  uint16_t errorWord = 0;
  uint8_t lastStatus = 0;
};
void EncodeReport(const ReportValues& v, uint8_t out[kReportSize]);

// Free room in 16ths: 16 only when nothing at all is held, so that "equal to the capacity"
// always means "empty".
uint8_t FreeSixteenths(std::size_t used, std::size_t capacity);

// Serial text as UTF-16LE, cut to 12 characters.
void EncodeSerialText(const char* serial, uint8_t out[kSerialTextSize]);

void EncodeResponseBlockHeader(uint8_t* block, std::size_t payloadLength);

}  // namespace sim::wire
