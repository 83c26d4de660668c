// SPDX-License-Identifier: MIT
// Intel HEX and S-record images: records written out by hand, round trips, every kind of bad
// record with the line it is on, hostile files, and what objcopy reads from our files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "model/ImageFormats.h"
#include "tests/support/TempFolder.h"

namespace chipwright {
namespace {

using test_support::ReadFileText;
using test_support::TempFolder;

std::vector<uint8_t> RandomImage(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> image(size);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
  return image;
}

TEST(ImageFormats, FormatsByExtensionAndName) {
  EXPECT_EQ(ImageFormatOfPath("dump.HEX"), ImageFormat::kIntelHex);
  EXPECT_EQ(ImageFormatOfPath("a/b.ihex"), ImageFormat::kIntelHex);
  EXPECT_EQ(ImageFormatOfPath("fw.s19"), ImageFormat::kSRecord);
  EXPECT_EQ(ImageFormatOfPath("fw.mot"), ImageFormat::kSRecord);
  EXPECT_EQ(ImageFormatOfPath("fw.bin"), ImageFormat::kBinary);
  EXPECT_EQ(ImageFormatOfPath("dir.hex/image"), ImageFormat::kBinary);
  EXPECT_EQ(SRecordAddressBytesOfPath("x.s28"), 3);
  EXPECT_EQ(ImageFormatNamed("ihex"), ImageFormat::kIntelHex);
  EXPECT_FALSE(ImageFormatNamed("elf").has_value());
}

TEST(ImageFormats, IntelHexRecordsWrittenByHand) {
  // Three bytes at 0x0030 and one at 0x10002 through an extended linear address record.
  const std::string text =
      ":0300300002337A1E\r\n"
      ":020000040001F9\n"
      ":01000200AA53\n"
      ":00000001FF\n";
  DecodedImage image;
  std::string error;
  ASSERT_TRUE(DecodeIntelHex(text, 0, 0x20000, &image, &error)) << error;
  EXPECT_EQ(image.bytes[0x30], 0x02);
  EXPECT_EQ(image.bytes[0x31], 0x33);
  EXPECT_EQ(image.bytes[0x32], 0x7A);
  EXPECT_EQ(image.bytes[0x10002], 0xAA);
  EXPECT_EQ(image.bytes[0x2F], 0xFF) << "gaps stay erased";
  EXPECT_EQ(image.dataBytes, 4u);
  EXPECT_EQ(image.highestAddress, 0x10003u);

  const std::vector<uint8_t> three = {0x02, 0x33, 0x7A};
  EXPECT_EQ(EncodeIntelHex(three, 0x30), ":020000040000FA\n:0300300002337A1E\n:00000001FF\n");
}

TEST(ImageFormats, SRecordsWrittenByHand) {
  // A header "hi" (count 05, sum D6h, complement 29h); count 07, address 1000, data 01 02 03
  // 04 (sum 21h, complement DEh); a count of one record; the end record.
  const std::string text = "S0050000686929\nS107100001020304DE\nS5030001FB\nS9030000FC\n";
  DecodedImage image;
  std::string error;
  ASSERT_TRUE(DecodeSRecord(text, 0x1000, 0x100, &image, &error)) << error;
  EXPECT_EQ(image.bytes[0], 0x01);
  EXPECT_EQ(image.bytes[3], 0x04);
  EXPECT_EQ(image.bytes[4], 0xFF);
  const std::vector<uint8_t> four = {1, 2, 3, 4};
  const std::string encoded = EncodeSRecord(four, 0x1000, 2);
  EXPECT_NE(encoded.find("\nS107100001020304DE\nS5030001FB\nS9030000FC\n"), std::string::npos)
      << encoded;
}

TEST(ImageFormats, RoundTripsOfRandomImages) {
  for (uint32_t base : {0u, 0x10000u - 40u, 0x123456u}) {
    const std::vector<uint8_t> original = RandomImage(200000, base);
    DecodedImage image;
    std::string error;
    ASSERT_TRUE(DecodeIntelHex(EncodeIntelHex(original, base), base,
                               static_cast<uint32_t>(original.size()), &image, &error))
        << error;
    EXPECT_EQ(image.bytes, original) << base;
    for (int width : {0, 3, 4}) {
      if (width == 0 && base > 0xFFFF) continue;
      ASSERT_TRUE(DecodeSRecord(EncodeSRecord(original, base, width), base,
                                static_cast<uint32_t>(original.size()), &image, &error))
          << error;
      EXPECT_EQ(image.bytes, original) << base << " width " << width;
    }
  }
}

TEST(ImageFormats, BadRecordsNameTheirLine) {
  struct Case {
    bool hex;
    const char* text;
    const char* expected;
  } cases[] = {
      {true, ":0300300002337A1F\n:00000001FF\n", "line 1: bad checksum"},
      {true, ":01000000AA55\n:01000000BB44\n:00000001FF\n", "line 2: address 0x0 is written twice"},
      {true, ":01010000AA54\n:00000001FF\n", "line 1: data at 0x100-0x100 lies outside the part's 0x0-0xFF"},
      {true, ":0300300002337A1E\n", "the file ends without an end-of-file record (:00000001FF)"},
      {true, "0300300002337A1E\n:00000001FF\n", "line 1: a record must start with ':'"},
      {true, ":03003000GG337A1E\n", "line 1: not a record of hexadecimal digits"},
      {true, ":0400300002337A1E\n", "line 1: the length byte does not match the record"},
      {true, ":00000001FF\n:01000000AA55\n", "line 2: text after the end-of-file record"},
      {true, ":00000006FA\n", "line 1: unknown record type 06"},
      {false, "S107100001020304DF\nS9030000FC\n", "line 1: bad checksum"},
      {false, "S107100001020304DE\n", "the file ends without an end record (S7, S8 or S9)"},
      {false, "S107100001020304DE\nS5030002FA\nS9030000FC\n",
       "line 2: the record count 2 does not match the 1 data records before it"},
      {false, "S4030000FC\n", "line 1: record S4 is not valid"},
      {false, "X107100001020304DE\n", "line 1: a record must start with S0 … S9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DecodedImage image;
    std::string error;
    const bool decoded = c.hex ? DecodeIntelHex(c.text, 0, 0x100, &image, &error)
                               : DecodeSRecord(c.text, 0x1000, 0x100, &image, &error);
    EXPECT_FALSE(decoded);
    EXPECT_EQ(error, c.expected);
  }
}

TEST(ImageFormats, HostileFilesEndWithAMessage) {
  DecodedImage image;
  std::string error;
  const std::string longLine = ":" + std::string(100000, '0') + "\n";
  EXPECT_FALSE(DecodeIntelHex(longLine, 0, 0x100, &image, &error));
  EXPECT_EQ(error, "line 1: line too long for a record");
  EXPECT_FALSE(DecodeSRecord("S1" + std::string(100000, 'F'), 0, 0x100, &image, &error));
  EXPECT_EQ(error, "line 1: line too long for a record");

  // A million one-byte records that all land on the same address: the second one is refused.
  std::string many;
  for (int i = 0; i < 1000000; ++i) many += ":01000000AA55\n";
  EXPECT_FALSE(DecodeIntelHex(many, 0, 16, &image, &error));
  EXPECT_EQ(error, "line 2: address 0x0 is written twice");

  // A million records that are each fine.
  const std::vector<uint8_t> big = RandomImage(16u << 20, 7);
  const std::string text = EncodeSRecord(big, 0, 3);
  ASSERT_TRUE(DecodeSRecord(text, 0, static_cast<uint32_t>(big.size()), &image, &error)) << error;
  EXPECT_EQ(image.bytes, big);

  // An address beyond 32 bits with an offset of its own does not wrap around.
  EXPECT_FALSE(DecodeIntelHex(":02000004FFFFFC\n:02FFFF00AABB9B\n:00000001FF\n", 0, 0x100, &image, &error));
  EXPECT_EQ(error.rfind("line 2: data at 0xFFFFFFFF-0x100000000 lies outside", 0), 0u) << error;
}

// objcopy (binutils, which the compiler brings) reads our files into the same bytes.
TEST(ImageFormats, ObjcopyReadsWhatWeWrite) {
  if (std::system("objcopy --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no objcopy";
  TempFolder folder;
  const std::vector<uint8_t> original = RandomImage(150000, 3);
  const std::string expected(original.begin(), original.end());
  const std::string hexPath = folder.Write("image.hex", EncodeIntelHex(original, 0));
  const std::string srecPath = folder.Write("image.srec", EncodeSRecord(original, 0));
  for (const auto& [input, path] : {std::pair{"ihex", hexPath}, std::pair{"srec", srecPath}}) {
    const std::string out = folder.File(std::string("from-") + input + ".bin");
    const std::string command =
        std::string("objcopy -I ") + input + " -O binary '" + path + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(ReadFileText(out) == expected) << input;
  }
}

}  // namespace
}  // namespace chipwright
