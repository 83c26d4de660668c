// SPDX-License-Identifier: MIT
#include "wire/Tarvik2Wire.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace wire = chipwright::wire;

std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> bytes(wire::serial_text::kSize, 0);
  for (std::size_t i = 0; i < text.size() && 2 * i + 1 < bytes.size(); ++i)
    bytes[2 * i] = static_cast<uint8_t>(text[i]);
  return bytes;
}

TEST(Tarvik2Wire, ProcessorMemoryAddressTravelsMostSignificantByteFirst) {
  wire::AddressWords words = wire::CpuMemoryAddressWords(0x12345678);
  uint8_t setup[wire::setup::kSize];
  wire::EncodeSetup({wire::kVendorFromDevice, wire::REQ_READ_CPU_MEMORY, words.value,
                         words.index, 16},
                        setup);
  const uint8_t expected[] = {0xC0, 0x83, 0x12, 0x34, 0x56, 0x78, 0x10, 0x00};
  EXPECT_EQ(0, std::memcmp(setup, expected, sizeof expected));
}

TEST(Tarvik2Wire, SetupWordsAreLeastSignificantByteFirst) {
  uint8_t setup[wire::setup::kSize];
  wire::EncodeSetup({0x40, 0x82, 0x1234, 0xABCD, 0x0102}, setup);
  const uint8_t expected[] = {0x40, 0x82, 0x34, 0x12, 0xCD, 0xAB, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(setup, expected, sizeof expected));
  wire::SetupPacket back = wire::DecodeSetup(setup);
  EXPECT_EQ(back.value, 0x1234);
  EXPECT_EQ(back.index, 0xABCD);
  EXPECT_EQ(back.length, 0x0102);
}

TEST(Tarvik2Wire, SerialTextIsCutToElevenCharactersAndStopsAtItsEnd) {
  EXPECT_EQ(wire::DecodeSerialText(Utf16("KT2-01A2B3").data(), 24), "KT2-01A2B3");
  EXPECT_EQ(wire::DecodeSerialText(Utf16("ABCDEFGHIJKL").data(), 24), "ABCDEFGHIJK");
  std::vector<uint8_t> wide = Utf16("AB");
  wide[2] = 0xE9;  // U+00E9 is not in ASCII
  EXPECT_EQ(wire::DecodeSerialText(wide.data(), 24), "A?");
  EXPECT_EQ(wire::DecodeSerialText(Utf16("").data(), 24), "");
}

TEST(Tarvik2Wire, OpcodeCheckComparesFirstCommandWithFirstResponse) {
  std::vector<uint8_t> command(16, 0), response(16, 0);
  command[14] = 0x43;
  response[10] = 0x43;
  EXPECT_FALSE(wire::ResponseAnswersOtherCommand(command.data(), 16, response.data(), 16));
  response[10] = 0x44;
  EXPECT_TRUE(wire::ResponseAnswersOtherCommand(command.data(), 16, response.data(), 16));
  // Blocks too short to hold the opcodes are never read past their end.
  EXPECT_FALSE(wire::ResponseAnswersOtherCommand(command.data(), 14, response.data(), 16));
  EXPECT_FALSE(wire::ResponseAnswersOtherCommand(command.data(), 16, response.data(), 10));
}

}  // namespace
