// SPDX-License-Identifier: MIT
// The command programs of the KOR-TARVIK2 against bytes written out by hand from the wire
// format: block headers, command numbers, fields, data and padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "control/Tarvik2Packet.h"
#include "control/Tarvik2Programs.h"
#include "model/DeviceDatabase.h"
#include "tests/control/PacketTestSupport.h"

namespace chipwright {
namespace {

using test::Concat;
using test::Hex;
using test::SegmentPayload;

AdapterSettings Settings() {
  AdapterSettings s;
  s.SPI_Freq = 10000;  // 10 MHz = 0x00989680
  s.SPI_Interval = 0;
  s.SPI_Mode = kSpiSingle;
  s.I2C_Freq = 400;  // 0x00061A80
  s.I2C_Interval = 0;
  s.I2C_Mode = kI2cStandardFast;
  s.PowerCtrl = 1;
  s.PowerLevel = 2;  // 3.3 V: voltage code 3
  return s;
}

MemoryDevice I2cPart(int addressType, int32_t size, int32_t page) {
  MemoryDevice d;
  d.name = "test";
  d.deviceAddress = 0xA0;
  d.memorySize = size;
  d.pageSize = page;
  d.addressType = addressType;
  return d;
}

MemoryDevice SpiPart(int addressType, int32_t size, int32_t page) {
  MemoryDevice d;
  d.name = "test";
  d.deviceType = kDeviceFlash;
  d.memorySize = size;
  d.pageSize = page;
  d.addressType = addressType;
  d.bitWidth = 8;
  return d;
}

SpiInstructionSet Instructions() {
  SpiInstructionSet s;
  s.read = 0x03;
  s.write = 0x02;
  s.wrdi = 0x04;
  s.wren = 0x06;
  s.rdsr = 0x05;
  s.wrsr = 0x01;
  s.chipErase = 0xC7;
  return s;
}

std::vector<uint8_t> Iota(std::size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(PacketBytes, I2cReadAddressType1) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = I2cPart(1, 16, 8);
  const ProgramMarks marks = BuildI2cReadProgram(packet, part, Settings(), 16);

  const auto expected = Hex(
      "00 01 84 01"
      "00 02 83 07"
      "00 03 40 01"
      "00 04 42 00 00 06 1A 80"
      "00 05 85 00 00 00 00 00"
      "00 06 92 00 00 64 00 00"
      "00 07 43 00 00 50 12 00 00 00 00 00 00 00 00 08"
      "00 08 43 00 00 50 12 00 08 00 00 00 00 00 00 08"
      "00 09 83 06"
      "00 0A 87 00");
  ASSERT_EQ(packet.SegmentCount(), 1u);
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  const CommandBlock& block = packet.SegmentAt(0).commandBlocks.at(0);
  // Payload 76 bytes; the cumulative length of the first block is its own.
  EXPECT_EQ(test::BlockBytes(block, 0, 12), Hex("DA 00 00 4C 00 00 00 4C 00 00 00 01"));
  EXPECT_EQ(marks.firstCommand, 6u);
  EXPECT_EQ(marks.lastCommand, 8u);
}

TEST(PacketBytes, I2cReadAddressType3SelectsUpperHalfWithDeviceBit) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = I2cPart(3, 0x20000, 0x8000);
  BuildI2cReadProgram(packet, part, Settings(), 0x20000);
  const auto payload = SegmentPayload(packet, 0);
  // After the 36 bytes of set-up: four reads of 0x8000 bytes, two register bytes each.
  const auto reads = std::vector<uint8_t>(payload.begin() + 36, payload.begin() + 36 + 64);
  EXPECT_EQ(reads, Hex("00 07 43 00 00 50 22 00 00 00 00 00 00 00 80 00"
                       "00 08 43 00 00 50 22 00 80 00 00 00 00 00 80 00"
                       "00 09 43 00 00 51 22 00 00 00 00 00 00 00 80 00"
                       "00 0A 43 00 00 51 22 00 80 00 00 00 00 00 80 00"));
}

TEST(PacketBytes, I2cWriteAddressType5HsModeWithShortLastPage) {
  CTarvik2Packet packet(0);
  AdapterSettings s = Settings();
  s.I2C_Mode = kI2cHighSpeed;
  s.I2C_Freq = 1000;  // 0x000F4240
  s.I2C_Interval = 5;
  // 0x102 bytes: one whole page of 256 and a last page of two bytes at 0x100.
  const MemoryDevice part = I2cPart(5, 0x102, 0x100);
  const std::vector<uint8_t> image = Iota(0x102, 0x10);
  const ProgramMarks marks = BuildI2cWriteProgram(packet, part, s, image.data(), 0x102);

  const auto hz100k = "00 01 86 A0";
  const auto hz1m = "00 0F 42 40";
  const auto expected = Concat({
      Hex("00 01 84 01  00 02 83 07  00 03 40 01"),
      Hex(std::string("00 04 42 00 ") + hz1m),
      Hex("00 05 85 00 00 05 00 00  00 06 92 00 00 64 00 00"),
      // Page 0: master code prefix, write of 1 + 256 bytes (pad 3), polling group.
      Hex(std::string("00 07 42 00 ") + hz100k),
      Hex("00 08 4D 00 10 00 00 00 00 00 00 01 08 00 00 00"),
      Hex(std::string("00 09 42 00 ") + hz1m),
      Hex("00 0A 44 00 00 50 06 00 00 00 01 01 00"),
      std::vector<uint8_t>(image.begin(), image.begin() + 0x100),
      Hex("00 00 00"),
      Hex(std::string("00 0B 42 00 ") + hz100k),
      Hex("00 0C 4F 00 00 50 00 00 0A 00 00 00 00 00 00 00"),
      Hex(std::string("00 0D 42 00 ") + hz1m),
      // Page 1 at 0x100: device byte 0xA2 (slave 0x51), register byte 0x00, two bytes.
      Hex(std::string("00 0E 42 00 ") + hz100k),
      Hex("00 0F 4D 00 10 00 00 00 00 00 00 01 08 00 00 00"),
      Hex(std::string("00 10 42 00 ") + hz1m),
      Hex("00 11 44 00 00 51 06 00 00 00 00 03 00"),
      std::vector<uint8_t>(image.begin() + 0x100, image.end()),
      Hex("00"),
      Hex(std::string("00 12 42 00 ") + hz100k),
      // Acknowledge polling uses the part's own address, without the select bits.
      Hex("00 13 4F 00 00 50 00 00 0A 00 00 00 00 00 00 00"),
      Hex(std::string("00 14 42 00 ") + hz1m),
      Hex("00 15 83 06  00 16 87 00"),
  });
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(marks.firstCommand, 6u);
  EXPECT_EQ(marks.lastCommand, 0x11u);
}

TEST(PacketBytes, SpiSingleReadSkipsTheEchoedCommand) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 512, 256);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiReadProgram(packet, in, 512);

  const auto expected = Hex(
      "00 01 84 00"
      "00 02 83 07"
      "00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00"
      "00 05 92 00 00 64 00 00"
      "00 06 52 00 20 08 00 00 00 00 01 00 00 00 00 04 03 00 00 00"
      "00 07 52 00 20 08 00 00 00 00 01 00 00 00 00 04 03 00 01 00"
      "00 08 83 06"
      "00 09 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 4u);
  EXPECT_EQ(marks.firstCommand, 5u);
  EXPECT_EQ(marks.lastCommand, 7u);
}

