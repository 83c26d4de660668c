// SPDX-License-Identifier: MIT
// The KOR-TARVIK2 wire format as the host sees it: command blocks going to the adapter,
// response blocks coming back, the 32-byte interrupt report, the vendor control requests with
// their setup packets and reply records. The program's command programs and the adapter
// library both build and read adapter bytes with these names and no others. (The simulated
// firmware keeps a copy of its own, sim/tarvik2/FirmwareWire.h, so that a mistake here is not
// mirrored in the model; tests/wire compares the two.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace chipwright::wire {

// Command and response blocks are both fixed 16384-byte units, one bulk transfer each.
constexpr std::size_t kBlockSize = 16384;

// ---- Command block ----
namespace command_block {
constexpr std::size_t kMark = 0;              // 1 byte, kCommandBlockMark
constexpr std::size_t kPayloadLength = 2;     // 2 bytes: bytes after the header
// 4 bytes. The program's packets put the payload of this and the earlier blocks of the segment
// here; the library's command exports the payload from this block to the end of the packet.
// The firmware reads neither (it measures the stream by bytes 2-3).
constexpr std::size_t kCumulativeLength = 4;
constexpr std::size_t kBlockNumber = 8;       // 4 bytes: 1-based within the segment
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxPayload = kBlockSize - kHeaderSize;
// The opcode of the block's first command (the library matches responses by it).
constexpr std::size_t kFirstOpcode = kHeaderSize + 2;
}  // namespace command_block
constexpr uint8_t kCommandBlockMark = 0xDA;

// ---- Command (inside a block's payload) ----
namespace command {
constexpr std::size_t kNumber = 0;     // 2 bytes, 1-based within the segment
constexpr std::size_t kOpcode = 2;     // 1 byte
constexpr std::size_t kParameter = 3;  // 1 byte
constexpr std::size_t kFields = 4;     // opcode-specific fields start here
// The longest fixed part of any command.
constexpr std::size_t kMaxFixedSize = 16;
}  // namespace command

// The program's command programs use the first fourteen; the library's single-command
// exports all of them.
enum Opcode : uint8_t {
  OP_I2C_PULLUP = 0x40,
  OP_I2C_SET_FREQ = 0x42,
  OP_I2C_READ = 0x43,
  OP_I2C_WRITE = 0x44,
  OP_I2C_SEND = 0x4D,
  OP_I2C_ACKNOWLEDGE = 0x4F,
  OP_SPI_SET_FREQ = 0x50,
  OP_SPI_TRANSMIT = 0x52,
  OP_WAIT_READSTATUS = 0x5F,
  OP_POWER_CONTROL = 0x83,
  OP_MODE_CHANGE = 0x84,
  OP_SET_INTERVAL = 0x85,
  OP_CMD_END = 0x87,
  OP_WAIT_PROCESS = 0x92,

