#include "tarvik2lib/AdapterProtocol.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace tarvik2::protocol {

namespace {

constexpr std::size_t kSetupRequestTypeOffset = 0;
constexpr std::size_t kSetupRequestOffset = 1;
constexpr std::size_t kSetupValueOffset = 2;
constexpr std::size_t kSetupIndexOffset = 4;
constexpr std::size_t kSetupLengthOffset = 6;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void EncodeSetup(const SetupPacket& packet, uint8_t out[kSetupLength]) {
  out[kSetupRequestTypeOffset] = packet.requestType;
  out[kSetupRequestOffset] = packet.request;
  platform::StoreLe16(out + kSetupValueOffset, packet.value);
  platform::StoreLe16(out + kSetupIndexOffset, packet.index);
  platform::StoreLe16(out + kSetupLengthOffset, packet.length);
}

SetupPacket DecodeSetup(const uint8_t in[kSetupLength]) {
  SetupPacket packet;
  packet.requestType = in[kSetupRequestTypeOffset];
  packet.request = in[kSetupRequestOffset];
  packet.value = platform::LoadLe16(in + kSetupValueOffset);
  packet.index = platform::LoadLe16(in + kSetupIndexOffset);
  packet.length = platform::LoadLe16(in + kSetupLengthOffset);
  return packet;
}

AddressWords CpuMemoryAddressWords(uint32_t address) {
  // Laying the address out big-endian over wValue and wIndex, which travel little-endian.
  uint8_t bigEndian[4];
  platform::StoreBe32(bigEndian, address);
  return {platform::LoadLe16(bigEndian), platform::LoadLe16(bigEndian + 2)};
}

bool ResponseAnswersOtherCommand(const uint8_t* command, std::size_t commandLength,
                                 const uint8_t* response, std::size_t responseLength) {
  if (!command || !response || commandLength <= kCommandFirstOpcodeOffset ||
      responseLength <= kResponseFirstOpcodeOffset)
    return false;
  return command[kCommandFirstOpcodeOffset] != response[kResponseFirstOpcodeOffset];
}

std::string DecodeSerialText(const uint8_t* utf16le, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i + 1 < length && text.size() < kSerialTextMaxChars; i += 2) {
    uint16_t unit = platform::LoadLe16(utf16le + i);
    if (unit == 0) break;
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

std::string_view SerialSuffix(std::string_view text) {
  if (text.size() <= kSerialSuffixLength) return text;
  return text.substr(text.size() - kSerialSuffixLength);
}

uint32_t SerialSuffixValue(std::string_view text) {
  uint32_t value = 0;
  for (char c : SerialSuffix(text)) {
    int digit = HexDigitValue(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

void EncodeFallbackSerialText(std::string_view configuredId, uint8_t out[kSerialTextLength]) {
  std::memset(out, 0, kSerialTextLength);
  std::size_t at = 0;
  platform::StoreLe16(out + at, '0');
  at += 2;
  for (char c : SerialSuffix(configuredId)) {
    platform::StoreLe16(out + at, static_cast<uint8_t>(c));
    at += 2;
  }
}

}  // namespace tarvik2::protocol