TEST(PacketBytes, SpiDualReadSendsDummyByteAndTheDisableMethod) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 512, 256);
  const SpiInstructionSet ins = Instructions();
  AdapterSettings s = Settings();
  s.SPI_Mode = kSpiDual;
  SpiDualQuadSet dq;
  dq.dor = 0x3B;
  dq.dorDummy = 8;
  SpiQuadModeSet qm;
  qm.bytes[SpiQuadModeSet::kEnableOffset] = kQuadWrsr2;
  qm.bytes[SpiQuadModeSet::kEnableOffset + 2] = 0x02;
  qm.bytes[SpiQuadModeSet::kDisableOffset] = kQuadWrsr2;
  SpiProgramInputs in{&part, &ins, &dq, &qm, &s};
  const ProgramMarks marks = BuildSpiReadProgram(packet, in, 512);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      // Quad disable: WREN, WRSR 00 00, status poll (50, 1).
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 03 01 00 00 00"
      "00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
      // Chunk 0: head 3B + address + one dummy byte, then 256 bytes in on two wires.
      "00 09 52 00 10 08 00 00 00 00 00 00 00 00 00 05 3B 00 00 00 FF 00 00 00"
      "00 0A 52 00 21 08 00 00 00 00 01 00 00 00 00 00"
      "00 0B 52 00 10 08 00 00 00 00 00 00 00 00 00 05 3B 00 01 00 FF 00 00 00"
      "00 0C 52 00 21 08 00 00 00 00 01 00 00 00 00 00"
      "00 0D 83 06  00 0E 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 0u);
  EXPECT_EQ(marks.lastCommand, 12u);
}

TEST(PacketBytes, SpiQuadWriteSwitchesQuadAroundThePages) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 8, 4);
  const SpiInstructionSet ins = Instructions();
  AdapterSettings s = Settings();
  s.SPI_Mode = kSpiQuad;
  SpiDualQuadSet dq;
  dq.qpp = 0x32;
  SpiQuadModeSet qm;
  qm.bytes[SpiQuadModeSet::kEnableOffset] = kQuadWrsr2;
  qm.bytes[SpiQuadModeSet::kEnableOffset + 2] = 0x02;
  qm.bytes[SpiQuadModeSet::kDisableOffset] = kQuadWrsr2;
  SpiProgramInputs in{&part, &ins, &dq, &qm, &s};
  const std::vector<uint8_t> image = Hex("11 22 33 44 55 66 77 88");
  const ProgramMarks marks = BuildSpiWriteProgram(packet, in, image.data(), 8);

  const auto wren = [](const char* n) {
    return Hex(std::string("00 ") + n + " 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00");
  };
  const auto poll = [](const char* n) {
    return Hex(std::string("00 ") + n + " 5F 00 05 00 00 00 32 00 00 00 01 00 00 00");
  };
  const auto expected = Concat({
      Hex("00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
          "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"),
      // Quad enable: WREN, WRSR 00 02, poll; before the first page's WREN.
      wren("06"),
      Hex("00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 03 01 00 02 00"),
      poll("08"),
      wren("09"),
      Hex("00 0A 52 00 10 08 00 00 00 00 00 00 00 00 00 04 32 00 00 00"),
      Hex("00 0B 52 00 32 08 00 00 00 00 00 00 00 00 00 04 11 22 33 44"),
      poll("0C"),
      wren("0D"),
      Hex("00 0E 52 00 10 08 00 00 00 00 00 00 00 00 00 04 32 00 00 04"),
      Hex("00 0F 52 00 32 08 00 00 00 00 00 00 00 00 00 04 55 66 77 88"),
      poll("10"),
      // Quad disable after the last poll, then WRDI.
      wren("11"),
      Hex("00 12 52 00 30 08 00 00 00 00 00 00 00 00 00 03 01 00 00 00"),
      poll("13"),
      Hex("00 14 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"),
      Hex("00 15 83 06  00 16 87 00"),
  });
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(marks.lastCommand, 0x14u);
}

