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
    // Most reads lie inside one block.
    if (block < m_blocks.size() && offset + skip + n <= ResponseBlockEnd(m_blocks[block])) {
      std::memcpy(out, m_blocks[block].bytes.get() + offset + skip, n);
      return true;
    }
    if (!Advance(&block, &offset, skip)) return false;
    while (n > 0) {
      if (block >= m_blocks.size()) return false;
      const std::size_t end = ResponseBlockEnd(m_blocks[block]);
      if (offset < end) {
        const std::size_t take = std::min(n, end - offset);
        std::memcpy(out, m_blocks[block].bytes.get() + offset, take);
        out += take;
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
  std::vector<CommandBlock>& blocks = CurrentSegment().commandBlocks;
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
  if (!blocks.empty()) {
    CommandBlock& last = blocks.back();
    std::memset(last.bytes.get() + last.used, 0, wire::kBlockSize - last.used);
  }
  try {
    blocks.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CTarvik2Packet::AppendBytes(std::size_t length, const uint8_t* bytes, bool continuation) {
  std::vector<CommandBlock>& blocks = CurrentSegment().commandBlocks;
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
  const int32_t base = CurrentSegment().base + m_commandCounter;
  try {
    m_segments.emplace_back();
  } catch (const std::bad_alloc&) {
    m_buildFailed = true;
    return -1;
  }
  m_current = m_segments.size() - 1;
  CurrentSegment().base = base;
  m_segmentBase = base;
  m_commandCounter = 1;
  return 1;
}

void CTarvik2Packet::FinishSegment() {
  std::vector<CommandBlock>& blocks = CurrentSegment().commandBlocks;
  if (!blocks.empty()) {
    CommandBlock& last = blocks.back();
    std::memset(last.bytes.get() + last.used, 0, wire::kBlockSize - last.used);
  }
  uint32_t total = 0;
  for (CommandBlock& block : blocks) {
    const auto payload = static_cast<uint32_t>(block.used - wire::command_block::kHeaderSize);
    total += payload;
    StoreBe16(block.bytes.get() + wire::command_block::kPayloadLength,
              static_cast<uint16_t>(payload));
    StoreBe32(block.bytes.get() + wire::command_block::kCumulativeLength, total);
  }
}

template <std::size_t FixedLength>
int32_t CTarvik2Packet::AddCommand(int32_t number, uint8_t opcode, uint8_t (&fixed)[FixedLength],
                                   ByteView head, ByteView body) {
  if (number < 0) return -1;
  StoreBe16(fixed + cmd::kNumber, static_cast<uint16_t>(number));
  fixed[cmd::kOpcode] = opcode;
  const std::size_t pad = wire::PadLength(head.size + body.size);
  bool ok;
  try {
    CurrentSegment().opcodes.push_back(opcode);
    ok = AppendBytes(FixedLength, fixed, false) && AppendBytes(head.size, head.data, true) &&
         AppendBytes(body.size, body.data, true) && AppendBytes(pad, nullptr, true);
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
                                          ByteView head) {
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

int32_t CTarvik2Packet::I2cRead(uint8_t slaveAddress, int registerCount, int i2cMode,
                                const uint8_t* registerBytes, uint32_t length) {
  registerCount = std::clamp(registerCount, 0, static_cast<int>(wire::i2c::kMaxRegisterBytes));
  const int32_t number = NextCommandNumber();
  uint8_t fixed[len::kI2cRead] = {};
  fixed[wire::i2c::kSlaveAddress] = slaveAddress & 0x7F;
  fixed[wire::i2c::kFlags] = static_cast<uint8_t>(
      ((registerCount & wire::i2c::kRegisterCountMask) << wire::i2c::kRegisterCountShift) |
      ((i2cMode & wire::i2c::kModeMask) << wire::i2c::kModeShift) | wire::i2c::kFlagsConstant);
  if (registerCount > 0) {
    std::memcpy(fixed + wire::i2c::kRegisterBytes, registerBytes, registerCount);
  }
  StoreBe32(fixed + wire::i2c::kReadLength, length);
  if (number >= 0) CurrentSegment().responseDataBytes += length;
  return AddCommand(number, wire::OP_I2C_READ, fixed);
}

int32_t CTarvik2Packet::I2cWrite(uint8_t slaveAddress, int i2cMode, ByteView head, ByteView body) {
  const int32_t number = NextCommandNumber();
  const std::size_t dataLength = head.size + body.size;
  uint8_t fixed[len::kI2cWrite] = {};
  fixed[wire::i2c::kSlaveAddress] = slaveAddress & 0x7F;
  fixed[wire::i2c::kFlags] = static_cast<uint8_t>(
      ((i2cMode & wire::i2c::kModeMask) << wire::i2c::kModeShift) | wire::i2c::kFlagsConstant);
  StoreBe32(fixed + wire::i2c::kDataLength, static_cast<uint32_t>(dataLength));
  return AddCommand(number, wire::OP_I2C_WRITE, fixed, head, body);
}

int32_t CTarvik2Packet::I2cSend(ByteView data) {
  uint8_t fixed[len::kI2cSend] = {};
  fixed[wire::i2c::kSendFlags] = wire::i2c::kSendFlagsValue;
  StoreBe32(fixed + wire::i2c::kDataLength, static_cast<uint32_t>(data.size));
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

int32_t CTarvik2Packet::SpiTransmit(const SpiTransfer& transfer, ByteView head, ByteView body) {
  const int32_t number = NextCommandNumber();
  uint8_t fixed[len::kSpiTransmit] = {};
  fixed[wire::spi::kFlags] = static_cast<uint8_t>((transfer.width & wire::spi::kWidthMask) |
                                                  (transfer.discard ? wire::spi::kDiscard : 0) |
                                                  (transfer.end ? wire::spi::kEnd : 0));
  fixed[wire::spi::kBitsPerWord] = transfer.bitsPerWord;
  StoreBe32(fixed + wire::spi::kReceiveLength, transfer.receiveLength);
  StoreBe32(fixed + wire::spi::kSendLength, static_cast<uint32_t>(head.size + body.size));
  if (number >= 0) CurrentSegment().responseDataBytes += transfer.receiveLength + head.size + body.size;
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
  const std::vector<CommandBlock>& blocks = m_segments[m_current].commandBlocks;
  if (m_uploadCursor >= blocks.size()) return nullptr;
  const CommandBlock& block = blocks[m_uploadCursor];
  return block.bytes[wire::command_block::kMark] == wire::kCommandBlockMark ? &block : nullptr;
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

void CTarvik2Packet::IndexResponses() {
  Segment& segment = CurrentSegment();
  std::vector<ResponseIndexEntry>& index = segment.responseIndex;
  index.clear();
  const ResponseStream stream(segment.responseBlocks);
  std::size_t carry = 0;  // bytes of a response that still lie in the following blocks
  for (uint32_t b = 0; b < segment.responseBlocks.size(); ++b) {
    const ResponseBlock& block = segment.responseBlocks[b];
    index.push_back({ResponseIndexEntry::kBlockStart, false, b, 0});
    if (!IsResponseBlock(block)) break;
    const std::size_t end = ResponseBlockEnd(block);
    std::size_t offset = wire::response_block::kHeaderSize;
    if (carry > 0) {
      index.push_back({ResponseIndexEntry::kContinuation, false, b, static_cast<uint32_t>(offset)});
      const std::size_t payload = end - offset;
      if (carry > payload) {
        carry -= payload;
        continue;
      }
      offset += carry;
      carry = 0;
    }
    while (offset < end) {
      const std::size_t length = ResponseLengthAt(stream, block, b, offset);
      if (length == 0) break;  // an opcode that cannot be measured ends this block
      const bool continues = length > end - offset;
      index.push_back({ResponseIndexEntry::kResponse, continues, b, static_cast<uint32_t>(offset)});
      if (continues) {
        carry = length - (end - offset);
        break;
      }
      offset += length;
    }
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

ResultCode CTarvik2Packet::FirstFailedStatus(StatusScan* scan) const {
  const Segment& segment = m_segments[m_current];
  const std::vector<ResponseBlock>& blocks = segment.responseBlocks;
  const ResponseStream stream(blocks);
  // Moves (block, offset) into the block that holds it; false while that block is not here
  // or is no response block.
  auto locate = [&](uint32_t* block, std::size_t* offset) {
    while (*block < blocks.size() && IsResponseBlock(blocks[*block])) {
      const std::size_t end = ResponseBlockEnd(blocks[*block]);
      if (*offset < end) return true;
      *offset = wire::response_block::kHeaderSize + (*offset - end);
      ++*block;
    }
    return false;
  };
  // The head of the response at (block, offset), its length and its status byte; false
  // while they have not all arrived (or, with *unknown, when its opcode cannot be measured).
  struct Response {
    const uint8_t* head;
    uint8_t gathered[wire::response::kMaxHeaderSize];
    std::size_t length;
    uint8_t status;
  };
  auto read = [&](uint32_t block, std::size_t offset, Response* r, bool* unknown) {
    *unknown = false;
    const std::size_t end = ResponseBlockEnd(blocks[block]);
    r->length = ResponseLengthAt(stream, blocks[block], block, offset);
    if (r->length == 0) {
      // A head cut off at the end of what has arrived is waited for.
      *unknown = block + 1 < blocks.size() || end - offset >= wire::response::kMaxHeaderSize;
      return false;
    }
    const ResponseIndexEntry entry{ResponseIndexEntry::kResponse, r->length > end - offset, block,
                                   static_cast<uint32_t>(offset)};
    r->head = ResponseHead(segment, stream, entry, r->gathered);
    if (!r->head) return false;
    std::size_t statusAt = wire::response::kStatus;
    wire::DataResponseLayout layout;
    if (wire::FindDataResponseLayout(r->head[wire::response::kOpcode], &layout)) {
      const std::size_t dataLength = LoadBe32(r->head + layout.lengthOffset);
      statusAt = layout.dataOffset + dataLength + wire::PadLength(dataLength) +
                 wire::response::kTrailerStatus;
    }
    return stream.Read(block, offset, statusAt, 1, &r->status);
  };
  while (!scan->stopped && locate(&scan->block, &scan->offset)) {
    Response r;
    bool unknown = false;
    if (!read(scan->block, scan->offset, &r, &unknown)) {
      scan->stopped = unknown;
      break;
    }
    if (!Answers(segment, r.head, scan->answered + 1)) {
      scan->stopped = true;
      break;
    }
    if (r.status != 0) {
      // Believed only where the responses still line up after it, as the collection does:
      // after a lost or repeated block the byte read as the status belongs to something else.
      if (scan->answered + 1 < segment.opcodes.size()) {
        uint32_t nextBlock = scan->block;
        std::size_t nextOffset = scan->offset + r.length;
        if (!locate(&nextBlock, &nextOffset)) break;  // wait for it
        Response next;
        if (!read(nextBlock, nextOffset, &next, &unknown)) {
          scan->stopped = unknown;
          break;
        }
        if (!Answers(segment, next.head, scan->answered + 2)) {
          scan->stopped = true;
          break;
        }
      }
      return MapTarvik2Code(r.status);
    }
    ++scan->answered;
    scan->offset += r.length;
  }
  return RC_SUCCESS;
}

ResultCode CTarvik2Packet::CollectSegment(std::size_t segmentIndex, uint8_t* output,
                                          std::size_t length, std::size_t* offset) {
  const Segment& segment = m_segments[segmentIndex];
  const std::vector<ResponseIndexEntry>& index = segment.responseIndex;
  const ResponseStream stream(segment.responseBlocks);
  std::size_t answered = 0;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const ResponseIndexEntry& entry = index[i];
    if (entry.kind != ResponseIndexEntry::kResponse) continue;
    uint8_t gathered[wire::response::kMaxHeaderSize];
    const uint8_t* head = ResponseHead(segment, stream, entry, gathered);
    // Each response must answer the next command of the program; anything else means a
    // block went missing or came twice, and the data would not be where the image expects.
    if (!head || !Answers(segment, head, answered + 1)) return RC_LINK_ERROR;
    ++answered;
    const uint8_t opcode = head[wire::response::kOpcode];

    uint8_t status = head[wire::response::kStatus];
    wire::DataResponseLayout layout;
    if (wire::FindDataResponseLayout(opcode, &layout)) {
      const std::size_t dataLength = LoadBe32(head + layout.lengthOffset);
      const std::size_t skip =
          opcode == wire::OP_SPI_TRANSMIT ? std::min<std::size_t>(m_responseSkip, dataLength) : 0;
      const std::size_t copy = dataLength - skip;
      const std::size_t trailer = layout.dataOffset + dataLength + wire::PadLength(dataLength);
      // More data than the program asked for: the response is not the one expected.
      if (copy > length - *offset) return RC_LINK_ERROR;
      if (!entry.continues) {
        const uint8_t* inBlock = head;
        if (copy > 0) std::memcpy(output + *offset, inBlock + layout.dataOffset + skip, copy);
        status = inBlock[trailer + wire::response::kTrailerStatus];
      } else {
        if (copy > 0 && !stream.Read(entry.block, entry.offset, layout.dataOffset + skip, copy,
                                     output + *offset)) {
          return RC_LINK_ERROR;
        }
        if (!stream.Read(entry.block, entry.offset, trailer + wire::response::kTrailerStatus, 1,
                         &status)) {
          return RC_LINK_ERROR;
        }
      }
      *offset += copy;
    }
    if (status != 0) {
      // A failure is believed only where the responses still line up after it: after a
      // lost or repeated block the byte read as a status belongs to something else.
      for (std::size_t j = i + 1; j < index.size(); ++j) {
        if (index[j].kind != ResponseIndexEntry::kResponse) continue;
        uint8_t next[wire::response::kMaxHeaderSize];
        const uint8_t* nextHead = ResponseHead(segment, stream, index[j], next);
        if (!nextHead || !Answers(segment, nextHead, answered + 1)) return RC_LINK_ERROR;
        break;
      }
      return MapTarvik2Code(status);
    }
  }
  return answered == segment.opcodes.size() ? RC_SUCCESS : RC_LINK_ERROR;
}

ResultCode CTarvik2Packet::Collect(uint8_t* output, std::size_t length, std::size_t* collected) {
  std::size_t offset = 0;
  ResultCode result = RC_SUCCESS;
  for (std::size_t i = 0; i < m_segments.size() && result == RC_SUCCESS; ++i) {
    result = CollectSegment(i, output, length, &offset);
  }
  if (collected) *collected = offset;
  m_error = result;
  return result;
}

}  // namespace chipwright
