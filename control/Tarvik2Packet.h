// SPDX-License-Identifier: MIT
// CTarvik2Packet: one KOR-TARVIK2 command program in memory. It numbers the commands, packs
// them into 16384-byte command blocks, splits long programs into segments of about 60000
// commands, and holds the response blocks the executor receives, their index and the walk
// that turns them into data and a result code. All the bytes of the program and of the
// responses are written and read here (offsets in wire/Tarvik2Wire.h).
//
// A packet either holds a whole program (built first, then run, then collected), or, while
// the executor streams a program, only a window of it: the blocks not yet sent, the segment
// being built, and the response blocks not yet collected. A whole-chip job then never holds
// more than a few megabytes of program and responses, whatever the chip's size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "model/ImageChecks.h"
#include "model/Records.h"
#include "model/ResultCode.h"
#include "wire/Tarvik2Wire.h"

namespace chipwright {


struct CommandBlock {
  std::unique_ptr<uint8_t[]> bytes;  // wire::kBlockSize, zero-filled
  std::size_t used = 0;              // header included
};

struct ResponseBlock {
  std::unique_ptr<uint8_t[]> bytes;  // wire::kBlockSize
  std::size_t length = 0;            // header + payload
};

struct ResponseIndexEntry {
  enum Kind : uint8_t { kBlockStart, kResponse, kContinuation };
  Kind kind = kBlockStart;
  // kResponse only: the response runs on into the next block.
  bool continues = false;
  uint32_t block = 0;   // position in the segment's response blocks
  uint32_t offset = 0;  // byte offset in that block
};

struct Segment {
  std::vector<CommandBlock> commandBlocks;
  std::vector<ResponseBlock> responseBlocks;
  std::vector<ResponseIndexEntry> responseIndex;
  // Present for the adapter's pause commands, which these programs never use.
  std::vector<uint32_t> pauseList;
  // Absolute number of the command before command 1 of this segment.
  int32_t base = 0;
  // Opcode of every command, by command number - 1: what each response must answer.
  std::vector<uint8_t> opcodes;
  // Data bytes the commands may bring back (received and echoed bytes), for the bound on
  // what the adapter may send.
  uint64_t responseDataBytes = 0;
  // Command blocks whose lengths are written: all but the one still being filled, all of
  // them once the segment is finished. Only these may be sent.
  std::size_t sealedBlocks = 0;
  uint32_t sealedPayload = 0;  // payload bytes of the sealed blocks
  bool finished = false;       // no command is added any more
};

// The fields of one OP_SPI_TRANSMIT besides its send data.
struct SpiTransfer {
  uint8_t width = wire::kWidthSingle;
  bool discard = true;  // the response carries no received bytes
  bool end = true;      // chip select is released after the transfer
  uint8_t bitsPerWord = 8;
  uint32_t receiveLength = 0;
};

class CTarvik2Packet {
 public:
  // Data commands start a new segment once this many commands are in the current one.
  static constexpr int32_t kSegmentCommandLimit = 60000;
  static constexpr int32_t kDefaultTimeoutMs = 20000;
  static constexpr int32_t kEraseTimeoutMs = 405000;

  explicit CTarvik2Packet(uint8_t unitId);
  virtual ~CTarvik2Packet();
  CTarvik2Packet(const CTarvik2Packet&) = delete;
  CTarvik2Packet& operator=(const CTarvik2Packet&) = delete;