TEST(PacketBytes, DualProgramWithoutDppRunsSingleWire) {
  // The shipped database gives DPP = 0: no part has a dual-input page program.
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 4, 4);
  const SpiInstructionSet ins = Instructions();
  AdapterSettings s = Settings();
  s.SPI_Mode = kSpiDual;
  SpiDualQuadSet dq;
  dq.dor = 0x3B;
  dq.dorDummy = 8;
  SpiProgramInputs in{&part, &ins, &dq, nullptr, &s};
  const std::vector<uint8_t> image = Hex("A1 A2 A3 A4");
  BuildSpiWriteProgram(packet, in, image.data(), 4);
  const auto payload = SegmentPayload(packet, 0);
  const auto page = std::vector<uint8_t>(payload.begin() + 56, payload.begin() + 56 + 24);
  EXPECT_EQ(page, Hex("00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 08 02 00 00 00 A1 A2 A3 A4"));
}

TEST(PacketBytes, SectorErase) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 0x10000, 256);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiSectorEraseProgram(packet, in, 0x20, {0x1000, 0x3000});

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 04 20 00 10 00"
      "00 08 5F 00 05 00 00 00 40 9C 00 00 0A 00 00 00"
      "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0A 52 00 30 08 00 00 00 00 00 00 00 00 00 04 20 00 30 00"
      "00 0B 5F 00 05 00 00 00 40 9C 00 00 0A 00 00 00"
      "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 0D 83 06  00 0E 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  // 40000 polls of 10 ms plus two bytes of 0.8 µs at 10 MHz: 400064 ms, an eighth more
  // (50008 ms) and 5 s.
  EXPECT_EQ(packet.m_timeoutMs, 455072);
  EXPECT_EQ(marks.lastCommand, 12u);
}

// ---- Flash above 16 MiB ----

TEST(PacketBytes, FourByteOpcodeReadSendsFourAddressBytes) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(5, 512, 256);
  SpiInstructionSet ins = Instructions();
  ins.read = 0x13;
  ins.write = 0x12;
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiReadProgram(packet, in, 512);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 20 08 00 00 00 00 01 00 00 00 00 05 13 00 00 00 00 00 00 00"
      "00 07 52 00 20 08 00 00 00 00 01 00 00 00 00 05 13 00 00 01 00 00 00 00"
      "00 08 83 06  00 09 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 5u);
  EXPECT_EQ(marks.lastCommand, 7u);
}

// Address type 6: WREN and B7h before the first addressed command, WREN and E9h after the
// last, then WRDI.
TEST(PacketBytes, FourByteModeSectorEraseEntersAndLeavesTheMode) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(6, 0x2000000, 256);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiSectorEraseProgram(packet, in, 0xD8, {0x01FF0000});

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 01 B7 00 00 00"
      "00 08 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 05 D8 01 FF 00 00 00 00 00"
      "00 0A 5F 00 05 00 00 00 40 9C 00 00 0A 00 00 00"
      "00 0B 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 E9 00 00 00"
      "00 0D 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 0E 83 06  00 0F 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(marks.lastCommand, 13u);
}

// Address type 7 also clears the extended address register after leaving the mode.
TEST(PacketBytes, FourByteModeReadWithExtendedAddressRegister) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(7, 256, 256);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiReadProgram(packet, in, 256);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 01 B7 00 00 00"
      "00 08 52 00 20 08 00 00 00 00 01 00 00 00 00 05 03 00 00 00 00 00 00 00"
      "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0A 52 00 30 08 00 00 00 00 00 00 00 00 00 01 E9 00 00 00"
      "00 0B 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 02 C5 00 00 00"
      "00 0D 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 0E 83 06  00 0F 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 5u);
  EXPECT_EQ(marks.lastCommand, 8u);
}

// After a failed program: wait up to 2000 polls 1 ms apart for the part, then leave the mode.
TEST(PacketBytes, LeavingTheFourByteModeAfterAFailure) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(6, 0x2000000, 256);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiLeaveFourByteModeProgram(packet, in);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 5F 00 05 00 00 00 D0 07 00 00 01 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 08 52 00 30 08 00 00 00 00 00 00 00 00 00 01 E9 00 00 00"
      "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 0A 83 06  00 0B 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(marks.lastCommand, 9u);
}

// The host waits longer than the adapter polls a chip that never becomes ready, so that the
// adapter's status failure, not the host's time-out, ends the erase.
// ---- Parts with a flag status register ----

MemoryDevice FlagStatusPart(int32_t size, int32_t page) {
  MemoryDevice d = SpiPart(5, size, page);
  d.flagStatusRegister = true;
  return d;
}

SpiInstructionSet FourByteInstructions() {
  SpiInstructionSet ins = Instructions();
  ins.read = 0x13;
  ins.write = 0x12;
  return ins;
}

// 50h before the first page; after every page the adapter polls 70h until bit 7 is 1
// (byte 5 the mask 80h, byte 6 the ready value 80h); after the last page one read of 70h
// whose byte the host checks.
TEST(PacketBytes, FlagStatusWriteClearsPollsBitSevenAndReadsTheRegisterBack) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = FlagStatusPart(8, 4);
  const SpiInstructionSet ins = FourByteInstructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const std::vector<uint8_t> image = Hex("11 22 33 44 55 66 77 88");
  const ProgramMarks marks = BuildSpiWriteProgram(packet, in, image.data(), 8);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 08 52 00 30 08 00 00 00 00 00 00 00 00 00 09 12 00 00 00 00 11 22 33 44 00 00 00"
      "00 09 5F 00 70 80 80 00 32 00 00 00 01 00 00 00"
      "00 0A 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0B 52 00 30 08 00 00 00 00 00 00 00 00 00 09 12 00 00 00 04 55 66 77 88 00 00 00"
      "00 0C 5F 00 70 80 80 00 32 00 00 00 01 00 00 00"
      "00 0D 52 00 20 08 00 00 00 00 00 01 00 00 00 01 70 00 00 00"
      "00 0E 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 0F 83 06  00 10 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  // The echo of 70h is dropped: the register is the program's one byte of data.
  EXPECT_EQ(packet.m_responseSkip, 1u);
  EXPECT_EQ(marks.lastCommand, 14u);
}

