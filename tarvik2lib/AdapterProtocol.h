// What the library itself puts on the wire to a KOR-TARVIK2 and reads back: the vendor
// control requests with their setup packets and reply records, the bits of the interrupt
// report, the few block bytes the transfer layer looks at, and the serial text. Everything
// that builds or parses adapter bytes in the library is here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik2::protocol {

// ---- Vendor control requests (bmRequestType, bRequest) ----

inline constexpr uint8_t kVendorToDevice = 0x40;
inline constexpr uint8_t kVendorFromDevice = 0xC0;

enum VendorRequest : uint8_t {
  kResetCode = 0x01,
  kExecuteCode = 0x02,
  kSetMode = 0x03,
  kGetStateDevice = 0x41,
  kGetBufferSize = 0x42,
  kGetRegistValue = 0x43,
  kGetStateHw = 0x44,
  kGetVersionFw = 0x45,
  kGetOverTick = 0x46,
  kGetSerialText = 0x48,
  kGetResetStatus = 0x49,
  kReadEeprom = 0x81,
  kWriteEeprom = 0x82,
  kReadCpuMemory = 0x83,
  kWriteCpuMemory = 0x84,
  kReadPld = 0x85,
  kWritePld = 0x86,
};

// Lengths of the fixed-size records.
inline constexpr uint16_t kExecuteRecordLength = 16;
inline constexpr uint16_t kStateDeviceLength = 8;
inline constexpr uint16_t kBufferStateLength = 8;
inline constexpr uint16_t kRegistValueLength = 24;
inline constexpr uint16_t kStateHwLength = 16;
inline constexpr uint16_t kVersionFwLength = 16;
inline constexpr uint16_t kOverTickLength = 48;
inline constexpr uint16_t kSerialTextLength = 24;
inline constexpr uint16_t kResetStatusLength = 4;

// Setup packet: bmRequestType, bRequest, then wValue, wIndex, wLength least-significant byte
// first.
inline constexpr std::size_t kSetupLength = 8;
struct SetupPacket {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};
void EncodeSetup(const SetupPacket& packet, uint8_t out[kSetupLength]);
SetupPacket DecodeSetup(const uint8_t in[kSetupLength]);

// The processor-memory requests carry a 32-bit address in setup bytes 2-5, most significant
// byte first; these are the wValue and wIndex that put it there.
struct AddressWords {
  uint16_t value;
  uint16_t index;
};
AddressWords CpuMemoryAddressWords(uint32_t address);

// Buffer-state record (request 0x42): the transfer layer waits on two of its bytes.
inline constexpr std::size_t kBufferStateInputByte = 1;   // 0x10 once the adapter has room
inline constexpr std::size_t kBufferStateOutputByte = 3;  // 0x10 while no response can be read
inline constexpr uint8_t kBufferStateMark = 0x10;

// Reset-status record (request 0x49): byte 0 is 0 once the code buffer has been reset.
inline constexpr std::size_t kResetStatusByte = 0;

// ---- Interrupt report (32 bytes on the interrupt pipe) ----

inline constexpr std::size_t kReportLength = 32;
inline constexpr std::size_t kReportEventByte = 0;
inline constexpr uint8_t kReportDataReady = 0x01;     // bit 0: a response block can be read
inline constexpr uint8_t kReportBufferChanged = 0x04; // bit 2: poll the buffer state
inline constexpr uint8_t kReportMoreCode = 0x08;      // bit 3: the adapter takes more code
inline constexpr uint8_t kReportEnded = 0x10;         // bit 4: the program has ended
inline constexpr uint8_t kReportAlert = 0x80;         // bit 7: alert

// ---- Command and response blocks, as far as the transfer layer looks into them ----

inline constexpr std::size_t kCommandFirstOpcodeOffset = 14;
inline constexpr std::size_t kResponseMagicOffset = 0;
inline constexpr uint8_t kResponseMagic = 0xDB;
inline constexpr std::size_t kResponseFirstOpcodeOffset = 10;
inline constexpr std::size_t kResponseFirstStatusOffset = 11;

// True when a response block answers a different command than the command block sent:
// the opcodes of their first entries differ. Blocks too short to hold the opcode are never
// compared.
bool ResponseAnswersOtherCommand(const uint8_t* command, std::size_t commandLength,
                                 const uint8_t* response, std::size_t responseLength);

// ---- Serial text (request 0x48: UTF-16LE, 24 bytes) ----

// Longest serial text the library keeps (a 12-byte buffer with its terminator).
inline constexpr std::size_t kSerialTextMaxChars = 11;
// The characters that name an adapter: the last five of its serial text.
inline constexpr std::size_t kSerialSuffixLength = 5;

// The text up to its first NUL, at most kSerialTextMaxChars characters; characters outside
// ASCII become '?'.
std::string DecodeSerialText(const uint8_t* utf16le, std::size_t length);
// The last kSerialSuffixLength characters, or the whole text when it is shorter.
std::string_view SerialSuffix(std::string_view text);
// The value of the leading hexadecimal digits of the suffix of text; 0 when there are none.
uint32_t SerialSuffixValue(std::string_view text);
// The text a unit reports when its adapter is held elsewhere: "0" and then the suffix of the
// unit's configured id, widened to UTF-16LE in a zeroed kSerialTextLength-byte buffer.
void EncodeFallbackSerialText(std::string_view configuredId, uint8_t out[kSerialTextLength]);

}  // namespace tarvik2::protocol
