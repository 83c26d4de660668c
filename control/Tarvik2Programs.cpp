// SPDX-License-Identifier: MIT
#include "control/Tarvik2Programs.h"

#include <algorithm>
#include <cstdint>

#include "control/AddressRules.h"

namespace chipwright {

namespace {

constexpr uint8_t kInterfaceSpi = 0;
constexpr uint8_t kInterfaceI2c = 1;
// Dummy cycles are sent as whole bytes of 0xFF.
constexpr uint8_t kDummyByte = 0xFF;
constexpr int kMaxDummyBytes = 255 / 8;

// Opcodes of the parts above 16 MiB that reach the upper addresses in a 4-byte mode.
constexpr uint8_t kEnterFourByteMode = 0xB7;
constexpr uint8_t kExitFourByteMode = 0xE9;
constexpr uint8_t kWriteExtendedAddress = 0xC5;
// Waiting for the part to finish what a failed program left running, before it is switched
// back to 3-byte mode: 2000 polls 1 ms apart.
constexpr uint32_t kReadyPollTimeout = 2000;
constexpr uint16_t kReadyPollInterval = 1;

constexpr uint8_t kAaiWordProgram = 0xAD;

// A part without a page program is read in runs of this many bytes: its read command
// streams on through the whole array like any other's, and a command per byte would move
// about 45 bytes over USB for each byte read.
constexpr uint32_t kShortPageReadRun = 4096;
// An AAI sequence covers this many bytes, so that the progress moves and a failure is found
// within a sequence; each sequence is ended by WRDI.
constexpr uint32_t kAaiRun = 256;
// A status wait whose reads follow each other without a pause.
constexpr uint16_t kBackToBack = 0;

uint32_t Absolute(const CTarvik2Packet& packet, int32_t number) {
  return static_cast<uint32_t>(packet.BuildingBase() + number);
}

// A program of set-up, `chunks` steps and ending, each step given by its own function.
using StepFunction = std::function<void(CTarvik2Packet&, ProgramMarks&)>;
using ChunkFunction = std::function<void(CTarvik2Packet&, uint32_t chunk, ProgramMarks&)>;

ProgramSteps ChunkedProgram(StepFunction setup, uint32_t chunks, ChunkFunction chunk,
                            StepFunction ending) {
  ProgramSteps steps;
  steps.count = chunks + 2;
  steps.add = [=](CTarvik2Packet& packet, uint32_t step, ProgramMarks& marks) {
    if (step == 0) {
      setup(packet, marks);
    } else if (step <= chunks) {
      chunk(packet, step - 1, marks);
    } else {
      ending(packet, marks);
    }
  };
  return steps;
}

// A short program made in one step.
ProgramSteps OneStepProgram(StepFunction whole) {
  ProgramSteps steps;
  steps.count = 1;
  steps.add = [whole](CTarvik2Packet& packet, uint32_t, ProgramMarks& marks) {
    whole(packet, marks);
  };
  return steps;
}

void EndProgram(CTarvik2Packet& packet, const AdapterSettings& settings) {
  packet.PowerControl(false, VoltageCode(settings.PowerLevel));
  packet.CommandEnd();
  packet.FinishSegment();
}

uint32_t FirstCommandOfSetup(CTarvik2Packet& packet) {
  return Absolute(packet, packet.WaitProcess());
}

// ---- I2C ----

uint32_t I2cSetup(CTarvik2Packet& packet, const AdapterSettings& s) {
  packet.ModeChange(kInterfaceI2c);
  packet.PowerControl(SupplyOn(s), VoltageCode(s.PowerLevel));
  packet.I2cPullup();
  packet.I2cSetFrequency(static_cast<uint32_t>(s.I2C_Freq));
  packet.SetInterval(static_cast<uint16_t>(s.I2C_Interval));
  return FirstCommandOfSetup(packet);
}

// In Hs-mode every transfer starts with the master code, sent at 100 kHz.
void HsModePrefix(CTarvik2Packet& packet, const AdapterSettings& s) {
  if (s.I2C_Mode != kI2cHighSpeed) return;
  static constexpr uint8_t kMasterCode[] = {wire::i2c::kHsMasterCode};
  packet.I2cSetFrequency(wire::i2c::kHsPrefixKhz);
  packet.I2cSend({kMasterCode, sizeof kMasterCode});
  packet.I2cSetFrequency(static_cast<uint32_t>(s.I2C_Freq));
}

void AcknowledgePolling(CTarvik2Packet& packet, const MemoryDevice& device,
                        const AdapterSettings& s) {
  const auto slave = static_cast<uint8_t>((device.deviceAddress & 0xFF) >> 1);
  if (s.I2C_Mode == kI2cHighSpeed || s.I2C_Mode == kI2cUltraFast) {
    packet.I2cSetFrequency(wire::i2c::kHsPrefixKhz);
    packet.I2cAcknowledge(slave);
    packet.I2cSetFrequency(static_cast<uint32_t>(s.I2C_Freq));
  } else {
    packet.I2cAcknowledge(slave);
  }
}

// ---- SPI ----

uint32_t SpiSetup(CTarvik2Packet& packet, const AdapterSettings& s) {
  packet.ModeChange(kInterfaceSpi);
  packet.PowerControl(SupplyOn(s), VoltageCode(s.PowerLevel));
  packet.SetInterval(static_cast<uint16_t>(s.SPI_Interval));
  packet.SpiSetFrequency(static_cast<uint32_t>(s.SPI_Freq));
  return FirstCommandOfSetup(packet);
}

uint8_t BitsPerWord(const SpiProgramInputs& in) {
  return static_cast<uint8_t>(in.device->bitWidth);
}

int32_t OneByteCommand(CTarvik2Packet& packet, const SpiProgramInputs& in, uint8_t opcode) {
  SpiTransfer t;
  t.bitsPerWord = BitsPerWord(in);
  return packet.SpiTransmit(t, {&opcode, 1});
}

int32_t CommandWithDataOut(CTarvik2Packet& packet, const SpiProgramInputs& in,
                           std::span<const uint8_t> head, std::span<const uint8_t> body = {}) {
  SpiTransfer t;
  t.bitsPerWord = BitsPerWord(in);
  return packet.SpiTransmit(t, head, body);
}

// Opcode and address, then the dummy bytes of a dual or quad command, sent single-wire
// with chip select kept for the data phase.
int32_t CommandHead(CTarvik2Packet& packet, const SpiProgramInputs& in, uint8_t opcode,
                    uint8_t dummyCycles, uint32_t address) {
  const SpiCommandHead head = MakeSpiCommandHead(in.device->addressType, opcode, address);
  uint8_t bytes[sizeof head.bytes + kMaxDummyBytes];
  std::copy(head.bytes, head.bytes + head.length, bytes);
  const int dummies = dummyCycles / 8;
  std::fill(bytes + head.length, bytes + head.length + dummies, kDummyByte);
  SpiTransfer t;
  t.end = false;
  t.bitsPerWord = BitsPerWord(in);
  return packet.SpiTransmit(t, {bytes, static_cast<std::size_t>(head.length + dummies)});
}

// The adapter polls until the part has finished a program or erase: WIP of the status
// register, or on the parts with a flag status register its ready bit, which is 1 when
// ready. On a stack of dice only the flag status register tells that the die the command
// went to has finished.
void WaitUntilReady(CTarvik2Packet& packet, const SpiProgramInputs& in, uint32_t timeout,
                    uint16_t interval) {
  if (in.device->flagStatusRegister) {
    packet.WaitReadStatus(kReadFlagStatus, timeout, interval, kFlagStatusReady, kFlagStatusReady);
  } else {
    packet.WaitReadStatus(in.instructions->rdsr, timeout, interval);
  }
}

// After a page program.
void ProgramPoll(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  WaitUntilReady(packet, in, wire::kProgramPollTimeout, wire::kProgramPollInterval);
}

// What lets the next WRSR through: WREN, or on the parts that want it EWSR (50h), which
// must come immediately before the WRSR.
void StatusWriteEnable(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  OneByteCommand(packet, in, in.device->ewsrBeforeWrsr ? kEnableStatusWrite : in.instructions->wren);
}

// After a status register write, which goes to every die of a stack and shows in WIP.
void StatusWritePoll(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  packet.WaitReadStatus(in.instructions->rdsr, wire::kProgramPollTimeout,
                        wire::kProgramPollInterval);
}

// Set-up, then on a part whose block protection comes back at every power-up (each program
// powers it anew) the status register the host last wrote, or the unlock of its blocks, so
// that the program runs on the part as the host left it.
uint32_t SpiSetup(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  const uint32_t first = SpiSetup(packet, *in.settings);
  if (in.restoredStatus) {
    const uint8_t bytes[] = {in.instructions->wrsr, *in.restoredStatus};
    StatusWriteEnable(packet, in);
    CommandWithDataOut(packet, in, {bytes, sizeof bytes});
    StatusWritePoll(packet, in);
  }
  if (in.unlockBlocks) {
    OneByteCommand(packet, in, in.instructions->wren);
    OneByteCommand(packet, in, kGlobalBlockUnlock);
  }
  return first;
}

// The failure bits of the flag status register stay set until cleared: cleared before the
// first program or erase, read back after the last one, so that one read tells the host
// whether any of them failed.
void ClearFlagStatus(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  if (in.device->flagStatusRegister) OneByteCommand(packet, in, kClearFlagStatus);
}

// The register the host checks once the program has ended (EndCheck): the program's one
// byte of data.
void ReadEndStatus(CTarvik2Packet& packet, const SpiProgramInputs& in, EndCheck check) {
  if (check == EndCheck::kNone) return;
  const uint8_t opcode = check == EndCheck::kFlagStatus ? kReadFlagStatus : in.instructions->rdsr;
  // The echo of the opcode comes before the register.
  packet.m_responseSkip = 1;
  SpiTransfer data;
  data.discard = false;
  data.bitsPerWord = BitsPerWord(in);
  data.receiveLength = 1;
  packet.SpiTransmit(data, {&opcode, 1});
}

void ReadFlagStatus(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  ReadEndStatus(packet, in, EraseEndCheck(*in.device));
}

// After a byte or AAI word of a part without a page program: the adapter reads the status
// back to back, without the millisecond between the reads of a page program's poll, until
// the part is ready, so the next byte or word never reaches it busy (it would ignore it:
// an AAI word lost, and every later one two bytes early). The reads cover the longest
// program time of the datasheets; a part still busy after them is slower than its
// datasheet, and the wait fails the program with the SPI time-out.
void WordPoll(CTarvik2Packet& packet, const SpiProgramInputs& in, uint32_t limit) {
  packet.WaitReadStatus(in.instructions->rdsr, limit, kBackToBack);
}

void WordPoll(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  WordPoll(packet, in, WordPollLimit(*in.settings));
}

// One byte by 02h.
void ByteProgram(CTarvik2Packet& packet, const SpiProgramInputs& in, uint32_t address,
                 uint8_t value) {
  const SpiCommandHead head = MakeSpiCommandHead(in.device->addressType, in.instructions->write, address);
  OneByteCommand(packet, in, in.instructions->wren);
  CommandWithDataOut(packet, in, {head.bytes, static_cast<std::size_t>(head.length)}, {&value, 1});
  WordPoll(packet, in);
}

// One AAI sequence: WREN, ADh with the address and the first word, ADh with each further
// word, each followed by the wait for the part, then WRDI.
void AaiSequence(CTarvik2Packet& packet, const SpiProgramInputs& in, uint32_t address,
                 const uint8_t* words, uint32_t wordCount) {
  const SpiCommandHead head = MakeSpiCommandHead(in.device->addressType, kAaiWordProgram, address);
  OneByteCommand(packet, in, in.instructions->wren);
  const uint32_t limit = WordPollLimit(*in.settings);
  CommandWithDataOut(packet, in, {head.bytes, static_cast<std::size_t>(head.length)}, {words, 2});
  WordPoll(packet, in, limit);
  for (uint32_t w = 1; w < wordCount; ++w) {
    CommandWithDataOut(packet, in, {&kAaiWordProgram, 1}, {words + 2 * w, 2});
    WordPoll(packet, in, limit);
  }
  OneByteCommand(packet, in, in.instructions->wrdi);
}

// The bytes [address, address + size) of a chunk: a byte at an odd address and a last odd
// byte by 02h, the words between by AAI (whose words start at even addresses).
void AaiChunk(CTarvik2Packet& packet, const SpiProgramInputs& in, uint32_t address,
              const uint8_t* bytes, uint32_t size) {
  if (size == 0) return;
  if (address % 2 != 0) {
    ByteProgram(packet, in, address, bytes[0]);
    ++address;
    ++bytes;
    --size;
  }
  const uint32_t words = size / 2;
  if (words > 0) AaiSequence(packet, in, address, bytes, words);
  if (size % 2 != 0) ByteProgram(packet, in, address + size - 1, bytes[size - 1]);
}

// How long the host waits for a report of an erase program: the adapter's whole status
// polling (each poll its pause plus two bytes at the bus clock and the pauses between
// them), an eighth more for the pauses that run long, and 5 s, so that a chip that never
// becomes ready is reported with the adapter's status failure rather than as a time-out of
// the host's wait. Never shorter than the plain erase wait.
int32_t EraseWaitMs(const AdapterSettings& s) {
  constexpr int64_t kMarginMs = 5000;
  const int64_t clockKhz = std::max<int64_t>(s.SPI_Freq, 1);
  const int64_t byteNs = (8 * 1000000 + clockKhz - 1) / clockKhz;
  const int64_t pauseNs = int64_t{std::max<int32_t>(s.SPI_Interval, 0)} * 1000;
  const int64_t pollNs = int64_t{wire::kErasePollInterval} * 1000000 + 2 * (byteNs + pauseNs);
  const int64_t pollingMs = (int64_t{wire::kErasePollTimeout} * pollNs + 999999) / 1000000;
  const int64_t waitMs = std::max<int64_t>(CTarvik2Packet::kEraseTimeoutMs,
                                           pollingMs + pollingMs / 8 + kMarginMs);
  return static_cast<int32_t>(std::min<int64_t>(waitMs, INT32_MAX));
}

void ErasePoll(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  WaitUntilReady(packet, in, wire::kErasePollTimeout, wire::kErasePollInterval);
}

// A part of address type 6 or 7 is switched into its 4-byte mode before the first addressed
// command (some parts want the write enable first; it does no harm on the others).
void EnterFourByteMode(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  if (!SpiNeedsFourByteMode(in.device->addressType)) return;
  OneByteCommand(packet, in, in.instructions->wren);
  OneByteCommand(packet, in, kEnterFourByteMode);
}

// ... and back after the last one, so that a system booting from it finds it in the 3-byte
// mode it expects. Type 7 parts may come out of 4-byte mode with the extended address
// register set, which would move every 3-byte address into an upper 16 MiB bank: it is
// cleared. The write-enable latch may be left set; the programs end with WRDI.
void LeaveFourByteMode(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  if (!SpiNeedsFourByteMode(in.device->addressType)) return;
  OneByteCommand(packet, in, in.instructions->wren);
  OneByteCommand(packet, in, kExitFourByteMode);
  if (in.device->addressType == kSpiAddress4ModeClearEar) {
    static constexpr uint8_t kClearBank[] = {kWriteExtendedAddress, 0x00};
    OneByteCommand(packet, in, in.instructions->wren);
    CommandWithDataOut(packet, in, {kClearBank, sizeof kClearBank});
  }
}

// The multi-wire opcode of a transfer, or 0 when the mode is single-wire or the part lacks
// that command (a set that gives 0 has none), in which case the transfer runs single-wire.
struct WideCommand {
  uint8_t opcode = 0;
  uint8_t dummyCycles = 0;
  uint8_t width = wire::kWidthSingle;
};

WideCommand WideRead(const SpiProgramInputs& in) {
  const SpiMode mode = in.settings->SPI_Mode;
  if (!in.dualQuad) return {};
  if (mode == kSpiDual && in.dualQuad->dor != 0) {
    return {in.dualQuad->dor, in.dualQuad->dorDummy, wire::kWidthDual};
  }
  if (mode == kSpiQuad && in.dualQuad->qor != 0) {
    return {in.dualQuad->qor, in.dualQuad->qorDummy, wire::kWidthQuad};
  }
  return {};
}

WideCommand WideProgram(const SpiProgramInputs& in) {
  const SpiMode mode = in.settings->SPI_Mode;
  if (!in.dualQuad) return {};
  if (mode == kSpiDual && in.dualQuad->dpp != 0) {
    return {in.dualQuad->dpp, in.dualQuad->dppDummy, wire::kWidthDual};
  }
  if (mode == kSpiQuad && in.dualQuad->qpp != 0) {
    return {in.dualQuad->qpp, in.dualQuad->qppDummy, wire::kWidthQuad};
  }
  return {};
}

}  // namespace

uint8_t VoltageCode(int32_t powerLevel) {
  switch (powerLevel) {
    case 16: return 1;  // 1.8 V
    case 32: return 2;  // 2.5 V
    case 2: return 3;   // 3.3 V
    case 4: return 4;   // 5.0 V
    default: return 0;
  }
}

bool SupplyOn(const AdapterSettings& settings) {
  return settings.PowerCtrl == 1 && VoltageCode(settings.PowerLevel) != 0;
}

ChunkPlan PlanChunks(uint32_t start, uint32_t extent, uint32_t pageSize) {
  ChunkPlan plan;
  if (pageSize == 0) return plan;
  plan.chunkSize = pageSize;
  if (start % pageSize != 0) {
    plan.head = std::min(extent, pageSize - start % pageSize);
    extent -= plan.head;
  }
  plan.wholeChunks = extent / pageSize;
  plan.tail = extent % pageSize;
  return plan;
}

uint32_t ReadChunkSize(const MemoryDevice& device) {
  const auto page = static_cast<uint32_t>(device.pageSize);
  return device.deviceType == kDeviceFlash && page < kLongReadFromPage ? kShortPageReadRun : page;
}

uint32_t WordPollLimit(const AdapterSettings& settings) {
  // One status read clocks two bytes: 16 clocks of the asked clock in kHz, in us. The adapter
  // runs at most the asked clock, so the reads last at least this long.
  const int64_t clockKhz = std::max<int32_t>(settings.SPI_Freq, 1);
  const int64_t reads = (int64_t{kWordProgramMaxUs} * clockKhz + 15999) / 16000;
  return static_cast<uint32_t>(std::min<int64_t>(reads + 1, 0xFFFF));
}

EndCheck WriteEndCheck(const MemoryDevice& device) {
  if (device.flagStatusRegister) return EndCheck::kFlagStatus;
  return device.aaiWordProgram ? EndCheck::kAaiStatus : EndCheck::kNone;
}

EndCheck EraseEndCheck(const MemoryDevice& device) {
  return device.flagStatusRegister ? EndCheck::kFlagStatus : EndCheck::kNone;
}

bool EndStatusShowsFailure(EndCheck check, uint8_t value) {
  switch (check) {
    case EndCheck::kFlagStatus: return FlagStatusShowsFailure(value);
    case EndCheck::kAaiStatus: return (value & kAaiStatusFailureBits) != 0;
    case EndCheck::kNone: return false;
  }
  return false;
}

ProgramMarks BuildProgram(CTarvik2Packet& packet, const ProgramSteps& steps) {
  ProgramMarks marks;
  for (uint32_t step = 0; step < steps.count; ++step) steps.add(packet, step, marks);
  return marks;
}

ProgramMarks CountProgram(const ProgramSteps& steps) {
  CTarvik2Packet counter(0);
  counter.CountOnly();
  return BuildProgram(counter, steps);
}

// ---- I2C programs ----

namespace {

// What an I2C program does with one chunk of its range, addressed as the part's address type
// says: its transfer, which sets the chunk's mark.
using I2cChunkTransfer = std::function<void(CTarvik2Packet&, const I2cAddressBytes&,
                                            uint32_t offset, uint32_t size, ProgramMarks&)>;

// An I2C program over [start, start + extent) in page-sized chunks: the set-up, one
// Hs-mode prefix and transfer a chunk, the ending.
ProgramSteps I2cChunkedProgram(const MemoryDevice& device, const AdapterSettings& settings,
                               uint32_t extent, uint32_t start, I2cChunkTransfer transfer) {
  const MemoryDevice* part = &device;
  const AdapterSettings* s = &settings;
  const ChunkPlan plan = PlanChunks(start, extent, static_cast<uint32_t>(device.pageSize));
  return ChunkedProgram(
      [=](CTarvik2Packet& packet, ProgramMarks& marks) {
        marks.firstCommand = marks.lastCommand = I2cSetup(packet, *s);
      },
      plan.Count(),
      [=](CTarvik2Packet& packet, uint32_t c, ProgramMarks& marks) {
        const I2cAddressBytes sel = ApplyI2cAddressType(
            part->addressType, static_cast<uint8_t>(part->deviceAddress), start + plan.OffsetOf(c));
        HsModePrefix(packet, *s);
        transfer(packet, sel, plan.OffsetOf(c), plan.SizeOf(c), marks);
      },
      [=](CTarvik2Packet& packet, ProgramMarks&) { EndProgram(packet, *s); });
}

}  // namespace

ProgramSteps I2cReadSteps(const MemoryDevice& device, const AdapterSettings& settings,
                          uint32_t extent, uint32_t start) {
  const AdapterSettings* s = &settings;
  return I2cChunkedProgram(
      device, settings, extent, start,
      [=](CTarvik2Packet& packet, const I2cAddressBytes& sel, uint32_t, uint32_t size,
          ProgramMarks& marks) {
        const int32_t n =
            packet.I2cRead(sel.SlaveAddress(), sel.registerCount, s->I2C_Mode, sel.registerBytes, size);
        marks.lastCommand = Absolute(packet, n);
      });
}

ProgramSteps I2cWriteSteps(const MemoryDevice& device, const AdapterSettings& settings,
                           const uint8_t* source, uint32_t extent, uint32_t start) {
  const MemoryDevice* part = &device;
  const AdapterSettings* s = &settings;
  return I2cChunkedProgram(
      device, settings, extent, start,
      [=](CTarvik2Packet& packet, const I2cAddressBytes& sel, uint32_t offset, uint32_t size,
          ProgramMarks& marks) {
        const int32_t n =
            packet.I2cWrite(sel.SlaveAddress(), s->I2C_Mode,
                            {sel.registerBytes, static_cast<std::size_t>(sel.registerCount)},
                            {source + offset, size});
        marks.lastCommand = Absolute(packet, n);
        AcknowledgePolling(packet, *part, *s);
      });
}

ProgramMarks BuildI2cReadProgram(CTarvik2Packet& packet, const MemoryDevice& device,
                                 const AdapterSettings& settings, uint32_t extent,
                                 uint32_t start) {
  return BuildProgram(packet, I2cReadSteps(device, settings, extent, start));
}

ProgramMarks BuildI2cWriteProgram(CTarvik2Packet& packet, const MemoryDevice& device,
                                  const AdapterSettings& settings, const uint8_t* source,
                                  uint32_t extent, uint32_t start) {
  return BuildProgram(packet, I2cWriteSteps(device, settings, source, extent, start));
}

// ---- SPI programs ----

int32_t AddQuadSwitch(CTarvik2Packet& packet, const SpiProgramInputs& in, bool enable) {
  if (!in.quadMode) return -1;
  const uint8_t value1 = in.quadMode->Data1(enable);
  const uint8_t value2 = in.quadMode->Data2(enable);
  switch (in.quadMode->Method(enable)) {
    case kQuadWrsr1:
    case kQuadWrsr2: {
      const bool twoBytes = in.quadMode->Method(enable) == kQuadWrsr2;
      const uint8_t bytes[] = {in.instructions->wrsr, value1, value2};
      StatusWriteEnable(packet, in);
      const int32_t n = CommandWithDataOut(packet, in, {bytes, twoBytes ? 3u : 2u});
      StatusWritePoll(packet, in);
      return n;
    }
    case kQuadCommand: return OneByteCommand(packet, in, value1);
    default: return -1;
  }
}

ProgramSteps SpiReadSteps(const SpiProgramInputs& in, uint32_t extent, uint32_t start) {
  const bool quad = in.settings->SPI_Mode == kSpiQuad;
  const WideCommand wide = WideRead(in);
  const int addressType = in.device->addressType;
  const ChunkPlan plan = PlanChunks(start, extent, ReadChunkSize(*in.device));
  return ChunkedProgram(
      [=](CTarvik2Packet& packet, ProgramMarks& marks) {
        packet.m_responseSkip = 0;
        marks.firstCommand = marks.lastCommand = SpiSetup(packet, *in.settings);
        AddQuadSwitch(packet, in, quad);
        EnterFourByteMode(packet, in);
        if (wide.opcode == 0) packet.m_responseSkip = 1 + SpiAddressByteCount(addressType);
      },
      plan.Count(),
      [=](CTarvik2Packet& packet, uint32_t c, ProgramMarks& marks) {
        const uint32_t address = start + plan.OffsetOf(c);
        SpiTransfer data;
        data.discard = false;
        data.bitsPerWord = BitsPerWord(in);
        data.receiveLength = plan.SizeOf(c);
        int32_t n;
        if (wide.opcode == 0) {
          const SpiCommandHead head =
              MakeSpiCommandHead(addressType, in.instructions->read, address);
          n = packet.SpiTransmit(data, {head.bytes, static_cast<std::size_t>(head.length)});
        } else {
          CommandHead(packet, in, wide.opcode, wide.dummyCycles, address);
          data.width = wide.width;
          n = packet.SpiTransmit(data, {});
        }
        marks.lastCommand = Absolute(packet, n);
      },
      [=](CTarvik2Packet& packet, ProgramMarks&) {
        if (quad) AddQuadSwitch(packet, in, false);
        if (SpiNeedsFourByteMode(addressType)) {
          LeaveFourByteMode(packet, in);
          OneByteCommand(packet, in, in.instructions->wrdi);
        }
        EndProgram(packet, *in.settings);
      });
}

namespace {

// The write of a part programmed by AAI words: set-up, one AAI sequence per kAaiRun bytes,
// and the status read that the host checks (bits BUSY, WEL and AAI all clear).
ProgramSteps SpiAaiWriteSteps(const SpiProgramInputs& in, const uint8_t* source, uint32_t extent,
                              uint32_t start) {
  const ChunkPlan plan = PlanChunks(start, extent, kAaiRun);
  return ChunkedProgram(
      [=](CTarvik2Packet& packet, ProgramMarks& marks) {
        marks.firstCommand = SpiSetup(packet, in);
        AddQuadSwitch(packet, in, false);
      },
      plan.Count(),
      [=](CTarvik2Packet& packet, uint32_t c, ProgramMarks&) {
        AaiChunk(packet, in, start + plan.OffsetOf(c), source + plan.OffsetOf(c), plan.SizeOf(c));
      },
      [=](CTarvik2Packet& packet, ProgramMarks& marks) {
        ReadEndStatus(packet, in, EndCheck::kAaiStatus);
        marks.lastCommand = Absolute(packet, OneByteCommand(packet, in, in.instructions->wrdi));
        EndProgram(packet, *in.settings);
      });
}

}  // namespace

ProgramSteps SpiWriteSteps(const SpiProgramInputs& in, const uint8_t* source, uint32_t extent,
                           uint32_t start) {
  const bool quad = in.settings->SPI_Mode == kSpiQuad;
  const WideCommand wide = WideProgram(in);
  if (in.device->aaiWordProgram && wide.opcode == 0 && !SpiNeedsFourByteMode(in.device->addressType)) {
    return SpiAaiWriteSteps(in, source, extent, start);
  }
  const bool byteProgram = in.device->deviceType == kDeviceFlash && in.device->pageSize == 1;
  const int addressType = in.device->addressType;
  const ChunkPlan plan = PlanChunks(start, extent, static_cast<uint32_t>(in.device->pageSize));
  SpiTransfer wideData;
  wideData.width = wide.width;
  wideData.bitsPerWord = BitsPerWord(in);
  return ChunkedProgram(
      [=](CTarvik2Packet& packet, ProgramMarks& marks) {
        marks.firstCommand = SpiSetup(packet, in);
        AddQuadSwitch(packet, in, quad);
        EnterFourByteMode(packet, in);
        ClearFlagStatus(packet, in);
      },
      plan.Count(),
      [=](CTarvik2Packet& packet, uint32_t c, ProgramMarks&) {
        const uint32_t address = start + plan.OffsetOf(c);
        const std::span<const uint8_t> page{source + plan.OffsetOf(c), plan.SizeOf(c)};
        OneByteCommand(packet, in, in.instructions->wren);
        if (wide.opcode == 0) {
          const SpiCommandHead head =
              MakeSpiCommandHead(addressType, in.instructions->write, address);
          CommandWithDataOut(packet, in, {head.bytes, static_cast<std::size_t>(head.length)},
                             page);
        } else {
          CommandHead(packet, in, wide.opcode, wide.dummyCycles, address);
          packet.SpiTransmit(wideData, page);
        }
        if (byteProgram) WordPoll(packet, in);
        else ProgramPoll(packet, in);
      },
      [=](CTarvik2Packet& packet, ProgramMarks& marks) {
        ReadFlagStatus(packet, in);
        if (quad) AddQuadSwitch(packet, in, false);
        LeaveFourByteMode(packet, in);
        marks.lastCommand = Absolute(packet, OneByteCommand(packet, in, in.instructions->wrdi));
        EndProgram(packet, *in.settings);
      });
}

ProgramSteps SpiChipEraseSteps(const SpiProgramInputs& in, uint8_t chipEraseOpcode) {
  return OneStepProgram([=](CTarvik2Packet& packet, ProgramMarks& marks) {
    packet.m_timeoutMs = EraseWaitMs(*in.settings);
    marks.firstCommand = SpiSetup(packet, in);
    AddQuadSwitch(packet, in, false);
    ClearFlagStatus(packet, in);
    OneByteCommand(packet, in, in.instructions->wren);
    OneByteCommand(packet, in, chipEraseOpcode);
    ErasePoll(packet, in);
    ReadFlagStatus(packet, in);
    marks.lastCommand = Absolute(packet, OneByteCommand(packet, in, in.instructions->wrdi));
    EndProgram(packet, *in.settings);
  });
}

ProgramSteps SpiSectorEraseSteps(const SpiProgramInputs& in, uint8_t eraseOpcode,
                                 const std::vector<uint32_t>& unitStarts) {
  const std::vector<uint32_t>* units = &unitStarts;
  return ChunkedProgram(
      [=](CTarvik2Packet& packet, ProgramMarks& marks) {
        packet.m_timeoutMs = EraseWaitMs(*in.settings);
        marks.firstCommand = SpiSetup(packet, in);
        AddQuadSwitch(packet, in, false);
        EnterFourByteMode(packet, in);
        ClearFlagStatus(packet, in);
      },
      static_cast<uint32_t>(unitStarts.size()),
      [=](CTarvik2Packet& packet, uint32_t unit, ProgramMarks&) {
        OneByteCommand(packet, in, in.instructions->wren);
        const SpiCommandHead head =
            MakeSpiCommandHead(in.device->addressType, eraseOpcode, (*units)[unit]);
        CommandWithDataOut(packet, in, {head.bytes, static_cast<std::size_t>(head.length)});
        ErasePoll(packet, in);
      },
      [=](CTarvik2Packet& packet, ProgramMarks& marks) {
        ReadFlagStatus(packet, in);
        LeaveFourByteMode(packet, in);
        marks.lastCommand = Absolute(packet, OneByteCommand(packet, in, in.instructions->wrdi));
        EndProgram(packet, *in.settings);
      });
}

ProgramSteps SpiReadRegisterSteps(const SpiProgramInputs& in, uint8_t opcode, uint32_t count) {
  return SpiReadAfterCommandSteps(in, {opcode}, count);
}

ProgramSteps SpiReadAfterCommandSteps(const SpiProgramInputs& in, std::vector<uint8_t> command,
                                      uint32_t count) {
  return OneStepProgram([=](CTarvik2Packet& packet, ProgramMarks& marks) {
    marks.firstCommand = SpiSetup(packet, in);
    // The echo of the command comes before the bytes read.
    packet.m_responseSkip = static_cast<uint32_t>(command.size());
    SpiTransfer data;
    data.discard = false;
    data.bitsPerWord = BitsPerWord(in);
    data.receiveLength = count;
    marks.lastCommand = Absolute(packet, packet.SpiTransmit(data, {command.data(), command.size()}));
    EndProgram(packet, *in.settings);
  });
}

ProgramSteps SpiWriteStatusSteps(const SpiProgramInputs& in, uint8_t status1) {
  return OneStepProgram([=](CTarvik2Packet& packet, ProgramMarks& marks) {
    marks.firstCommand = SpiSetup(packet, *in.settings);
    const uint8_t bytes[] = {in.instructions->wrsr, status1};
    StatusWriteEnable(packet, in);
    CommandWithDataOut(packet, in, {bytes, sizeof bytes});
    StatusWritePoll(packet, in);
    marks.lastCommand = Absolute(packet, OneByteCommand(packet, in, in.instructions->wrdi));
    EndProgram(packet, *in.settings);
  });
}

ProgramSteps SpiLeaveFourByteModeSteps(const SpiProgramInputs& in) {
  return OneStepProgram([=](CTarvik2Packet& packet, ProgramMarks& marks) {
    marks.firstCommand = SpiSetup(packet, *in.settings);
    WaitUntilReady(packet, in, kReadyPollTimeout, kReadyPollInterval);
    LeaveFourByteMode(packet, in);
    marks.lastCommand = Absolute(packet, OneByteCommand(packet, in, in.instructions->wrdi));
    EndProgram(packet, *in.settings);
  });
}

ProgramMarks BuildSpiReadProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                 uint32_t extent, uint32_t start) {
  return BuildProgram(packet, SpiReadSteps(in, extent, start));
}

ProgramMarks BuildSpiWriteProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                  const uint8_t* source, uint32_t extent, uint32_t start) {
  return BuildProgram(packet, SpiWriteSteps(in, source, extent, start));
}

ProgramMarks BuildSpiChipEraseProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                      uint8_t chipEraseOpcode) {
  return BuildProgram(packet, SpiChipEraseSteps(in, chipEraseOpcode));
}

ProgramMarks BuildSpiSectorEraseProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                        uint8_t eraseOpcode,
                                        const std::vector<uint32_t>& unitStarts) {
  return BuildProgram(packet, SpiSectorEraseSteps(in, eraseOpcode, unitStarts));
}

ProgramMarks BuildSpiReadRegisterProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                         uint8_t opcode, uint32_t count) {
  return BuildProgram(packet, SpiReadRegisterSteps(in, opcode, count));
}

ProgramMarks BuildSpiWriteStatusProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                        uint8_t status1) {
  return BuildProgram(packet, SpiWriteStatusSteps(in, status1));
}

ProgramMarks BuildSpiLeaveFourByteModeProgram(CTarvik2Packet& packet, const SpiProgramInputs& in) {
  return BuildProgram(packet, SpiLeaveFourByteModeSteps(in));
}

}  // namespace chipwright