TEST(PacketBytes, FlagStatusBlockErasePollsBitSevenWithTheEraseTimes) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = FlagStatusPart(0x4000000, 256);
  const SpiInstructionSet ins = FourByteInstructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiSectorEraseProgram(packet, in, 0xDC, {0x03FF0000});

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 08 52 00 30 08 00 00 00 00 00 00 00 00 00 05 DC 03 FF 00 00 00 00 00"
      "00 09 5F 00 70 80 80 00 40 9C 00 00 0A 00 00 00"
      "00 0A 52 00 20 08 00 00 00 00 00 01 00 00 00 01 70 00 00 00"
      "00 0B 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 0C 83 06  00 0D 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 1u);
  EXPECT_EQ(marks.lastCommand, 11u);
}

TEST(PacketBytes, FlagStatusChipErase) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = FlagStatusPart(0x4000000, 256);
  const SpiInstructionSet ins = FourByteInstructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  BuildSpiChipEraseProgram(packet, in, 0xC7);
  const auto payload = SegmentPayload(packet, 0);
  const auto body = std::vector<uint8_t>(payload.begin() + 36, payload.end());
  EXPECT_EQ(body, Hex("00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
                      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                      "00 08 52 00 30 08 00 00 00 00 00 00 00 00 00 01 C7 00 00 00"
                      "00 09 5F 00 70 80 80 00 40 9C 00 00 0A 00 00 00"
                      "00 0A 52 00 20 08 00 00 00 00 00 01 00 00 00 01 70 00 00 00"
                      "00 0B 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                      "00 0C 83 06  00 0D 87 00"));
}

// The status register write that lifts a protection still waits on WIP, which the status
// write of every die shows; the read program reads nothing more.
TEST(PacketBytes, FlagStatusPartsStatusWriteAndReadAreUnchanged) {
  const MemoryDevice part = FlagStatusPart(0x4000000, 256);
  const SpiInstructionSet ins = FourByteInstructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  CTarvik2Packet status(0);
  BuildSpiWriteStatusProgram(status, in, 0x00);
  const auto payload = SegmentPayload(status, 0);
  EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 76, payload.begin() + 92),
            Hex("00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"));
  CTarvik2Packet read(0);
  const ProgramMarks marks = BuildSpiReadProgram(read, in, 512);
  EXPECT_EQ(SegmentPayload(read, 0).size(), 36u + 2 * 24 + 8);
  EXPECT_EQ(marks.lastCommand, 7u);
}

TEST(PacketBytes, FlagStatusValuesTheHostTakesForAFailure) {
  const struct {
    uint8_t value;
    bool failure;
  } cases[] = {{0x80, false}, {0x81, false},  // ready; bit 0 is the 4-byte addressing
               {0x00, true},                  // still busy after the last wait
               {0x90, true}, {0xA0, true}, {0x82, true}, {0xB3, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(FlagStatusShowsFailure(c.value), c.failure) << int{c.value};
  }
}

TEST(PacketBytes, EraseWaitOutlastsTheAdaptersStatusPolling) {
  struct Case {
    int32_t clockKhz, intervalUs, waitMs;
  };
  // polling = polls × (10 ms + 2 × (8 bits at the clock + interval)); wait = polling × 9/8
  // + 5000 ms
  const Case cases[] = {{100, 0, 406400 + 50800 + 5000},      // 40000 × 10.16 ms
                        {1, 0, 1040000 + 130000 + 5000},      // 16 ms per poll byte pair
                        {50000, 0, 400013 + 50001 + 5000},    // 40000 × 10000.32 µs, rounded up
                        {100, 1000, 486400 + 60800 + 5000}};  // 1 ms between bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clockKhz);
    const MemoryDevice part = SpiPart(3, 0x10000, 256);
    const SpiInstructionSet ins = Instructions();
    AdapterSettings s = Settings();
    s.SPI_Freq = c.clockKhz;
    s.SPI_Interval = c.intervalUs;
    SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
    CTarvik2Packet chip(0);
    BuildSpiChipEraseProgram(chip, in, 0xC7);
    EXPECT_EQ(chip.m_timeoutMs, c.waitMs);
    CTarvik2Packet sectors(0);
    BuildSpiSectorEraseProgram(sectors, in, 0x20, {0x1000});
    EXPECT_EQ(sectors.m_timeoutMs, c.waitMs);
  }
}