  // ---- Builders: each appends one command and returns its number within the segment,
  // or -1 when a block could not be allocated. ----
  int32_t ModeChange(uint8_t interface);
  int32_t PowerControl(bool supplyOn, uint8_t voltageCode);
  int32_t SetInterval(uint16_t intervalUs);
  int32_t CommandEnd();
  int32_t WaitProcess();
  int32_t I2cPullup();
  int32_t I2cSetFrequency(uint32_t kHz);
  // registerBytes: registerCount (0-4) bytes in sending order.
  int32_t I2cRead(uint8_t slaveAddress, int registerCount, I2cMode i2cMode,
                  const uint8_t* registerBytes, uint32_t length);
  // The data written is head followed by body (register-address bytes, then the page).
  int32_t I2cWrite(uint8_t slaveAddress, I2cMode i2cMode, std::span<const uint8_t> head,
                   std::span<const uint8_t> body = {});
  int32_t I2cSend(std::span<const uint8_t> data);
  int32_t I2cAcknowledge(uint8_t slaveAddress);
  int32_t SpiSetFrequency(uint32_t kHz);
  // The bytes sent are head followed by body.
  int32_t SpiTransmit(const SpiTransfer& transfer, std::span<const uint8_t> head,
                      std::span<const uint8_t> body = {});
  // Polls the status register read by statusOpcode until (status AND busyMask) = readyValue;
  // busyMask 0 is the WIP bit (bit 0) and readyValue 0 its ready state.
  int32_t WaitReadStatus(uint8_t statusOpcode, uint32_t timeout, uint16_t interval,
                         uint8_t busyMask = 0, uint8_t readyValue = 0);

  // ---- Bookkeeping ----
  // The number for a data command: the next one, or 1 of a new segment after closing the
  // current one with OP_CMD_END once the limit is reached.
  int32_t NextCommandNumber();
  // Appends bytes to the current segment (null bytes = zeros). Without continuation the run
  // must not be split, so it starts a new block when it does not fit; with continuation it
  // fills the last block and goes on in new ones. False when a block cannot be allocated.
  bool AppendBytes(std::size_t length, const uint8_t* bytes, bool continuation);
  // Writes the payload lengths and cumulative lengths of the current segment's blocks.
  void FinishSegment();
  // True once a block allocation failed; the program is then incomplete.
  bool BuildFailed() const { return m_buildFailed; }
  // Absolute number of the command before command 1 of the segment being built.
  int32_t BuildingBase() const { return m_segments.back().base; }
  // Numbers the commands without keeping their bytes: the program's progress marks are
  // known before it is made for the run.
  void CountOnly() { m_countOnly = true; }
  // Forgets the program and its responses, for making it again from its first command.
  // streamed: the executor makes the program while it runs it (see the top of this file);
  // every block is then let go as soon as it has been sent or collected.
  void Restart(bool streamed);
  bool Streamed() const { return m_streamed; }

  // ---- Segments, for the executor ----
  std::size_t SegmentCount() const { return m_segments.size(); }
  // Makes segment i current and rewinds its upload cursor.
  void SelectSegment(std::size_t i);
  Segment& CurrentSegment() { return m_segments[m_current]; }
  const Segment& SegmentAt(std::size_t i) const { return m_segments[i]; }
  // The next sealed block to send, or null when every sealed block of the segment is sent
  // (the segment may still grow when it is not finished).
  const CommandBlock* NextUnsentBlock() const;
  void AdvanceUploadCursor();
  // Lets go of everything segment i holds, once it has run.
  void ReleaseSegment(std::size_t i);

  // ---- Responses, for the executor ----
  // A new zero-filled block at the end of the current segment's list (null when memory
  // ran out).
  ResponseBlock* AppendResponseBlock();
  void DropLastResponseBlock();
  // Forgets the responses of every segment (a packet that is run again).
  void ClearResponses();
  // Rebuilds the current segment's response index.
  void IndexResponses();
  // Most response blocks the current segment's program can make a sound adapter send: all
  // its responses packed into blocks at least half full, a partly filled last one and one
  // to spare. While the segment is still being built, its commands so far: the adapter
  // cannot answer commands it has not been sent.
  std::size_t ResponseBlockLimit() const;

