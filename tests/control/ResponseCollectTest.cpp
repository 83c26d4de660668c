// SPDX-License-Identifier: MIT
// The response index and the collection of data and statuses, on response blocks written
// out by hand: responses split at every byte across blocks, skip bytes that straddle a
// block boundary, opcodes that cannot be measured, blocks without the response mark, and
// responses that do not answer the program.
#include <gtest/gtest.h>

#include <cstring>

#include "control/Tarvik2Codes.h"
#include "control/Tarvik2Packet.h"
#include "tests/control/PacketTestSupport.h"

namespace chipwright {
namespace {

using test::Concat;
using test::Hex;

// Commands 1-4: wait, two single-wire reads of 8 bytes (4 bytes sent), end.
void BuildTwoReads(CTarvik2Packet& packet) {
  packet.WaitProcess();
  SpiTransfer read;
  read.discard = false;
  read.receiveLength = 8;
  const auto first = Hex("03 00 00 00");
  const auto second = Hex("03 00 00 08");
  packet.SpiTransmit(read, {first.data(), first.size()});
  packet.SpiTransmit(read, {second.data(), second.size()});
  packet.CommandEnd();
  packet.FinishSegment();
  packet.m_responseSkip = 4;
}

const std::vector<uint8_t> kR1 = Hex("00 01 92 00 00 00 00 00");
const std::vector<uint8_t> kR2 = Hex(
    "00 02 52 00 00 00 00 00 00 00 00 0C  03 00 00 00 10 11 12 13 14 15 16 17  52 00 00 00");
const std::vector<uint8_t> kR3 = Hex(
    "00 03 52 00 00 00 00 00 00 00 00 0C  03 00 00 08 18 19 1A 1B 1C 1D 1E 1F  52 00 00 00");
const std::vector<uint8_t> kR4 = Hex("00 04 87 00 00 00 00 00");
const std::vector<uint8_t> kExpectedData = Hex("10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F");

// Appends one response block holding payload, with or without the response mark.
void AddBlock(CTarvik2Packet& packet, const std::vector<uint8_t>& payload, bool marked = true) {
  ResponseBlock* block = packet.AppendResponseBlock();
  ASSERT_NE(block, nullptr);
  block->bytes[0] = marked ? 0xDB : 0x00;
  block->bytes[2] = static_cast<uint8_t>(payload.size() >> 8);
  block->bytes[3] = static_cast<uint8_t>(payload.size());
  std::memcpy(block->bytes.get() + 8, payload.data(), payload.size());
}

// Splits stream into blocks at the given offsets.
void AddSplit(CTarvik2Packet& packet, const std::vector<uint8_t>& stream,
              std::vector<std::size_t> cuts) {
  cuts.push_back(stream.size());
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    AddBlock(packet, std::vector<uint8_t>(stream.begin() + from, stream.begin() + cut));
    from = cut;
  }
}

struct Outcome {
  ResultCode code;
  std::vector<uint8_t> data;
};

Outcome CollectAll(CTarvik2Packet& packet, std::size_t length = 16) {
  packet.SelectSegment(0);
  packet.IndexResponses();
  std::vector<uint8_t> out(length, 0xEE);
  std::size_t collected = 0;
  const ResultCode code = packet.Collect(out.data(), out.size(), &collected);
  out.resize(collected);
  return {code, out};
}

TEST(ResponseCollect, OneBlockGivesTheDataWithoutTheEchoedCommand) {
  CTarvik2Packet packet(0);
  BuildTwoReads(packet);
  AddBlock(packet, Concat({kR1, kR2, kR3, kR4}));
  const Outcome o = CollectAll(packet);
  EXPECT_EQ(o.code, RC_SUCCESS);
  EXPECT_EQ(o.data, kExpectedData);
}

TEST(ResponseCollect, EverySplitIntoTwoAndThreeBlocksGivesTheSameData) {
  const auto stream = Concat({kR1, kR2, kR3, kR4});
  for (std::size_t a = 1; a < stream.size(); ++a) {
    for (std::size_t b = a; b < stream.size(); b += 5) {
      SCOPED_TRACE(testing::Message() << "cuts " << a << ", " << b);
      CTarvik2Packet packet(0);
      BuildTwoReads(packet);
      if (a == b) {
        AddSplit(packet, stream, {a});
      } else {
        AddSplit(packet, stream, {a, b});
      }
      const Outcome o = CollectAll(packet);
      ASSERT_EQ(o.code, RC_SUCCESS);
      ASSERT_EQ(o.data, kExpectedData);
    }
  }
}

TEST(ResponseCollect, IndexRecordsContinuations) {
  CTarvik2Packet packet(0);
  BuildTwoReads(packet);
  // Cut 22 bytes in: inside the echoed command bytes of the first read.
  AddSplit(packet, Concat({kR1, kR2, kR3, kR4}), {22});
  packet.SelectSegment(0);
  packet.IndexResponses();
  using E = ResponseIndexEntry;
  const std::vector<std::tuple<int, bool, uint32_t, uint32_t>> expected = {
      {E::kBlockStart, false, 0, 0}, {E::kResponse, false, 0, 8},
      {E::kResponse, true, 0, 16},   {E::kBlockStart, false, 1, 0},
      {E::kContinuation, false, 1, 8}, {E::kResponse, false, 1, 22},
      {E::kResponse, false, 1, 50}};
  std::vector<std::tuple<int, bool, uint32_t, uint32_t>> actual;
  for (const E& e : packet.CurrentSegment().responseIndex) {
    actual.emplace_back(e.kind, e.continues, e.block, e.offset);
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(CollectAll(packet).data, kExpectedData);
}

TEST(ResponseCollect, UnknownOpcodeEndsTheBlockAndTheNextBlockIsRead) {
  CTarvik2Packet packet(0);
  BuildTwoReads(packet);
  // 0x3A is an opcode no response-length table knows.
  AddBlock(packet, Concat({kR1, Hex("00 09 3A 00 01 02 03 04"), kR2}));
  AddBlock(packet, Concat({kR2, kR3, kR4}));
  const Outcome o = CollectAll(packet);
  EXPECT_EQ(o.code, RC_SUCCESS);
  EXPECT_EQ(o.data, kExpectedData);
}

TEST(ResponseCollect, IndexStopsAtABlockWithoutTheMark) {
  CTarvik2Packet packet(0);
  BuildTwoReads(packet);
  AddBlock(packet, Concat({kR1, kR2}));
  AddBlock(packet, Concat({kR3, kR4}), /*marked=*/false);
  packet.SelectSegment(0);
  packet.IndexResponses();
  const auto& index = packet.CurrentSegment().responseIndex;
  ASSERT_FALSE(index.empty());
  EXPECT_EQ(index.back().kind, ResponseIndexEntry::kBlockStart);
  EXPECT_EQ(index.back().block, 1u);
  // The last two commands are unanswered: the image would keep stale bytes.
  EXPECT_EQ(CollectAll(packet).code, RC_LINK_ERROR);
}

TEST(ResponseCollect, StatusesMapToResultCodes) {
  struct Case {
    const char* what;
    std::size_t response;  // 0-3
    std::size_t offset;    // byte of the status
    uint8_t status;
    ResultCode code;
  };
  const Case cases[] = {
      {"no acknowledge in a read trailer", 1, 25, 131, RC_I2C_NO_ACK},
      {"no supply in a read trailer", 2, 25, 163, RC_SPI_NO_POWER},
      {"status byte of a fixed response", 0, 3, 162, RC_SPI_COMM_TIMEOUT},
      {"USB status", 3, 3, 245, RC_USB_PACKET_SIZE},
      {"status beyond the table", 3, 3, 250, RC_UNDEFINED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> responses = {kR1, kR2, kR3, kR4};
    responses[c.response][c.offset] = c.status;
    CTarvik2Packet packet(0);
    BuildTwoReads(packet);
    AddSplit(packet, Concat({responses[0], responses[1], responses[2], responses[3]}), {40});
    const Outcome o = CollectAll(packet);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(packet.m_error, c.code);
  }
}

TEST(ResponseCollect, ResponsesThatDoNotAnswerTheProgramFail) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
  };
  auto wrongOpcode = kR4;
  wrongOpcode[2] = 0x83;
  const Case cases[] = {
      {"a lost block", Concat({kR1, kR2, kR4})},
      {"a stale block", Concat({kR1, kR2, kR2, kR3, kR4})},
      {"a response to another opcode", Concat({kR1, kR2, kR3, wrongOpcode})},
      {"the end is missing", Concat({kR1, kR2, kR3})},
      {"nothing at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTarvik2Packet packet(0);
    BuildTwoReads(packet);
    if (!c.stream.empty()) AddBlock(packet, c.stream);
    EXPECT_EQ(CollectAll(packet).code, RC_LINK_ERROR);
  }
}

TEST(ResponseCollect, LostBlockInsideAResponseIsNotTakenForItsStatus) {
  CTarvik2Packet packet(0);
  BuildTwoReads(packet);
  // Lost between the first two blocks: the end of the first read and the start of the
  // second. The first read's status would then be taken from the second read's data byte
  // 0x19 (a failure); the fourth response that follows shows the responses no longer line up.
  AddBlock(packet, Concat({kR1, std::vector<uint8_t>(kR2.begin(), kR2.begin() + 20)}));
  AddBlock(packet, std::vector<uint8_t>(kR3.begin() + 12, kR3.end()));
  AddBlock(packet, kR4);
  EXPECT_EQ(CollectAll(packet).code, RC_LINK_ERROR);
}

TEST(ResponseCollect, FailureOfTheLastAnsweredCommandIsReported) {
  // An adapter that stops at a failing command answers nothing after it.
  auto r2 = kR2;
  r2[25] = 131;
  CTarvik2Packet packet(0);
  BuildTwoReads(packet);
  AddBlock(packet, Concat({kR1, r2}));
  EXPECT_EQ(CollectAll(packet).code, RC_I2C_NO_ACK);
}

TEST(ResponseCollect, MoreDataThanTheOutputHoldsFails) {
  CTarvik2Packet packet(0);
  BuildTwoReads(packet);
  AddBlock(packet, Concat({kR1, kR2, kR3, kR4}));
  const Outcome o = CollectAll(packet, 12);
  EXPECT_EQ(o.code, RC_LINK_ERROR);
  // Nothing was written past the end of the output.
  EXPECT_EQ(o.data, Hex("10 11 12 13 14 15 16 17"));
}

TEST(ResponseCollect, I2cReadDataAndTrailerStatus) {
  for (uint8_t status : {uint8_t{0}, uint8_t{131}}) {
    SCOPED_TRACE(int(status));
    CTarvik2Packet packet(0);
    const uint8_t reg = 0x00;
    packet.I2cRead(0x50, 1, kI2cStandardFast, &reg, 5);
    packet.CommandEnd();
    packet.FinishSegment();
    auto r1 = Hex("00 01 43 00 00 50 12 00 00 00 00 00 00 00 00 05  A1 A2 A3 A4 A5 00 00 00"
                  "43 00 00 00");
    r1[25] = status;
    // The data straddles the two blocks.
    AddSplit(packet, Concat({r1, Hex("00 02 87 00 00 00 00 00")}), {19});
    const Outcome o = CollectAll(packet, 5);
    if (status == 0) {
      EXPECT_EQ(o.code, RC_SUCCESS);
      EXPECT_EQ(o.data, Hex("A1 A2 A3 A4 A5"));
    } else {
      EXPECT_EQ(o.code, RC_I2C_NO_ACK);
    }
  }
}

TEST(ResultCodes, LibraryValuesAndStatuses) {
  const std::pair<int32_t, ResultCode> cases[] = {
      {-8, RC_LINK_RECEIVE_TIMEOUT}, {-7, RC_OUT_OF_RANGE}, {-3, RC_LINK_ERROR},
      {-2, RC_LIBRARY_LOAD},         {-1, RC_DEVICE_NOT_CONNECTED}, {0, RC_SUCCESS},
      {129, RC_PARAMETER_ERROR},     {131, RC_I2C_NO_ACK},  {135, RC_I2C_NO_POWER},
      {136, RC_SPI_TIMEOUT},         {145, RC_PACKET_COMMAND_NUMBER},
      {151, RC_PACKET_TOO_SHORT},    {161, RC_SPI_STATUS_ERROR}, {164, RC_SPI_PARAMETER},
      {241, RC_LINK_BUFFER_OVERFLOW}, {246, RC_USB_RECEIVE_TIMEOUT}, {-9, RC_UNDEFINED},
      {1, RC_UNDEFINED},             {137, RC_UNDEFINED},   {152, RC_UNDEFINED},
      {247, RC_UNDEFINED}};
  for (const auto& [value, code] : cases) EXPECT_EQ(MapTarvik2Code(value), code) << value;
}

TEST(ResultCodes, ErrorWords) {
  const std::pair<uint16_t, ResultCode> cases[] = {
      {0x0000, RC_SUCCESS},           {0x0001, RC_LINK_BUFFER_OVERFLOW},
      {0x0100, RC_USB_RECEIVE_TIMEOUT}, {0x0006, RC_USB_HEADER_INVALID},
      {0x0010, RC_USB_PACKET_SIZE},   {0x0108, RC_USB_SEND_TIMEOUT},
      // None of the defined bits: a failure, never success.
      {0x0020, RC_UNDEFINED},         {0x8200, RC_UNDEFINED}};
  for (const auto& [word, code] : cases) EXPECT_EQ(MapErrorWord(word), code) << word;
}

}  // namespace
}  // namespace chipwright