TEST(PacketBytes, ChipEraseAndVoltageCodes) {
  struct Case {
    int32_t powerCtrl, powerLevel;
    const char* onByte;
    const char* offByte;
  };
  // 2 → 3.3 V (3), 4 → 5.0 V (4), 16 → 1.8 V (1), 32 → 2.5 V (2); supply off keeps the
  // code; an unknown level never switches the supply on.
  const Case cases[] = {{1, 2, "07", "06"},  {1, 4, "09", "08"}, {1, 16, "03", "02"},
                        {1, 32, "05", "04"}, {0, 2, "06", "06"}, {1, 8, "00", "00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.powerLevel);
    CTarvik2Packet packet(0);
    const MemoryDevice part = SpiPart(3, 0x10000, 256);
    const SpiInstructionSet ins = Instructions();
    AdapterSettings s = Settings();
    s.PowerCtrl = c.powerCtrl;
    s.PowerLevel = c.powerLevel;
    SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
    BuildSpiChipEraseProgram(packet, in, 0xC7);
    const auto expected = Hex(std::string("00 01 84 00  00 02 83 ") + c.onByte +
                              "00 03 85 00 00 00 00 00"
                              "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
                              "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                              "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 01 C7 00 00 00"
                              "00 08 5F 00 05 00 00 00 40 9C 00 00 0A 00 00 00"
                              "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                              "00 0A 83 " + c.offByte + " 00 0B 87 00");
    EXPECT_EQ(SegmentPayload(packet, 0), expected);
  }
}

TEST(PacketBytes, DataLengthsOneToFourArePaddedToFourBytes) {
  for (std::size_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    CTarvik2Packet packet(0);
    const std::vector<uint8_t> data(n, 0xAA);
    packet.I2cWrite(0x50, kI2cStandardFast, {data.data(), n});
    packet.FinishSegment();
    auto expected = Hex("00 01 44 00 00 50 02 00 00 00 00");
    expected.push_back(static_cast<uint8_t>(n));
    expected.insert(expected.end(), n, 0xAA);
    expected.insert(expected.end(), (4 - n) % 4, 0x00);
    EXPECT_EQ(SegmentPayload(packet, 0), expected);
  }
}

// Fills the first block with OP_WAIT_PROCESS commands (8 bytes each) up to `used` bytes.
void FillBlockTo(CTarvik2Packet& packet, std::size_t used) {
  ASSERT_EQ((used - 12) % 8, 0u);
  for (std::size_t u = 12; u < used; u += 8) packet.WaitProcess();
  ASSERT_EQ(packet.SegmentAt(0).commandBlocks.back().used, used);
}

TEST(PacketBytes, FixedPartThatWouldCrossTheBlockStartsANewBlock) {
  CTarvik2Packet packet(0);
  FillBlockTo(packet, 16380);  // four bytes left
  const uint8_t data[] = {0x9F, 0x01, 0x02, 0x03};
  SpiTransfer t;
  const int32_t number = packet.SpiTransmit(t, {data, 4});
  packet.FinishSegment();
  EXPECT_EQ(number, 2047);
  const auto& blocks = packet.SegmentAt(0).commandBlocks;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].used, 16380u);
  EXPECT_EQ(test::BlockBytes(blocks[0], 0, 12), Hex("DA 00 3F F0 00 00 3F F0 00 00 00 01"));
  EXPECT_EQ(test::BlockBytes(blocks[0], 16380, 16384), Hex("00 00 00 00"));
  // Block 2: payload 20, cumulative 16368 + 20.
  EXPECT_EQ(test::BlockBytes(blocks[1], 0, 32),
            Hex("DA 00 00 14 00 00 40 04 00 00 00 02"
                "07 FF 52 00 30 08 00 00 00 00 00 00 00 00 00 04 9F 01 02 03"));
}

TEST(PacketBytes, DataAndPaddingStraddleBlocks) {
  CTarvik2Packet packet(0);
  FillBlockTo(packet, 16364);  // twenty bytes left: the fixed part fits, the data does not
  const std::vector<uint8_t> data = Hex("01 02 03 04 05 06 07 08 09 0A");
  SpiTransfer t;
  packet.SpiTransmit(t, {data.data(), data.size()});
  packet.FinishSegment();
  const auto& blocks = packet.SegmentAt(0).commandBlocks;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(test::BlockBytes(blocks[0], 16364, 16384),
            Hex("07 FD 52 00 30 08 00 00 00 00 00 00 00 00 00 0A 01 02 03 04"));
  EXPECT_EQ(test::BlockBytes(blocks[1], 0, 20),
            Hex("DA 00 00 08 00 00 3F FC 00 00 00 02 05 06 07 08 09 0A 00 00"));
}

