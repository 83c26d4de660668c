// SPDX-License-Identifier: MIT
// The text-to-number rules of the data files.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "model/DeviceDatabase.h"
#include "platform/ProfileFile.h"

using namespace chipwright;

namespace {

struct NumberCase {
  const char* text;
  int32_t expected;
};

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, FollowsTheNumberRules) {
  EXPECT_EQ(ParseNumber(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNumberTest,
    ::testing::Values(
        NumberCase{"1Fh", 31}, NumberCase{"0x1f", 31}, NumberCase{"31", 31},
        NumberCase{"0X1F", 31}, NumberCase{"1FH", 31}, NumberCase{"  A0h  ", 0xA0},
        NumberCase{"", 0}, NumberCase{"   ", 0}, NumberCase{"12abc", 12},
        NumberCase{"abc", 0}, NumberCase{"h", 0}, NumberCase{"0x", 0},
        NumberCase{"-1", -1}, NumberCase{"+7", 7}, NumberCase{"-10h", -16},
        NumberCase{"16777216", 16777216}, NumberCase{"1000000h", 16777216},
        NumberCase{"0x0x10", 16},  // the hexadecimal conversion accepts its own prefix
        NumberCase{"7FFFFFFFh", INT32_MAX}, NumberCase{"80000000h", INT32_MAX},
        NumberCase{"FFFFFFFFFFh", INT32_MAX}, NumberCase{"-2147483648", INT32_MIN},
        NumberCase{"-99999999999", INT32_MIN}, NumberCase{"99999999999999999999", INT32_MAX},
        NumberCase{"1 2", 1}, NumberCase{"\t0x20\r\n", 32}));

TEST(ParseByteList, ElementsAreDecimalOrHexWithSuffix) {
  uint8_t bytes[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(ParseByteList("0x20, 20h, 32", 3, bytes));
  EXPECT_EQ(bytes[0], 0);  // "0" in front turns "0x20" into the decimal "00x20"
  EXPECT_EQ(bytes[1], 0x20);
  EXPECT_EQ(bytes[2], 32);
}

TEST(ParseByteList, StoresTheLowEightBits) {
  uint8_t bytes[4] = {};
  EXPECT_TRUE(ParseByteList("256,1FFh, -1 ,A0h", 4, bytes));
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0);  // "0-1" reads as 0
  EXPECT_EQ(bytes[3], 0xA0);
}

TEST(ParseByteList, TooFewValuesKeepsWhatWasStored) {
  uint8_t bytes[7] = {9, 9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(ParseByteList("03h, 02h, 04h, 06h, 05h, 01h", 7, bytes));
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(bytes[5], 0x01);
  EXPECT_EQ(bytes[6], 9);
  // The form the custom dialog writes, six values and a trailing ", ": the blank after the
  // last comma is a seventh element, 0.
  EXPECT_TRUE(ParseByteList("03h, 02h, 04h, 06h, 05h, 01h, ", 7, bytes));
  EXPECT_EQ(bytes[6], 0);
  uint8_t more[3] = {9, 9, 9};
  EXPECT_FALSE(ParseByteList("", 1, more));
  EXPECT_EQ(more[0], 9);
  EXPECT_FALSE(ParseByteList("1,2,", 3, more));
  EXPECT_EQ(more[1], 2);
  EXPECT_EQ(more[2], 9);
  EXPECT_TRUE(ParseByteList("1,,3", 3, more));
  EXPECT_EQ(more[1], 0);  // an empty element is "0"
}

TEST(ParseByteList, SevenValueVariantStoresIntoWideFields) {
  uint16_t values[7] = {};
  EXPECT_TRUE(ParseByteList7("20h, d8h, 52h, c7h, 4, 64, 300", values));
  EXPECT_EQ(values[0], 0x20);
  EXPECT_EQ(values[1], 0xD8);
  EXPECT_EQ(values[3], 0xC7);
  EXPECT_EQ(values[5], 64);
  EXPECT_EQ(values[6], 300 & 0xFF);
  EXPECT_FALSE(ParseByteList7("1, 2", values));
}

TEST(FormatKeyName, FormsNumberedKeys) {
  EXPECT_EQ(FormatKeyName("Manufacturer%02d", 1), "Manufacturer01");
  EXPECT_EQ(FormatKeyName("Manufacturer%02d", 123), "Manufacturer123");
  EXPECT_EQ(FormatKeyName("Device07_%03d", 42), "Device07_042");
  EXPECT_EQ(FormatKeyName("SPI_QuadEnable_%03d", 5), "SPI_QuadEnable_005");
  EXPECT_EQ(FormatKeyName("N%d", -3), "N-3");
  EXPECT_EQ(FormatKeyName("N%04d", -3), "N-003");
  EXPECT_EQ(FormatKeyName("100%% %s %x %5d", 7), "100% %s %x     7");
}

TEST(CountKeys, CountsConsecutiveNonEmptyKeys) {
  platform::ProfileFile file = platform::ProfileFile::FromText(
      "[SPI_Device]\nManufacturer01=A\nmanufacturer02=B\nManufacturer04=D\n"
      "[I2C_Device]\nManufacturer01=A\nManufacturer02=\nManufacturer03=C\n");
  EXPECT_EQ(CountKeys(file, "SPI_Device", "Manufacturer%02d"), 2);
  EXPECT_EQ(CountKeys(file, "I2C_Device", "Manufacturer%02d"), 1);
  EXPECT_EQ(CountKeys(file, "Missing", "Manufacturer%02d"), 0);
}

}  // namespace