  // ---- Collection ----
  // Where the data of read responses goes: output, at most length bytes, from the start
  // of the program on (a null output takes none). With differences the data is compared
  // with output instead, into differences (a verify then needs no buffer for what it
  // reads). Until this is called the collection during a run checks the statuses alone,
  // and Collect takes the data once the run has ended.
  void SetOutput(uint8_t* output, std::size_t length, DifferenceCounter* differences = nullptr);
  // Data bytes delivered to the output (or compared with it) so far.
  std::size_t Collected() const { return m_outputOffset; }
  // Starts the collection of the current segment's responses (its earlier ones dropped).
  void BeginSegmentResponses();
  // Walks the responses of the current segment that have arrived since the last call,
  // delivering their data and checking their statuses, and lets go of the blocks it is done
  // with in a streamed run. RC_SUCCESS while nothing has failed; with segmentEnded (no
  // block will come any more) also checks that every command was answered. The codes are
  // the ones Collect gives: a failure is taken as soon as the response after it lines up,
  // so that a run need not go on for minutes past a failure.
  ResultCode CollectResponses(bool segmentEnded);
  // Copies the data of the read responses of every segment into output (at most length
  // bytes; *collected receives how many) and checks every status. Besides the adapter's
  // statuses it fails with RC_LINK_ERROR when the responses do not answer every command of
  // the program in order, or bring more data than length. The code is also kept in m_error.
  ResultCode Collect(uint8_t* output, std::size_t length, std::size_t* collected);

  // ---- State shared with the executor and the progress thread ----
  // Absolute number of the command the adapter executes; -1 when a run starts.
  std::atomic<int32_t> m_currentCommand{-1};
  // Base of the current segment.
  std::atomic<int32_t> m_segmentBase{0};
  ResultCode m_error = RC_SUCCESS;
  uint8_t m_unitId = 0;
  // Leading data bytes dropped from every OP_SPI_TRANSMIT response (the echo of the sent
  // command of a single-wire read).
  uint32_t m_responseSkip = 0;
  int32_t m_timeoutMs = kDefaultTimeoutMs;
  // Number of the last command added to the current segment.
  int32_t m_commandCounter = 0;

 private:
  // Appends command `number`: its fixed part, in which the builder has set the fields and
  // left the rest zero and which gets the number and opcode here, then head and body as its
  // data, padded. The fixed part never straddles two blocks; the data may. A data command
  // takes its number first, since that may open a segment.
  template <std::size_t FixedLength>
  int32_t AddCommand(int32_t number, uint8_t opcode, uint8_t (&fixed)[FixedLength],
                     std::span<const uint8_t> head = {}, std::span<const uint8_t> body = {});
  // The same for a control command, which always takes the next number.
  template <std::size_t FixedLength>
  int32_t AddControlCommand(uint8_t opcode, uint8_t (&fixed)[FixedLength],
                            std::span<const uint8_t> head = {});
  bool AddBlock();
  // Writes the payload and cumulative lengths of the segment's last block.
  void SealLastBlock(Segment& segment);
  Segment& BuildingSegment() { return m_segments.back(); }

  // How far the walk over the current segment's responses has got.
  struct ResponseScan {
    uint32_t block = 0;
    std::size_t offset = wire::response_block::kHeaderSize;
    bool entered = false;  // the block's start has been looked at
    std::size_t carry = 0;  // bytes of the last response that lie in the following blocks
    bool ended = false;     // a block without the response mark: nothing after it counts
    std::size_t answered = 0;
    // A failed status, believed once the next response is seen to line up.
    uint8_t failedStatus = 0;
  };
  // The next whole response of the current segment from *scan on, recorded in index when
  // given. False while it has not all arrived, and, once the segment has ended, when there
  // is none.
  bool LocateResponse(ResponseScan* scan, bool segmentEnded, ResponseIndexEntry* found,
                      std::vector<ResponseIndexEntry>* index) const;

  // A deque, so that a segment added while the executor works on an earlier one leaves
  // the earlier one where it is.
  std::deque<Segment> m_segments;
  std::size_t m_current = 0;
  std::size_t m_uploadCursor = 0;
  bool m_buildFailed = false;
  bool m_countOnly = false;
  bool m_streamed = false;
  ResponseScan m_scan;
  std::size_t m_freedResponseBlocks = 0;
  bool m_collectData = false;
  uint8_t* m_output = nullptr;
  DifferenceCounter* m_differences = nullptr;
  std::size_t m_outputLength = 0;
  std::size_t m_outputOffset = 0;
};

}  // namespace chipwright