TEST(PacketBytes, DataCommandAtTheLimitOpensASecondSegment) {
  CTarvik2Packet packet(0);
  const uint8_t wren = 0x06;
  SpiTransfer t;
  packet.WaitProcess();  // 1
  for (int i = 2; i <= 60000; ++i) packet.SpiTransmit(t, {&wren, 1});
  ASSERT_EQ(packet.SegmentCount(), 1u);
  EXPECT_EQ(packet.m_commandCounter, 60000);
  // A control command may still take a number above the limit.
  EXPECT_EQ(packet.WaitReadStatus(0x05, 50, 1), 60001);
  // The next data command closes the segment with OP_CMD_END 60002 and becomes command 1.
  EXPECT_EQ(packet.SpiTransmit(t, {&wren, 1}), 1);
  packet.CommandEnd();
  packet.FinishSegment();
  ASSERT_EQ(packet.SegmentCount(), 2u);
  EXPECT_EQ(packet.SegmentAt(1).base, 60002);
  EXPECT_EQ(packet.m_segmentBase.load(), 60002);

  const auto first = SegmentPayload(packet, 0);
  EXPECT_EQ(std::vector<uint8_t>(first.end() - 20, first.end()),
            Hex("EA 61 5F 00 05 00 00 00 32 00 00 00 01 00 00 00  EA 62 87 00"));
  const auto second = SegmentPayload(packet, 1);
  EXPECT_EQ(second, Hex("00 01 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                        "00 02 87 00"));
  // Each segment's blocks count from 1 and their lengths cover that segment alone.
  const CommandBlock& last0 = packet.SegmentAt(0).commandBlocks.back();
  uint32_t total0 = 0;
  for (const auto& b : packet.SegmentAt(0).commandBlocks) total0 += b.used - 12;
  const uint8_t* h = last0.bytes.get();
  EXPECT_EQ((uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7],
            total0);
  EXPECT_EQ(test::BlockBytes(packet.SegmentAt(1).commandBlocks[0], 0, 12),
            Hex("DA 00 00 18 00 00 00 18 00 00 00 01"));
}

TEST(PacketBytes, ResponseLengthTable) {
  struct Case {
    uint8_t opcode;
    std::size_t length;
  };
  const Case cases[] = {{0x87, 8},  {0x83, 8},  {0x52, 0},  {0x43, 0},  {0x5F, 12},
                        {0x4F, 12}, {0x51, 16}, {0x86, 24}, {0x45, 8},  {0x89, 20},
                        {0x49, 0},  {0x57, 0},  {0xC2, 0},  {0xE4, 0},  {0x00, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(wire::FixedResponseLength(c.opcode), c.length) << int(c.opcode);
  }
  int measurable = 0;
  for (int op = 0; op < 256; ++op) {
    wire::DataResponseLayout layout;
    if (wire::FixedResponseLength(static_cast<uint8_t>(op)) ||
        wire::FindDataResponseLayout(static_cast<uint8_t>(op), &layout)) {
      ++measurable;
    }
  }
  // The program's 58 opcodes and the 24 more of the library's single-command exports.
  EXPECT_EQ(measurable, 82);
  // The slave-data and master-data reads carry their data like 0x43.
  for (uint8_t op : {0x43, 0x49, 0x57, 0xC2}) {
    wire::DataResponseLayout layout{};
    ASSERT_TRUE(wire::FindDataResponseLayout(op, &layout)) << int(op);
    EXPECT_EQ(layout.lengthOffset, 12u);
    EXPECT_EQ(layout.dataOffset, 16u);
  }
}

// A job over part of the chip: the transfers begin at its start and never cross a page
// boundary, a short first page up to the boundary and a short last one.
TEST(PacketBytes, SpiWriteOfARangeSplitsAtPageBoundaries) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 16, 4);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const std::vector<uint8_t> range = Hex("B1 B2 B3 B4 B5");
  const ProgramMarks marks = BuildSpiWriteProgram(packet, in, range.data(), 5, 6);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      // 0x06-0x07: WREN, PP 02 000006 B1 B2, poll.
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 06 02 00 00 06 B1 B2 00 00"
      "00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
      // 0x08-0x0A: WREN, PP 02 000008 B3 B4 B5, poll.
      "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0A 52 00 30 08 00 00 00 00 00 00 00 00 00 07 02 00 00 08 B3 B4 B5 00"
      "00 0B 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
      "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 0D 83 06  00 0E 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(marks.lastCommand, 12u);
}

TEST(PacketBytes, SpiReadOfARangeStartsInsideAPage) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 512, 256);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  // 300 bytes from 0x80: 0x80 bytes up to 0x100, then 0xAC bytes.
  const ProgramMarks marks = BuildSpiReadProgram(packet, in, 300, 0x80);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 20 08 00 00 00 00 00 80 00 00 00 04 03 00 00 80"
      "00 07 52 00 20 08 00 00 00 00 00 AC 00 00 00 04 03 00 01 00"
      "00 08 83 06  00 09 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(marks.lastCommand, 7u);
}

TEST(PacketBytes, ChunkPlansOfRanges) {
  struct Case {
    uint32_t start, extent, page;
    std::vector<std::pair<uint32_t, uint32_t>> chunks;  // offset from start, size
  };
  const Case cases[] = {
      {0, 10, 4, {{0, 4}, {4, 4}, {8, 2}}},
      {0, 8, 4, {{0, 4}, {4, 4}}},
      {5, 2, 4, {{0, 2}}},          // inside one page
      {6, 2, 4, {{0, 2}}},          // up to the boundary exactly
      {3, 9, 4, {{0, 1}, {1, 4}, {5, 4}}},
      {7, 6, 4, {{0, 1}, {1, 4}, {5, 1}}},
  };
  for (const Case& c : cases) {
    const ChunkPlan plan = PlanChunks(c.start, c.extent, c.page);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (uint32_t i = 0; i < plan.Count(); ++i) got.emplace_back(plan.OffsetOf(i), plan.SizeOf(i));
    EXPECT_EQ(got, c.chunks) << "start " << c.start << " extent " << c.extent;
  }
}

TEST(PacketBytes, SpiReadIdSendsNineFhAndTakesThreeBytes) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 3, 256);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiReadRegisterProgram(packet, in, 0x9F, 3);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 20 08 00 00 00 00 00 03 00 00 00 01 9F 00 00 00"
      "00 07 83 06  00 08 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 1u);
  EXPECT_EQ(marks.firstCommand, 5u);
  EXPECT_EQ(marks.lastCommand, 6u);
}

TEST(PacketBytes, SpiWriteStatusEnablesWritesThenPolls) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = SpiPart(3, 3, 256);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiWriteStatusProgram(packet, in, 0x40);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      // WRSR 01 with status register 1 = 40h (the QE or BP4 bit kept, the others clear).
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 02 01 40 00 00"
      "00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
      "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 0A 83 06  00 0B 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(marks.lastCommand, 9u);
}

// ---- SPI Flash without a page program (SST25 and the like) ----

// An SST25VF-like part: page size 1, as the database holds it.
MemoryDevice BytePart(int32_t size, bool aai, bool ewsr) {
  MemoryDevice d = SpiPart(3, size, 1);
  d.aaiWordProgram = aai;
  d.ewsrBeforeWrsr = ewsr;
  return d;
}

constexpr const char* kSetup =
    "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
    "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00";

