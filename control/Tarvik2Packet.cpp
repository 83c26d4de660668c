// SPDX-License-Identifier: MIT
#include "control/Tarvik2Packet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "control/Tarvik2Codes.h"
#include "platform/ByteOrder.h"

namespace chipwright {

using platform::LoadBe16;
using platform::LoadBe32;
using platform::StoreBe16;
using platform::StoreBe32;
using platform::StoreLe16;
using platform::StoreLe32;

namespace cmd = wire::command;
namespace len = wire::fixed_length;

namespace {

// End of the valid bytes of a response block: header plus payload, bounded by the buffer.
std::size_t ResponseBlockEnd(const ResponseBlock& block) {
  const std::size_t payload = LoadBe16(block.bytes.get() + wire::response_block::kPayloadLength);
  return std::min(wire::response_block::kHeaderSize + payload, wire::kBlockSize);
}

bool IsResponseBlock(const ResponseBlock& block) {
  return block.bytes[wire::response_block::kMark] == wire::kResponseBlockMark;
}

// The responses of one segment read as one stream: a response may run on from the end of
// one block's payload into the payload of the next.
class ResponseStream {
 public:
  explicit ResponseStream(const std::vector<ResponseBlock>& blocks) : m_blocks(blocks) {}

  // Copies n bytes that start skip bytes after (block, offset). False when the stream ends
  // first.
  bool Read(uint32_t block, std::size_t offset, std::size_t skip, std::size_t n,
            uint8_t* out) const {
    return Visit(block, offset, skip, n, [&out](const uint8_t* piece, std::size_t length) {
      std::memcpy(out, piece, length);
      out += length;
    });
  }

  // Hands the same n bytes to visit(piece, length) in the pieces the blocks hold them in.
  // False when the stream ends first (after the pieces before its end).
  template <typename Visitor>
  bool Visit(uint32_t block, std::size_t offset, std::size_t skip, std::size_t n,
             Visitor&& visit) const {
    // Most runs lie inside one block.
    if (block < m_blocks.size() && offset + skip + n <= ResponseBlockEnd(m_blocks[block])) {
      if (n > 0) visit(m_blocks[block].bytes.get() + offset + skip, n);
      return true;
    }
    if (!Advance(&block, &offset, skip)) return false;
    while (n > 0) {
      if (block >= m_blocks.size()) return false;
      const std::size_t end = ResponseBlockEnd(m_blocks[block]);
      if (offset < end) {
        const std::size_t take = std::min(n, end - offset);
        visit(m_blocks[block].bytes.get() + offset, take);
        n -= take;
        offset += take;
      }
      if (n > 0 && !NextBlock(&block, &offset)) return false;
    }
    return true;
  }

 private:
  bool Advance(uint32_t* block, std::size_t* offset, std::size_t skip) const {
    while (true) {
      if (*block >= m_blocks.size()) return false;
      const std::size_t end = ResponseBlockEnd(m_blocks[*block]);
      const std::size_t available = end > *offset ? end - *offset : 0;
      if (skip == 0 || skip < available) {
        *offset += skip;
        return true;
      }
      skip -= available;
      if (!NextBlock(block, offset)) return false;
    }
  }

  bool NextBlock(uint32_t* block, std::size_t* offset) const {
    ++*block;
    *offset = wire::response_block::kHeaderSize;
    return *block < m_blocks.size() && IsResponseBlock(m_blocks[*block]);
  }