  OP_DIO_SET_MODE = 0x70,
  OP_DIO_GET_MODE = 0x71,
  OP_DIO_SET = 0x72,
  OP_DIO_GET = 0x73,
  OP_DIO_SET_CHATTERING = 0x74,
  OP_DIO_GET_CHATTERING = 0x75,
  OP_I2C_BUS_RESET = 0x41,
  OP_I2C_SLAVE_START = 0x45,
  OP_I2C_SLAVE_END = 0x46,
  OP_I2C_READ_SLAVE_CONFIG = 0x47,
  OP_I2C_WRITE_SLAVE_CONFIG = 0x48,
  OP_I2C_READ_SLAVE_DATA = 0x49,
  OP_I2C_WRITE_SLAVE_DATA = 0x4A,
  OP_I2C_RESET_DEVICE = 0x4E,
  OP_SPI_GET_FREQ = 0x51,
  OP_SPI_SLAVE_START = 0x53,
  OP_SPI_SLAVE_END = 0x54,
  OP_SPI_READ_SLAVE_CONFIG = 0x55,
  OP_SPI_WRITE_SLAVE_CONFIG = 0x56,
  OP_SPI_READ_SLAVE_DATA = 0x57,
  OP_SPI_WRITE_SLAVE_DATA = 0x58,
  OP_SPI_READ_SLAVE_STATUS = 0x59,
  OP_SPI_WRITE_SLAVE_STATUS = 0x5A,
  OP_RESET = 0x80,
  OP_GET_FW_VERSION = 0x81,
  OP_LED_CONTROL = 0x82,
  OP_GET_HW_INFO = 0x86,
  OP_GET_FREQ_EX = 0x89,
  OP_SET_REG = 0x90,
  OP_GET_REG = 0x91,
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

// Fixed lengths of the commands this program builds (data follows for 0x44, 0x4D, 0x52).
namespace fixed_length {
constexpr std::size_t kShort = 4;   // 0x40, 0x83, 0x84, 0x87
constexpr std::size_t kMedium = 8;  // 0x42, 0x85, 0x92
constexpr std::size_t kI2cWrite = 12;
constexpr std::size_t kI2cSend = 12;
constexpr std::size_t kSpiSetFreq = 12;
constexpr std::size_t kI2cRead = 16;
constexpr std::size_t kI2cAcknowledge = 16;
constexpr std::size_t kSpiTransmit = 16;
constexpr std::size_t kWaitReadStatus = 16;
}  // namespace fixed_length

// Parameter byte of OP_POWER_CONTROL.
namespace power_control {
constexpr uint8_t kSupplyOn = 0x01;
constexpr int kVoltageShift = 1;  // bits 1-3: voltage code
}  // namespace power_control

// OP_I2C_SET_FREQ, OP_SPI_SET_FREQ: clock in Hz.
namespace set_freq {
constexpr std::size_t kHertz = 4;  // 4 bytes
constexpr std::size_t kSpiClockOptions = 8;
constexpr uint8_t kSpiClockOptionsValue = 0x01;
}  // namespace set_freq

// OP_SET_INTERVAL and OP_WAIT_PROCESS: one 16-bit value.
namespace word_field {
constexpr std::size_t kValue = 4;  // 2 bytes
constexpr uint16_t kWaitProcessValue = 100;
}  // namespace word_field

// OP_I2C_READ, OP_I2C_WRITE, OP_I2C_ACKNOWLEDGE.
namespace i2c {
constexpr std::size_t kSlaveAddress = 5;
constexpr std::size_t kFlags = 6;
constexpr std::size_t kRegisterBytes = 8;  // OP_I2C_READ: up to four, in sending order
constexpr std::size_t kReadLength = 12;    // OP_I2C_READ: 4 bytes
constexpr std::size_t kDataLength = 8;     // OP_I2C_WRITE, OP_I2C_SEND: 4 bytes
constexpr std::size_t kMaxRegisterBytes = 4;
// Byte 6 of read and write.
constexpr uint8_t kFlagsConstant = 0x02;  // bit 1 set, bit 0 clear
constexpr int kModeShift = 2;             // bits 2-3: I2C_Mode
constexpr uint8_t kModeMask = 0x03;
constexpr int kRegisterCountShift = 4;  // read only: bits 4-6
constexpr uint8_t kRegisterCountMask = 0x07;
// OP_I2C_SEND byte 4.
constexpr std::size_t kSendFlags = 4;
constexpr uint8_t kSendFlagsValue = 0x10;
// OP_I2C_ACKNOWLEDGE: polling limit, least-significant byte first.
constexpr std::size_t kAcknowledgeLimit = 8;
constexpr uint32_t kAcknowledgeLimitValue = 10;
// The Hs-mode master code and the clock it is sent at.
constexpr uint8_t kHsMasterCode = 0x08;
constexpr uint32_t kHsPrefixKhz = 100;
}  // namespace i2c

// OP_SPI_TRANSMIT.
namespace spi {
constexpr std::size_t kFlags = 4;
constexpr uint8_t kWidthMask = 0x03;  // 0 single, 1 dual, 2 quad
constexpr uint8_t kDiscard = 0x10;    // received bytes are not returned
constexpr uint8_t kEnd = 0x20;        // chip select is released after the transfer
constexpr std::size_t kBitsPerWord = 5;
constexpr std::size_t kReceiveLength = 8;  // 4 bytes
constexpr std::size_t kSendLength = 12;    // 4 bytes
}  // namespace spi
enum SpiWidth : uint8_t { kWidthSingle = 0, kWidthDual = 1, kWidthQuad = 2 };

// OP_WAIT_READSTATUS.
namespace wait_status {
constexpr std::size_t kStatusOpcode = 4;
// The wait ends when (status AND mask) = ready value; a mask of 0 stands for 01h (the WIP
// bit), so that the zeros of the plain status wait poll WIP until it is 0.
constexpr std::size_t kBusyMask = 5;
constexpr std::size_t kReadyValue = 6;
constexpr std::size_t kTimeout = 8;    // 4 bytes, least-significant first
constexpr std::size_t kInterval = 12;  // 2 bytes, least-significant first
}  // namespace wait_status

// Status polls after a page program or status write, and after an erase.
constexpr uint32_t kProgramPollTimeout = 50;
constexpr uint16_t kProgramPollInterval = 1;
constexpr uint32_t kErasePollTimeout = 40000;
constexpr uint16_t kErasePollInterval = 10;

// Data of 0x44, 0x4D and 0x52 is padded with zeros to a multiple of 4.
constexpr std::size_t PadLength(std::size_t length) { return (4 - (length & 3)) & 3; }
constexpr std::size_t PaddedLength(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// ---- Response block ----
namespace response_block {
constexpr std::size_t kMark = 0;
constexpr std::size_t kPayloadLength = 2;  // 2 bytes: bytes after the header
constexpr std::size_t kHeaderSize = 8;
// Opcode and status of the block's first response.
constexpr std::size_t kFirstOpcode = kHeaderSize + 2;
constexpr std::size_t kFirstStatus = kHeaderSize + 3;
// The adapter packs its responses back to back into blocks of at most 16352 bytes; a response
// that does not fit continues after the next block's header. Every block but the last of a
// program is full, and a read of kBlockSize bytes takes one block.
constexpr std::size_t kFullSize = 16352;
constexpr std::size_t kMaxPayload = kFullSize - kHeaderSize;  // 16344
}  // namespace response_block
constexpr uint8_t kResponseBlockMark = 0xDB;

// ---- Response ----
namespace response {
constexpr std::size_t kNumber = 0;  // 2 bytes: the command it answers
constexpr std::size_t kOpcode = 2;
constexpr std::size_t kStatus = 3;
// OP_I2C_READ: length at 12, data from 16. OP_SPI_TRANSMIT: length at 8, data from 12.
constexpr std::size_t kI2cReadLength = 12;
constexpr std::size_t kI2cReadData = 16;
constexpr std::size_t kSpiLength = 8;
constexpr std::size_t kSpiData = 12;
// The 4-byte trailer after the padded data of 0x43 and 0x52 holds the status at byte 1.
constexpr std::size_t kTrailerSize = 4;
constexpr std::size_t kTrailerStatus = 1;
// Enough bytes to know the length of any response.
constexpr std::size_t kMaxHeaderSize = 16;
}  // namespace response

// Length of a response with a fixed length, 0 for an opcode outside the table. The data
// reads (0x43, 0x49, 0x57, 0xC2) and the SPI transfers (0x52, 0xE4) carry their length in the
// response (see DataResponseLayout).
std::size_t FixedResponseLength(uint8_t opcode);

// Where the length and the data of a data-carrying response lie; false for other opcodes.
struct DataResponseLayout {
  std::size_t lengthOffset;
  std::size_t dataOffset;
};
bool FindDataResponseLayout(uint8_t opcode, DataResponseLayout* layout);

// Whole length of a data response whose data field says dataLength bytes.
constexpr std::size_t DataResponseLength(std::size_t dataOffset, std::size_t dataLength) {
  return dataOffset + dataLength + PadLength(dataLength) + response::kTrailerSize;
}

// ---- Response stream: a program's responses as laid out in consecutive full blocks ----
// An offset into the stream of responses (what the blocks carry after their headers) and the
// place of that byte among the blocks read one after the other into one buffer.
constexpr std::size_t StreamToBlocks(std::size_t streamOffset) {
  return streamOffset / response_block::kMaxPayload * response_block::kFullSize +
         response_block::kHeaderSize + streamOffset % response_block::kMaxPayload;
}
// Bytes of the blocks that carry a stream of streamLength bytes (at least one block).
constexpr std::size_t BlocksLength(std::size_t streamLength) {
  std::size_t blocks = (streamLength + response_block::kMaxPayload - 1) / response_block::kMaxPayload;
  if (blocks == 0) blocks = 1;
  return streamLength + blocks * response_block::kHeaderSize;
}
// Copies length stream bytes from streamOffset out of the blocks (blocksLength bytes), block
// by block; bytes beyond the blocks are left as they are.
void CopyFromBlocks(const uint8_t* blocks, std::size_t blocksLength, std::size_t streamOffset,
                    uint8_t* out, std::size_t length);

// ---- Interrupt report (32 bytes on the interrupt pipe) ----
namespace report {
constexpr std::size_t kSize = 32;
constexpr std::size_t kEvents = 0;
constexpr uint8_t kResponseReady = 0x01;  // a response block can be read
constexpr uint8_t kBufferChanged = 0x04;  // the exchanges poll the buffer state on it
constexpr uint8_t kWantsCode = 0x08;      // the adapter takes another command block
constexpr uint8_t kProgramEnded = 0x10;
constexpr uint8_t kErrorWordInvalid = 0x20;
constexpr uint8_t kRunAgain = 0x40;
constexpr uint8_t kAlert = 0x80;
constexpr std::size_t kErrorWord = 12;  // 2 bytes, least-significant first
}  // namespace report

// Bits of the report's error word; each stands for an adapter status (241-246).
namespace error_word {
constexpr uint16_t kBufferOverflow = 0x0001;
constexpr uint16_t kHeaderInvalid = 0x0002;
constexpr uint16_t kPacketNumber = 0x0004;
constexpr uint16_t kSendTimeout = 0x0008;
constexpr uint16_t kPacketSize = 0x0010;
constexpr uint16_t kReceiveTimeout = 0x0100;
}  // namespace error_word

// ---- Vendor control requests ----

constexpr uint8_t kVendorToDevice = 0x40;    // bmRequestType
constexpr uint8_t kVendorFromDevice = 0xC0;

// bRequest, named after the library export that makes the request.
enum VendorRequest : uint8_t {
  REQ_RESET_CODE = 0x01,
  REQ_EXECUTE_CODE = 0x02,
  REQ_SET_MODE = 0x03,
  REQ_GET_STATE_DEVICE = 0x41,
  REQ_GET_BUFFER_SIZE = 0x42,
  REQ_GET_REGIST_VALUE = 0x43,
  REQ_GET_STATE_HW = 0x44,
  REQ_GET_VERSION_FW = 0x45,
  REQ_GET_OVER_TICK = 0x46,
  REQ_GET_SERIAL_TEXT = 0x48,
  REQ_GET_RESET_STATUS = 0x49,
  REQ_READ_EEPROM = 0x81,
  REQ_WRITE_EEPROM = 0x82,
  REQ_READ_CPU_MEMORY = 0x83,
  REQ_WRITE_CPU_MEMORY = 0x84,
  REQ_READ_PLD = 0x85,
  REQ_WRITE_PLD = 0x86,
};

// Setup packet: bmRequestType, bRequest, then wValue, wIndex, wLength least-significant byte
// first.
namespace setup {
constexpr std::size_t kSize = 8;
constexpr std::size_t kRequestType = 0;
constexpr std::size_t kRequest = 1;
constexpr std::size_t kValue = 2;
constexpr std::size_t kIndex = 4;
constexpr std::size_t kLength = 6;
}  // namespace setup
struct SetupPacket {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};
void EncodeSetup(const SetupPacket& packet, uint8_t out[setup::kSize]);
SetupPacket DecodeSetup(const uint8_t in[setup::kSize]);

// The processor-memory requests (0x83, 0x84) carry a 32-bit address in setup bytes 2-5, most
// significant byte first; these are the wValue and wIndex that put it there.
struct AddressWords {
  uint16_t value;
  uint16_t index;
};
AddressWords CpuMemoryAddressWords(uint32_t address);

// Request 3 (the mode request) with the value that prepares a program upload.
namespace mode_request {
constexpr uint16_t kProgramMode = 1;
}

// ---- Device state record (vendor request 0x41, 8 bytes) ----
namespace device_state {
constexpr std::size_t kSize = 8;
constexpr std::size_t kFlags = 0;
constexpr uint8_t kCodeBufferFull = 0x04;
constexpr std::size_t kCurrentCommand = 6;  // 2 bytes, big-endian, within the segment
}  // namespace device_state

// ---- Buffer state record (vendor request 0x42, 8 bytes) ----
// Capacity and free room of the code and the response buffer. Free room equal to the
// capacity (kWhollyFree) means nothing is held: no code waits, or no response can be read.
namespace buffer_state {
constexpr std::size_t kSize = 8;
constexpr std::size_t kCodeCapacity = 0;
constexpr std::size_t kCodeFree = 1;
constexpr std::size_t kResponseCapacity = 2;
constexpr std::size_t kResponseFree = 3;
constexpr uint8_t kWhollyFree = 0x10;
}  // namespace buffer_state

// ---- Execute record (vendor request 0x02, 16 bytes) ----
namespace execute_record {
constexpr std::size_t kSize = 16;
constexpr std::size_t kStart = 0;
constexpr uint8_t kStartValue = 1;
}  // namespace execute_record

// ---- The other reply records, by their lengths ----
namespace register_values {  // request 0x43
constexpr std::size_t kSize = 24;
}
namespace hardware_state {  // request 0x44
constexpr std::size_t kSize = 16;
}
namespace firmware_version {  // request 0x45
constexpr std::size_t kSize = 16;
constexpr std::size_t kVersion = 0;  // four bytes: major, minor, patch, build
}
namespace over_tick {  // request 0x46
constexpr std::size_t kSize = 48;
}
namespace reset_status {  // request 0x49: byte 0 is 0 once the code buffer has been reset
constexpr std::size_t kSize = 4;
constexpr std::size_t kPending = 0;
}  // namespace reset_status

// ---- Serial text (request 0x48): UTF-16LE, zero-filled ----
namespace serial_text {
constexpr std::size_t kSize = 24;
// Longest text the library keeps (a 12-byte buffer with its terminator).
constexpr std::size_t kMaxChars = 11;
}  // namespace serial_text

// The text up to its first NUL, at most serial_text::kMaxChars characters; characters outside
// ASCII become '?'.
std::string DecodeSerialText(const uint8_t* utf16le, std::size_t length);

// True when a response block answers a different command than the command block sent: the
// opcodes of their first entries differ. Blocks too short to hold the opcode are never
// compared.
bool ResponseAnswersOtherCommand(const uint8_t* command, std::size_t commandLength,
                                 const uint8_t* response, std::size_t responseLength);

}  // namespace chipwright::wire