TEST(PacketBytes, ReadOfAPartWithoutPagesRunsInLongCommands) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(8192, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiReadProgram(packet, in, 8192);

  // Two reads of 4096 (00 00 10 00) bytes, not 8192 of one.
  const auto expected = Hex(std::string(kSetup) +
                            "00 06 52 00 20 08 00 00 00 00 10 00 00 00 00 04 03 00 00 00"
                            "00 07 52 00 20 08 00 00 00 00 10 00 00 00 00 04 03 00 10 00"
                            "00 08 83 06  00 09 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 4u);
  EXPECT_EQ(marks.lastCommand, 7u);
}

TEST(PacketBytes, ReadRunsOfARangeEndAtRunBoundaries) {
  const MemoryDevice part = BytePart(1 << 20, true, true);
  EXPECT_EQ(ReadChunkSize(part), 4096u);
  const ChunkPlan plan = PlanChunks(0x0FFF, 0x1002, ReadChunkSize(part));
  EXPECT_EQ(plan.head, 1u);
  EXPECT_EQ(plan.wholeChunks, 1u);
  EXPECT_EQ(plan.tail, 1u);
  // An SPI EEPROM with short pages and a paged Flash keep a page per read.
  MemoryDevice eeprom = part;
  eeprom.deviceType = kDeviceEeprom;
  eeprom.pageSize = 32;
  EXPECT_EQ(ReadChunkSize(eeprom), 32u);
  MemoryDevice paged = part;
  paged.pageSize = 256;
  EXPECT_EQ(ReadChunkSize(paged), 256u);
}

TEST(PacketBytes, AaiWriteWaitsForThePartAfterEachWord) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const std::vector<uint8_t> image = Hex("11 22 33 44 55 66");
  const ProgramMarks marks = BuildSpiWriteProgram(packet, in, image.data(), 6, 0x1000);

  const auto expected = Hex(std::string(kSetup) +
                            // WREN, ADh 00 10 00 with 11 22
                            "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                            "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 06 AD 00 10 00 11 22 00 00"
                            // status reads back to back (interval 0), at most 8 of 1.6 us at
                            // 10 MHz: 12.8 us, the longest word time and one read more
                            "00 08 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
                            "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 03 AD 33 44 00"
                            "00 0A 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
                            "00 0B 52 00 30 08 00 00 00 00 00 00 00 00 00 03 AD 55 66 00"
                            "00 0C 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
                            // WRDI
                            "00 0D 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            // status register 1 read back for the host, WRDI, ending
                            "00 0E 52 00 20 08 00 00 00 00 00 01 00 00 00 01 05 00 00 00"
                            "00 0F 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            "00 10 83 06  00 11 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 1u);
  EXPECT_EQ(marks.firstCommand, 5u);
  EXPECT_EQ(marks.lastCommand, 0x0Fu);
}

TEST(PacketBytes, WordWaitsCoverTheLongestWordTimeAtTheAskedClock) {
  struct Case {
    int32_t khz;
    uint32_t reads;
  };
  // 16 clocks a read: 10 us are 31.25 reads at 50 MHz, 6.25 at 10 MHz, 0.0625 at 100 kHz.
  const Case cases[] = {{50000, 33}, {10000, 8}, {20000, 14}, {100, 2}, {0, 2}};
  for (const Case& c : cases) {
    AdapterSettings s;
    s.SPI_Freq = c.khz;
    EXPECT_EQ(WordPollLimit(s), c.reads) << c.khz;
  }
}

TEST(PacketBytes, OddEndsOfAnAaiRangeAreByteProgrammed) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, false);
  const SpiInstructionSet ins = Instructions();
  AdapterSettings s = Settings();
  s.SPI_Interval = 25;
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const std::vector<uint8_t> image = Hex("A1 B2 C3 D4");
  BuildSpiWriteProgram(packet, in, image.data(), 4, 0x0201);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 19 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      // 0x201 by 02h
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 05 02 00 02 01 A1 00 00 00"
      "00 08 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
      // 0x202-0x203 by one AAI word
      "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0A 52 00 30 08 00 00 00 00 00 00 00 00 00 06 AD 00 02 02 B2 C3 00 00"
      "00 0B 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
      "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      // 0x204 by 02h
      "00 0D 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0E 52 00 30 08 00 00 00 00 00 00 00 00 00 05 02 00 02 04 D4 00 00 00"
      "00 0F 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
      "00 10 52 00 20 08 00 00 00 00 00 01 00 00 00 01 05 00 00 00"
      "00 11 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 12 83 06  00 13 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(PacketBytes, AaiSequencesBreakEveryTwoHundredFiftySixBytes) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  std::vector<uint8_t> image(512, 0x5A);
  BuildSpiWriteProgram(packet, in, image.data(), 512);
  const std::vector<uint8_t> payload = SegmentPayload(packet, 0);
  // The addressed ADh of each sequence: 00 00 00, then 00 01 00.
  const auto first = Hex("00 06 AD 00 00 00 5A 5A");
  const auto second = Hex("00 06 AD 00 01 00 5A 5A");
  auto count = [&](const std::vector<uint8_t>& needle) {
    int n = 0;
    for (auto it = payload.begin();
         (it = std::search(it, payload.end(), needle.begin(), needle.end())) != payload.end(); ++it) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(first), 1);
  EXPECT_EQ(count(second), 1);
  // 256 words, each an ADh and a status read.
  EXPECT_EQ(count(Hex("00 00 00 00 00 00 00 03 AD 5A 5A 00")), 254);
}

