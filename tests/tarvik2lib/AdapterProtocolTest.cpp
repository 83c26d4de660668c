#include "tarvik2lib/AdapterProtocol.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace protocol = tarvik2::protocol;

std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> bytes(protocol::kSerialTextLength, 0);
  for (std::size_t i = 0; i < text.size() && 2 * i + 1 < bytes.size(); ++i)
    bytes[2 * i] = static_cast<uint8_t>(text[i]);
  return bytes;
}

TEST(AdapterProtocol, ProcessorMemoryAddressTravelsMostSignificantByteFirst) {
  protocol::AddressWords words = protocol::CpuMemoryAddressWords(0x12345678);
  uint8_t setup[protocol::kSetupLength];
  protocol::EncodeSetup({protocol::kVendorFromDevice, protocol::kReadCpuMemory, words.value,
                         words.index, 16},
                        setup);
  const uint8_t expected[] = {0xC0, 0x83, 0x12, 0x34, 0x56, 0x78, 0x10, 0x00};
  EXPECT_EQ(0, std::memcmp(setup, expected, sizeof expected));
}

TEST(AdapterProtocol, SetupWordsAreLeastSignificantByteFirst) {
  uint8_t setup[protocol::kSetupLength];
  protocol::EncodeSetup({0x40, 0x82, 0x1234, 0xABCD, 0x0102}, setup);
  const uint8_t expected[] = {0x40, 0x82, 0x34, 0x12, 0xCD, 0xAB, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(setup, expected, sizeof expected));
  protocol::SetupPacket back = protocol::DecodeSetup(setup);
  EXPECT_EQ(back.value, 0x1234);
  EXPECT_EQ(back.index, 0xABCD);
  EXPECT_EQ(back.length, 0x0102);
}

TEST(AdapterProtocol, SerialTextIsCutToElevenCharactersAndStopsAtItsEnd) {
  EXPECT_EQ(protocol::DecodeSerialText(Utf16("KT2-01A2B3").data(), 24), "KT2-01A2B3");
  EXPECT_EQ(protocol::DecodeSerialText(Utf16("ABCDEFGHIJKL").data(), 24), "ABCDEFGHIJK");
  std::vector<uint8_t> wide = Utf16("AB");
  wide[2] = 0xE9;  // U+00E9 is not in ASCII
  EXPECT_EQ(protocol::DecodeSerialText(wide.data(), 24), "A?");
  EXPECT_EQ(protocol::DecodeSerialText(Utf16("").data(), 24), "");
}

TEST(AdapterProtocol, SerialSuffixValueReadsTheLeadingHexDigitsOfTheLastFive) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"KT2-01A2B3", 0x1A2B3}, {"kt2-01a2b3", 0x1A2B3}, {"1A2B3", 0x1A2B3},
      {"00000", 0},            {"XXXG1234", 0},          {"ZZZ12-34", 0x12},
      {"12", 0x12},            {"", 0},                  {"FFFFFFFFFF", 0xFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(protocol::SerialSuffixValue(c.text), c.value) << c.text;
  EXPECT_EQ(protocol::SerialSuffix("abc"), "abc");
  EXPECT_EQ(protocol::SerialSuffix("KT2-01A2B3"), "1A2B3");
}

TEST(AdapterProtocol, FallbackSerialTextIsZeroAndTheConfiguredSuffix) {
  uint8_t text[protocol::kSerialTextLength];
  std::memset(text, 0xEE, sizeof text);
  protocol::EncodeFallbackSerialText("KT2-01A2B3", text);
  const uint8_t expected[24] = {'0', 0, '1', 0, 'A', 0, '2', 0, 'B', 0, '3', 0};
  EXPECT_EQ(0, std::memcmp(text, expected, sizeof expected));
}

TEST(AdapterProtocol, OpcodeCheckComparesFirstCommandWithFirstResponse) {
  std::vector<uint8_t> command(16, 0), response(16, 0);
  command[14] = 0x43;
  response[10] = 0x43;
  EXPECT_FALSE(protocol::ResponseAnswersOtherCommand(command.data(), 16, response.data(), 16));
  response[10] = 0x44;
  EXPECT_TRUE(protocol::ResponseAnswersOtherCommand(command.data(), 16, response.data(), 16));
  // Blocks too short to hold the opcodes are never read past their end.
  EXPECT_FALSE(protocol::ResponseAnswersOtherCommand(command.data(), 14, response.data(), 16));
  EXPECT_FALSE(protocol::ResponseAnswersOtherCommand(command.data(), 16, response.data(), 10));
}

}  // namespace