  const std::vector<ResponseBlock>& m_blocks;
};

// Whole length of the response whose first bytes are at r (at least the opcode, and the
// length field for a data response), or 0 when its opcode is not in the table.
std::size_t ResponseLength(const uint8_t* r, std::size_t available) {
  if (available <= wire::response::kOpcode) return 0;
  const uint8_t opcode = r[wire::response::kOpcode];
  if (const std::size_t fixed = wire::FixedResponseLength(opcode)) return fixed;
  wire::DataResponseLayout layout;
  if (!wire::FindDataResponseLayout(opcode, &layout) || available < layout.lengthOffset + 4) {
    return 0;
  }
  return wire::DataResponseLength(layout.dataOffset, LoadBe32(r + layout.lengthOffset));
}

// The same for a response at (block, offset) whose header may run on into the next block;
// 0 also when the stream ends inside the header.
std::size_t ResponseLengthAt(const ResponseStream& stream, const ResponseBlock& first,
                             uint32_t block, std::size_t offset) {
  const std::size_t end = ResponseBlockEnd(first);
  if (end - offset >= wire::response::kMaxHeaderSize) {
    return ResponseLength(first.bytes.get() + offset, end - offset);
  }
  uint8_t head[wire::response::kMaxHeaderSize];
  std::size_t available = wire::response::kMaxHeaderSize;
  while (available > 0 && !stream.Read(block, offset, 0, available, head)) --available;
  return ResponseLength(head, available);
}

}  // namespace

CTarvik2Packet::CTarvik2Packet(uint8_t unitId) : m_unitId(unitId) { m_segments.emplace_back(); }

CTarvik2Packet::~CTarvik2Packet() = default;

// ---- Building ----

bool CTarvik2Packet::AddBlock() {
  Segment& segment = BuildingSegment();
  std::vector<CommandBlock>& blocks = segment.commandBlocks;
  CommandBlock block;
  // Only the header is cleared here; the rest of the block is written by the commands, and
  // whatever is left unused is cleared when the block is sealed.
  block.bytes.reset(new (std::nothrow) uint8_t[wire::kBlockSize]);
  if (!block.bytes) return false;
  std::memset(block.bytes.get(), 0, wire::command_block::kHeaderSize);
  block.bytes[wire::command_block::kMark] = wire::kCommandBlockMark;
  StoreBe32(block.bytes.get() + wire::command_block::kBlockNumber,
            static_cast<uint32_t>(blocks.size() + 1));
  block.used = wire::command_block::kHeaderSize;
  if (!blocks.empty()) SealLastBlock(segment);
  try {
    blocks.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CTarvik2Packet::SealLastBlock(Segment& segment) {
  if (segment.sealedBlocks >= segment.commandBlocks.size()) return;
  CommandBlock& last = segment.commandBlocks.back();
  std::memset(last.bytes.get() + last.used, 0, wire::kBlockSize - last.used);
  const auto payload = static_cast<uint32_t>(last.used - wire::command_block::kHeaderSize);
  segment.sealedPayload += payload;
  StoreBe16(last.bytes.get() + wire::command_block::kPayloadLength,
            static_cast<uint16_t>(payload));
  StoreBe32(last.bytes.get() + wire::command_block::kCumulativeLength, segment.sealedPayload);
  segment.sealedBlocks = segment.commandBlocks.size();
}

bool CTarvik2Packet::AppendBytes(std::size_t length, const uint8_t* bytes, bool continuation) {
  std::vector<CommandBlock>& blocks = BuildingSegment().commandBlocks;
  if (blocks.empty() && !AddBlock()) return false;
  if (!continuation && length > wire::kBlockSize - blocks.back().used && !AddBlock()) {
    return false;
  }
  while (length > 0) {
    CommandBlock* last = &blocks.back();
    if (last->used == wire::kBlockSize) {
      if (!AddBlock()) return false;
      last = &blocks.back();
    }
    const std::size_t take = std::min(length, wire::kBlockSize - last->used);
    if (bytes) {
      std::memcpy(last->bytes.get() + last->used, bytes, take);
      bytes += take;
    } else {
      std::memset(last->bytes.get() + last->used, 0, take);
    }
    last->used += take;
    length -= take;
  }
  return true;
}

int32_t CTarvik2Packet::NextCommandNumber() {
  if (m_commandCounter < kSegmentCommandLimit) return ++m_commandCounter;
  CommandEnd();
  FinishSegment();
  const int32_t base = BuildingBase() + m_commandCounter;
  try {
    m_segments.emplace_back();
  } catch (const std::bad_alloc&) {
    m_buildFailed = true;
    return -1;
  }
  BuildingSegment().base = base;
  // While a streamed run goes on, the segment the executor runs stays the current one.
  if (!m_streamed) {
    m_current = m_segments.size() - 1;
    m_segmentBase = base;
  }
  m_commandCounter = 1;
  return 1;
}

void CTarvik2Packet::FinishSegment() {
  Segment& segment = BuildingSegment();
  SealLastBlock(segment);
  segment.finished = true;
}

void CTarvik2Packet::Restart(bool streamed) {
  m_segments.clear();
  m_segments.emplace_back();
  m_current = 0;
  m_uploadCursor = 0;
  m_buildFailed = false;
  m_streamed = streamed;
  m_commandCounter = 0;
  m_segmentBase = 0;
  m_responseSkip = 0;
  m_timeoutMs = kDefaultTimeoutMs;
  m_error = RC_SUCCESS;
  m_outputOffset = 0;
  if (m_differences) m_differences->Restart();
  m_scan = {};
  m_freedResponseBlocks = 0;
}

template <std::size_t FixedLength>
int32_t CTarvik2Packet::AddCommand(int32_t number, uint8_t opcode, uint8_t (&fixed)[FixedLength],
                                   std::span<const uint8_t> head, std::span<const uint8_t> body) {
  if (number < 0) return -1;
  StoreBe16(fixed + cmd::kNumber, static_cast<uint16_t>(number));
  fixed[cmd::kOpcode] = opcode;
  const std::size_t pad = wire::PadLength(head.size() + body.size());
  if (m_countOnly) return number;
  bool ok;
  try {
    Segment& segment = BuildingSegment();
    segment.opcodes.push_back(opcode);
    std::vector<CommandBlock>& blocks = segment.commandBlocks;
    const std::size_t whole = FixedLength + head.size() + body.size() + pad;
    if (!blocks.empty() && whole <= wire::kBlockSize - blocks.back().used) {
      // Most commands fit in the block being filled: written in one go.
      CommandBlock& last = blocks.back();
      uint8_t* at = last.bytes.get() + last.used;
      std::memcpy(at, fixed, FixedLength);
      at += FixedLength;
      if (!head.empty()) std::memcpy(at, head.data(), head.size());
      at += head.size();
      if (!body.empty()) std::memcpy(at, body.data(), body.size());
      std::memset(at + body.size(), 0, pad);
      last.used += whole;
      ok = true;
    } else {
      ok = AppendBytes(FixedLength, fixed, false) && AppendBytes(head.size(), head.data(), true) &&
           AppendBytes(body.size(), body.data(), true) && AppendBytes(pad, nullptr, true);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    m_buildFailed = true;
    return -1;
  }
  return number;
}

template <std::size_t FixedLength>
int32_t CTarvik2Packet::AddControlCommand(uint8_t opcode, uint8_t (&fixed)[FixedLength],
                                          std::span<const uint8_t> head) {
  return AddCommand(++m_commandCounter, opcode, fixed, head);
}

int32_t CTarvik2Packet::ModeChange(uint8_t interface) {
  uint8_t fixed[len::kShort] = {};
  fixed[cmd::kParameter] = interface & 0x01;
  return AddControlCommand(wire::OP_MODE_CHANGE, fixed);
}

int32_t CTarvik2Packet::PowerControl(bool supplyOn, uint8_t voltageCode) {
  uint8_t fixed[len::kShort] = {};
  fixed[cmd::kParameter] =
      static_cast<uint8_t>((supplyOn ? wire::power_control::kSupplyOn : 0) |
                           ((voltageCode & 0x07) << wire::power_control::kVoltageShift));
  return AddControlCommand(wire::OP_POWER_CONTROL, fixed);
}

int32_t CTarvik2Packet::SetInterval(uint16_t intervalUs) {
  uint8_t fixed[len::kMedium] = {};
  StoreBe16(fixed + wire::word_field::kValue, intervalUs);
  return AddControlCommand(wire::OP_SET_INTERVAL, fixed);
}

int32_t CTarvik2Packet::CommandEnd() {
  uint8_t fixed[len::kShort] = {};
  return AddControlCommand(wire::OP_CMD_END, fixed);
}

int32_t CTarvik2Packet::WaitProcess() {
  uint8_t fixed[len::kMedium] = {};
  StoreBe16(fixed + wire::word_field::kValue, wire::word_field::kWaitProcessValue);
  return AddControlCommand(wire::OP_WAIT_PROCESS, fixed);
}

int32_t CTarvik2Packet::I2cPullup() {
  uint8_t fixed[len::kShort] = {};
  fixed[cmd::kParameter] = 1;
  return AddControlCommand(wire::OP_I2C_PULLUP, fixed);
}

int32_t CTarvik2Packet::I2cSetFrequency(uint32_t kHz) {
  uint8_t fixed[len::kMedium] = {};
  StoreBe32(fixed + wire::set_freq::kHertz, kHz * 1000u);
  return AddControlCommand(wire::OP_I2C_SET_FREQ, fixed);
}

int32_t CTarvik2Packet::I2cRead(uint8_t slaveAddress, int registerCount, I2cMode i2cMode,
                                const uint8_t* registerBytes, uint32_t length) {
  registerCount = std::clamp(registerCount, 0, static_cast<int>(wire::i2c::kMaxRegisterBytes));
  const int32_t number = NextCommandNumber();
  uint8_t fixed[len::kI2cRead] = {};
  fixed[wire::i2c::kSlaveAddress] = slaveAddress & 0x7F;
  fixed[wire::i2c::kFlags] = static_cast<uint8_t>(
      ((registerCount & wire::i2c::kRegisterCountMask) << wire::i2c::kRegisterCountShift) |
      ((static_cast<int>(i2cMode) & wire::i2c::kModeMask) << wire::i2c::kModeShift) | wire::i2c::kFlagsConstant);
  if (registerCount > 0) {
    std::memcpy(fixed + wire::i2c::kRegisterBytes, registerBytes, registerCount);
  }
  StoreBe32(fixed + wire::i2c::kReadLength, length);
  if (number >= 0) BuildingSegment().responseDataBytes += length;
  return AddCommand(number, wire::OP_I2C_READ, fixed);
}

int32_t CTarvik2Packet::I2cWrite(uint8_t slaveAddress, I2cMode i2cMode, std::span<const uint8_t> head,
                                 std::span<const uint8_t> body) {
  const int32_t number = NextCommandNumber();
  const std::size_t dataLength = head.size() + body.size();
  uint8_t fixed[len::kI2cWrite] = {};
  fixed[wire::i2c::kSlaveAddress] = slaveAddress & 0x7F;
  fixed[wire::i2c::kFlags] = static_cast<uint8_t>(
      ((static_cast<int>(i2cMode) & wire::i2c::kModeMask) << wire::i2c::kModeShift) | wire::i2c::kFlagsConstant);
  StoreBe32(fixed + wire::i2c::kDataLength, static_cast<uint32_t>(dataLength));
  return AddCommand(number, wire::OP_I2C_WRITE, fixed, head, body);
}

int32_t CTarvik2Packet::I2cSend(std::span<const uint8_t> data) {
  uint8_t fixed[len::kI2cSend] = {};
  fixed[wire::i2c::kSendFlags] = wire::i2c::kSendFlagsValue;
  StoreBe32(fixed + wire::i2c::kDataLength, static_cast<uint32_t>(data.size()));
  return AddControlCommand(wire::OP_I2C_SEND, fixed, data);
}

int32_t CTarvik2Packet::I2cAcknowledge(uint8_t slaveAddress) {
  uint8_t fixed[len::kI2cAcknowledge] = {};
  fixed[wire::i2c::kSlaveAddress] = slaveAddress & 0x7F;
  StoreLe32(fixed + wire::i2c::kAcknowledgeLimit, wire::i2c::kAcknowledgeLimitValue);
  return AddControlCommand(wire::OP_I2C_ACKNOWLEDGE, fixed);
}

int32_t CTarvik2Packet::SpiSetFrequency(uint32_t kHz) {
  uint8_t fixed[len::kSpiSetFreq] = {};
  StoreBe32(fixed + wire::set_freq::kHertz, kHz * 1000u);
  fixed[wire::set_freq::kSpiClockOptions] = wire::set_freq::kSpiClockOptionsValue;
  return AddControlCommand(wire::OP_SPI_SET_FREQ, fixed);
}

int32_t CTarvik2Packet::SpiTransmit(const SpiTransfer& transfer, std::span<const uint8_t> head,
                                    std::span<const uint8_t> body) {
  const int32_t number = NextCommandNumber();
  uint8_t fixed[len::kSpiTransmit] = {};
  fixed[wire::spi::kFlags] = static_cast<uint8_t>((transfer.width & wire::spi::kWidthMask) |
                                                  (transfer.discard ? wire::spi::kDiscard : 0) |
                                                  (transfer.end ? wire::spi::kEnd : 0));
  fixed[wire::spi::kBitsPerWord] = transfer.bitsPerWord;
  StoreBe32(fixed + wire::spi::kReceiveLength, transfer.receiveLength);
  StoreBe32(fixed + wire::spi::kSendLength, static_cast<uint32_t>(head.size() + body.size()));
  if (number >= 0) {
    BuildingSegment().responseDataBytes += transfer.receiveLength + head.size() + body.size();
  }
  return AddCommand(number, wire::OP_SPI_TRANSMIT, fixed, head, body);
}

int32_t CTarvik2Packet::WaitReadStatus(uint8_t statusOpcode, uint32_t timeout,
                                       uint16_t interval, uint8_t busyMask, uint8_t readyValue) {
  uint8_t fixed[len::kWaitReadStatus] = {};
  fixed[wire::wait_status::kStatusOpcode] = statusOpcode;
  fixed[wire::wait_status::kBusyMask] = busyMask;
  fixed[wire::wait_status::kReadyValue] = readyValue;
  StoreLe32(fixed + wire::wait_status::kTimeout, timeout);
  StoreLe16(fixed + wire::wait_status::kInterval, interval);
  return AddControlCommand(wire::OP_WAIT_READSTATUS, fixed);
}

// ---- Segments ----

void CTarvik2Packet::SelectSegment(std::size_t i) {
  m_current = i;
  m_segmentBase = m_segments[i].base;
  m_uploadCursor = 0;
}

const CommandBlock* CTarvik2Packet::NextUnsentBlock() const {
  const Segment& segment = m_segments[m_current];
  if (m_uploadCursor >= segment.sealedBlocks) return nullptr;
  const CommandBlock& block = segment.commandBlocks[m_uploadCursor];
  return block.bytes[wire::command_block::kMark] == wire::kCommandBlockMark ? &block : nullptr;
}

void CTarvik2Packet::AdvanceUploadCursor() {
  // A streamed run never sends a block twice: a run again makes the program anew.
  if (m_streamed) m_segments[m_current].commandBlocks[m_uploadCursor].bytes.reset();
  ++m_uploadCursor;
}

void CTarvik2Packet::ReleaseSegment(std::size_t i) {
  Segment& segment = m_segments[i];
  const int32_t base = segment.base;
  segment = Segment();
  segment.base = base;
  segment.finished = true;
}

// ---- Responses ----

ResponseBlock* CTarvik2Packet::AppendResponseBlock() {
  ResponseBlock block;
  block.bytes.reset(new (std::nothrow) uint8_t[wire::kBlockSize]());
  if (!block.bytes) return nullptr;
  std::vector<ResponseBlock>& blocks = CurrentSegment().responseBlocks;
  try {
    blocks.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &blocks.back();
}

void CTarvik2Packet::DropLastResponseBlock() {
  std::vector<ResponseBlock>& blocks = CurrentSegment().responseBlocks;
  if (!blocks.empty()) blocks.pop_back();
}

void CTarvik2Packet::ClearResponses() {
  for (Segment& segment : m_segments) {
    segment.responseBlocks.clear();
    segment.responseIndex.clear();
  }
}

std::size_t CTarvik2Packet::ResponseBlockLimit() const {
  // No response is longer than its data and 24 bytes: the longest fixed response, and the
  // 16-byte head, 3 pad bytes and 4-byte trailer of a data response.
  constexpr uint64_t kMostBytesBesidesData = 24;
  // Adapters fill their blocks before they send them (all but the last of a program); half
  // a block is counted, which leaves room for an adapter that sends them somewhat earlier.
  constexpr uint64_t kLeastFill = wire::kBlockSize / 2;
  const Segment& segment = m_segments[m_current];
  const uint64_t bytes = kMostBytesBesidesData * segment.opcodes.size() + segment.responseDataBytes;
  return static_cast<std::size_t>(bytes / kLeastFill + 2);
}

namespace {

// Bytes of the response stream from (block, offset) on among the blocks that have arrived,
// counted up to `wanted`.
std::size_t BytesFrom(const std::vector<ResponseBlock>& blocks, uint32_t block,
                      std::size_t offset, std::size_t wanted) {
  std::size_t available = 0;
  while (block < blocks.size() && available < wanted) {
    const std::size_t end = ResponseBlockEnd(blocks[block]);
    if (offset < end) available += end - offset;
    if (++block >= blocks.size() || !IsResponseBlock(blocks[block])) break;
    offset = wire::response_block::kHeaderSize;
  }
  return available;
}

}  // namespace

bool CTarvik2Packet::LocateResponse(ResponseScan* scan, bool segmentEnded,
                                    ResponseIndexEntry* found,
                                    std::vector<ResponseIndexEntry>* index) const {
  const std::vector<ResponseBlock>& blocks = m_segments[m_current].responseBlocks;
  const ResponseStream stream(blocks);
  auto nextBlock = [scan] {
    ++scan->block;
    scan->offset = wire::response_block::kHeaderSize;
    scan->entered = false;
  };
  while (!scan->ended && scan->block < blocks.size()) {
    const ResponseBlock& block = blocks[scan->block];
    const std::size_t end = ResponseBlockEnd(block);
    if (!scan->entered) {
      scan->entered = true;
      if (index) index->push_back({ResponseIndexEntry::kBlockStart, false, scan->block, 0});
      if (!IsResponseBlock(block)) {
        scan->ended = true;
        break;
      }
      if (scan->carry > 0) {
        if (index) {
          index->push_back({ResponseIndexEntry::kContinuation, false, scan->block,
                            static_cast<uint32_t>(scan->offset)});
        }
        const std::size_t payload = end - scan->offset;
        if (scan->carry > payload) {
          scan->carry -= payload;
          nextBlock();
          continue;
        }
        scan->offset += scan->carry;
        scan->carry = 0;
      }
    }
    if (scan->offset >= end) {
      nextBlock();
      continue;
    }
    const std::size_t length = ResponseLengthAt(stream, block, scan->block, scan->offset);
    if (length == 0) {
      // A head cut off at the end of what has arrived is waited for; an opcode that cannot
      // be measured ends this block.
      if (!segmentEnded && BytesFrom(blocks, scan->block, scan->offset,
                                     wire::response::kMaxHeaderSize) <
                               wire::response::kMaxHeaderSize) {
        return false;
      }
      nextBlock();
      continue;
    }
    const bool continues = length > end - scan->offset;
    if (continues && !segmentEnded &&
        BytesFrom(blocks, scan->block, scan->offset, length) < length) {
      return false;
    }
    *found = {ResponseIndexEntry::kResponse, continues, scan->block,
              static_cast<uint32_t>(scan->offset)};
    if (index) index->push_back(*found);
    if (continues) {
      scan->carry = length - (end - scan->offset);
      nextBlock();
    } else {
      scan->offset += length;
    }
    return true;
  }
  return false;
}

void CTarvik2Packet::IndexResponses() {
  std::vector<ResponseIndexEntry>& index = CurrentSegment().responseIndex;
  index.clear();
  ResponseScan scan;
  ResponseIndexEntry entry;
  while (LocateResponse(&scan, true, &entry, &index)) {
  }
}

namespace {

// The first bytes of the response of an index entry: in place when the response lies in its
// block, else gathered into `gathered`. Null when the stream ends before its status byte.
const uint8_t* ResponseHead(const Segment& segment, const ResponseStream& stream,
                            const ResponseIndexEntry& entry,
                            uint8_t (&gathered)[wire::response::kMaxHeaderSize]) {
  const uint8_t* inBlock = segment.responseBlocks[entry.block].bytes.get() + entry.offset;
  if (!entry.continues) return inBlock;
  std::size_t available = sizeof gathered;
  while (available > 0 && !stream.Read(entry.block, entry.offset, 0, available, gathered)) {
    --available;
  }
  return available > wire::response::kStatus ? gathered : nullptr;
}

// Whether a response answers command `number` of the segment.
bool Answers(const Segment& segment, const uint8_t* head, std::size_t number) {
  return number >= 1 && number <= segment.opcodes.size() &&
         LoadBe16(head + wire::response::kNumber) == number &&
         head[wire::response::kOpcode] == segment.opcodes[number - 1];
}

}  // namespace

void CTarvik2Packet::SetOutput(uint8_t* output, std::size_t length,
                               DifferenceCounter* differences) {
  m_collectData = true;
  m_differences = output ? differences : nullptr;
  if (m_differences) m_differences->Restart();
  m_output = output;
  m_outputLength = output ? length : 0;
  m_outputOffset = 0;
}

void CTarvik2Packet::BeginSegmentResponses() {
  Segment& segment = CurrentSegment();
  segment.responseBlocks.clear();
  segment.responseIndex.clear();
  m_scan = {};
  m_freedResponseBlocks = 0;
}

ResultCode CTarvik2Packet::CollectResponses(bool segmentEnded) {
  const Segment& segment = m_segments[m_current];
  const ResponseStream stream(segment.responseBlocks);
  ResponseScan& scan = m_scan;
  ResultCode result = RC_SUCCESS;
  ResponseIndexEntry entry;
  while (result == RC_SUCCESS && LocateResponse(&scan, segmentEnded, &entry, nullptr)) {
    uint8_t gathered[wire::response::kMaxHeaderSize];
    const uint8_t* head = ResponseHead(segment, stream, entry, gathered);
    // Each response must answer the next command of the program; anything else means a
    // block went missing or came twice, and the data would not be where the image expects.
    if (!head || !Answers(segment, head, scan.answered + 1)) {
      result = RC_LINK_ERROR;
      break;
    }
    // A failure is believed only where the responses still line up after it: after a lost
    // or repeated block the byte read as a status belongs to something else.
    if (scan.failedStatus != 0) {
      result = MapTarvik2Code(scan.failedStatus);
      break;
    }
    ++scan.answered;
    const uint8_t opcode = head[wire::response::kOpcode];
    uint8_t status = head[wire::response::kStatus];
    wire::DataResponseLayout layout;
    if (wire::FindDataResponseLayout(opcode, &layout)) {
      const std::size_t dataLength = LoadBe32(head + layout.lengthOffset);
      const std::size_t skip =
          opcode == wire::OP_SPI_TRANSMIT ? std::min<std::size_t>(m_responseSkip, dataLength) : 0;
      const std::size_t copy = dataLength - skip;
      const std::size_t trailer = layout.dataOffset + dataLength + wire::PadLength(dataLength);
      if (m_collectData) {
        // More data than the program asked for: the response is not the one expected.
        if (copy > m_outputLength - m_outputOffset) {
          result = RC_LINK_ERROR;
          break;
        }
        const bool whole =
            copy == 0 ||
            stream.Visit(entry.block, entry.offset, layout.dataOffset + skip, copy,
                         [this](const uint8_t* piece, std::size_t length) {
                           if (m_differences) {
                             m_differences->Add(piece, m_output + m_outputOffset, length);
                           } else {
                             std::memcpy(m_output + m_outputOffset, piece, length);
                           }
                           m_outputOffset += length;
                         });
        if (!whole) {
          result = RC_LINK_ERROR;
          break;
        }
      }
      if (!entry.continues) {
        status = head[trailer + wire::response::kTrailerStatus];
      } else if (!stream.Read(entry.block, entry.offset, trailer + wire::response::kTrailerStatus,
                              1, &status)) {
        result = RC_LINK_ERROR;
        break;
      }
    }
    scan.failedStatus = status;
  }
  if (result == RC_SUCCESS && segmentEnded) {
    if (scan.failedStatus != 0) {
      result = MapTarvik2Code(scan.failedStatus);
    } else if (scan.answered != segment.opcodes.size()) {
      result = RC_LINK_ERROR;
    }
  }
  if (m_streamed) {
    // Every block before the one the walk stands in is done with.
    std::vector<ResponseBlock>& blocks = m_segments[m_current].responseBlocks;
    for (; m_freedResponseBlocks < scan.block && m_freedResponseBlocks < blocks.size();
         ++m_freedResponseBlocks) {
      blocks[m_freedResponseBlocks].bytes.reset();
    }
  }
  return result;
}

ResultCode CTarvik2Packet::Collect(uint8_t* output, std::size_t length, std::size_t* collected) {
  SetOutput(output, length);
  ResultCode result = RC_SUCCESS;
  for (std::size_t i = 0; i < m_segments.size() && result == RC_SUCCESS; ++i) {
    m_current = i;
    m_scan = {};
    result = CollectResponses(true);
  }
  if (collected) *collected = m_outputOffset;
  m_error = result;
  return result;
}

}  // namespace chipwright