TEST(PacketBytes, PartsWithoutAaiKeepByteProgramsWaitedForBackToBack) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, false, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const std::vector<uint8_t> image = Hex("7E");
  BuildSpiWriteProgram(packet, in, image.data(), 1, 0x30);

  const auto expected = Hex(std::string(kSetup) +
                            "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                            "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 05 02 00 00 30 7E 00 00 00"
                            "00 08 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
                            "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            "00 0A 83 06  00 0B 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(PacketBytes, StatusWriteFollowsEwsrWhereThePartWantsIt) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  BuildSpiWriteStatusProgram(packet, in, 0x00);

  const auto expected = Hex(std::string(kSetup) +
                            "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
                            "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 02 01 00 00 00"
                            "00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
                            "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            "00 0A 83 06  00 0B 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(PacketBytes, QuadSwitchOfAnEwsrPartFollowsEwsr) {
  CTarvik2Packet packet(0);
  MemoryDevice part = BytePart(1 << 20, false, true);
  part.pageSize = 256;
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiQuadModeSet quad;
  quad.bytes[SpiQuadModeSet::kEnableOffset] = kQuadWrsr2;
  quad.bytes[SpiQuadModeSet::kEnableOffset + 2] = 0x02;
  quad.bytes[SpiQuadModeSet::kDisableOffset] = kQuadWrsr2;
  SpiProgramInputs in{&part, &ins, nullptr, &quad, &s};
  AddQuadSwitch(packet, in, true);

  const auto expected = Hex(
      "00 01 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
      "00 02 52 00 30 08 00 00 00 00 00 00 00 00 00 03 01 00 02 00"
      "00 03 5F 00 05 00 00 00 32 00 00 00 01 00 00 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(PacketBytes, ProgramsOfAForgetfulPartWriteTheStatusAgainAfterTheSetUp) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  const uint8_t written = 0x00;
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  in.restoredStatus = &written;
  BuildSpiChipEraseProgram(packet, in, 0xC7);

  const auto expected = Hex(std::string(kSetup) +
                            "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
                            "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 02 01 00 00 00"
                            "00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
                            "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                            "00 0A 52 00 30 08 00 00 00 00 00 00 00 00 00 01 C7 00 00 00"
                            "00 0B 5F 00 05 00 00 00 40 9C 00 00 0A 00 00 00"
                            "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            "00 0D 83 06  00 0E 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(PacketBytes, EndStatusOfAnAaiWriteFailsOnBusyWelOrAai) {
  struct Case {
    uint8_t value;
    bool failure;
  };
  const Case cases[] = {{0x00, false}, {0x1C, false}, {0x80, false}, {0x01, true},
                        {0x02, true},  {0x40, true},  {0x42, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(EndStatusShowsFailure(EndCheck::kAaiStatus, c.value), c.failure) << int(c.value);
  }
  EXPECT_FALSE(EndStatusShowsFailure(EndCheck::kNone, 0xFF));
}

// The SST26 rows say their blocks are locked at power-up ("all blocks write-protected at
// power-up" on the VF parts, "global block protection active at power-up" on the WF parts);
// the register is a bit per 64 KiB block and 16 bits for the 8 KiB blocks at the ends.
TEST(PacketBytes, TheDatabaseKnowsThePartsLockedByTheirBlockProtectionRegister) {
  struct Case {
    const char* name;
    int32_t size;
    bool locked;
    uint32_t registerBytes;
  };
  const Case cases[] = {
      {"SST26VF016B", 2 << 20, true, 6},   {"SST26VF032B", 4 << 20, true, 10},
      {"SST26VF064B", 8 << 20, true, 18},  {"SST26VF064BA", 8 << 20, true, 18},
      {"SST26WF016", 2 << 20, true, 6},    {"SST26WF064C", 8 << 20, true, 18},
      {"SST25VF016B", 2 << 20, false, 0},  {"W25Q64JV-IQ", 8 << 20, false, 0},
  };
  for (const Case& c : cases) {
    MemoryDevice d;
    d.name = c.name;
    d.deviceType = kDeviceFlash;
    d.pageSize = 256;
    d.bitWidth = 8;
    d.memorySize = c.size;
    ApplyWriteMethod(&d);
    EXPECT_EQ(d.blocksLockedAtPowerUp, c.locked) << c.name;
    EXPECT_EQ(BlockProtectionRegisterBytes(d), c.registerBytes) << c.name;
  }
}

TEST(PacketBytes, TheDatabaseTakesTheWriteMethodFromThePartTables) {
  struct Case {
    const char* name;
    int32_t page;
    bool aai, ewsr, powerUp;
  };
  // SST25VF016B: "AAI word program ADh", "accepts EWSR 50h or WREN 06h", BP bits at
  // power-up; SST25VF040: AAI byte program only, "needs EWSR"; SST25VF064C: paged, "needs
  // EWSR"; ZB25VQ16: paged, accepts either (keeps WREN); W25Q32JV-IQ: none.
  const Case cases[] = {
      {"SST25VF016B", 1, true, true, true},  {"SST25VF032B", 1, true, true, true},
      {"SST25VF040", 1, false, true, true},  {"SST25VF064C", 256, false, true, false},
      {"ZB25VQ16", 256, false, false, false}, {"W25Q32JV-IQ", 256, false, false, false},
      {"SST25WF080", 1, true, true, false},
  };
  for (const Case& c : cases) {
    MemoryDevice d;
    d.name = c.name;
    d.deviceType = kDeviceFlash;
    d.pageSize = c.page;
    d.bitWidth = 8;
    ApplyWriteMethod(&d);
    EXPECT_EQ(d.aaiWordProgram, c.aai) << c.name;
    EXPECT_EQ(d.ewsrBeforeWrsr, c.ewsr) << c.name;
    EXPECT_EQ(d.protectedAtPowerUp, c.powerUp) << c.name;
  }
  // A part of that name that the database gives pages is not programmed by AAI words.
  MemoryDevice paged;
  paged.name = "SST25VF016B";
  paged.deviceType = kDeviceFlash;
  paged.pageSize = 256;
  paged.bitWidth = 8;
  ApplyWriteMethod(&paged);
  EXPECT_FALSE(paged.aaiWordProgram);
  EXPECT_TRUE(paged.ewsrBeforeWrsr);
}

}  // namespace
}  // namespace chipwright
