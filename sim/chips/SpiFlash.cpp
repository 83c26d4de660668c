// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "sim/chips/ChipModels.h"

namespace sim {

namespace {
constexpr uint8_t kWip = 0x01;
constexpr uint8_t kWel = 0x02;
constexpr uint8_t kSr1Writable = 0xFC;
constexpr uint8_t kSr1Qe = 0x40;
constexpr uint8_t kSr1TopBottom = 0x20;  // TB on parts whose QE bit is not in status register 1
constexpr uint8_t kSr2Qe = 0x02;
constexpr uint8_t kSr2Writable = 0x43;  // SRP1, QE, CMP; the one-time lock bits stay clear
constexpr uint8_t kConfigQe = 0x80;
constexpr uint32_t kSmallestProtectedUnit = 64 * 1024;
constexpr uint8_t kSr1Srp0 = 0x80;

constexpr uint8_t kOpRead = 0x03;
constexpr uint8_t kOpFastRead = 0x0B;
constexpr uint8_t kOpDualRead = 0x3B;
constexpr uint8_t kOpQuadRead = 0x6B;
constexpr uint8_t kOpProgram = 0x02;
constexpr uint8_t kOpAaiWordProgram = 0xAD;
constexpr uint8_t kSr1Aai = 0x40;  // status register 1 bit 6 on the AAI parts
constexpr uint8_t kOpWren = 0x06;
constexpr uint8_t kOpWrdi = 0x04;
constexpr uint8_t kOpEwsr = 0x50;
constexpr uint8_t kOpRdsr1 = 0x05;
constexpr uint8_t kOpRdsr2 = 0x35;
constexpr uint8_t kOpRdsr3 = 0x15;
constexpr uint8_t kOpWrsr = 0x01;
constexpr uint8_t kOpWrsr2 = 0x31;
constexpr uint8_t kOpReadConfig = 0x3F;
constexpr uint8_t kOpWriteConfig = 0x3E;
constexpr uint8_t kOpJedecId = 0x9F;
constexpr uint8_t kOpRems = 0x90;
constexpr uint8_t kOpRes = 0xAB;
constexpr uint8_t kOpGlobalUnlock = 0x98;
constexpr uint8_t kOpReadBlockProtection = 0x72;
constexpr uint8_t kOpReadSfdp = 0x5A;  // three address bytes in either address mode
constexpr uint8_t kOpQuadProgram4Lines = 0x38;
// Parts above 16 MiB.
constexpr uint8_t kOpRead4 = 0x13;
constexpr uint8_t kOpFastRead4 = 0x0C;
constexpr uint8_t kOpDualRead4 = 0x3C;
constexpr uint8_t kOpQuadRead4 = 0x6C;
constexpr uint8_t kOpProgram4 = 0x12;
constexpr uint8_t kOpQuadProgram4 = 0x34;
constexpr uint8_t kOpQuadProgram4Lines4 = 0x3E;
constexpr uint8_t kOpEnter4Byte = 0xB7;
constexpr uint8_t kOpExit4Byte = 0xE9;
constexpr uint8_t kEarBit7FourByte = 0x80;
// Micron's flag status register: 50h is its clear command on these parts, not EWSR.
constexpr uint8_t kOpReadFlagStatus = 0x70;
constexpr uint8_t kOpClearFlagStatus = 0x50;
constexpr uint8_t kFlagReady = 0x80;
constexpr uint8_t kFlagEraseFailed = 0x20;
constexpr uint8_t kFlagProgramFailed = 0x10;
constexpr uint8_t kFlagProtected = 0x02;
constexpr uint8_t kFlagFourByte = 0x01;

constexpr int kAddressBytes = 3;
constexpr int kAddressBytes4 = 4;
constexpr uint32_t kBankSize = 16u * 1024 * 1024;
constexpr int kReadDummyClocks = 8;

// cells &= bits, eight bytes at a time.
void AndInto(uint8_t* cells, const uint8_t* bits, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, cells + i, 8);
    std::memcpy(&b, bits + i, 8);
    a &= b;
    std::memcpy(cells + i, &a, 8);
  }
  for (; i < n; ++i) cells[i] &= bits[i];
}
}  // namespace

SpiFlash::SpiFlash(const ChipFacts& facts, uint8_t fill) : SpiChip(facts, fill) {
  if (m_facts.pageSize == 0) m_facts.pageSize = 256;
  m_page.assign(m_facts.pageSize, 0xFF);
  m_wrapSize = m_facts.size;
  if (m_facts.blockProtectAtStart) m_sr1 |= AllBlockProtectBits();
  if (m_facts.srpAtStart) m_sr1 |= kSr1Srp0;
  if (m_facts.sfdp == ChipFacts::Sfdp::Built) m_sfdp = BuildSfdpTable(m_facts);
  else if (m_facts.sfdp == ChipFacts::Sfdp::Given) m_sfdp = m_facts.sfdpBytes;
}

uint8_t SpiFlash::AllBlockProtectBits() const {
  return m_facts.quadEnable == QuadEnable::Sr1Bit6 ? 0x3C : 0x1C;
}

bool SpiFlash::QuadEnabled() const {
  switch (m_facts.quadEnable) {
    case QuadEnable::AlwaysOn: return true;
    case QuadEnable::Sr2Bit1:
    case QuadEnable::Sr2Bit1Via31h: return (m_sr2 & kSr2Qe) != 0;
    case QuadEnable::Sr1Bit6: return (m_sr1 & kSr1Qe) != 0;
    case QuadEnable::ConfigBit7: return (m_config & kConfigQe) != 0;
    case QuadEnable::Command: return m_quadFlag;
    case QuadEnable::NotAvailable: return false;
  }
  return false;
}

void SpiFlash::PowerUp(Micros) {
  ForgetVolatileState();
  m_quadFlag = false;
  m_fourByte = m_facts.fourByteAtPowerUp;
  m_ear = 0;
  m_flagFailures = 0;
  if (m_facts.protectedAtPowerUp) m_sr1 |= AllBlockProtectBits();
  if (m_facts.lockedAtPowerUp) m_locked = true;
}

void SpiFlash::PowerDown() {
  // A program or erase cut short by the supply is simply lost; the status registers are
  // non-volatile and keep their values.
  ForgetVolatileState();
}

void SpiFlash::ForgetVolatileState() {
  m_wel = false;
  m_ewsr = false;
  m_aai = false;
  m_busyUntil = 0;
  m_phase = Phase::Opcode;
  m_op = Op::None;
}

bool SpiFlash::Busy(Micros now) const { return m_stuckBusy || now < m_busyUntil; }

SpiFlash::Op SpiFlash::OpWhileBusy(uint8_t opcode) const {
  if (opcode == kOpRdsr1) return Op::ReadStatus1;
  if (opcode == kOpRdsr2) return Op::ReadStatus2;
  if (opcode == kOpReadFlagStatus && m_facts.flagStatusRegister) return Op::ReadFlagStatus;
  return Op::Ignore;
}

bool SpiFlash::StatusWhileBusy(uint8_t opcode, Micros now, uint8_t* value, Micros* end) const {
  if (m_stuckBusy || now >= m_busyUntil) return false;
  switch (OpWhileBusy(opcode)) {
    case Op::ReadStatus1: *value = Status1(now); break;
    case Op::ReadStatus2: *value = m_sr2; break;
    case Op::ReadFlagStatus: *value = FlagStatus(now); break;
    default: return false;
  }
  *end = m_busyUntil;
  return true;
}

int SpiFlash::DieOf(uint32_t address) const {
  return m_facts.dieSize == 0 ? 0 : static_cast<int>(address / m_facts.dieSize);
}

// On a stack of dice this register is answered by the first die (the lowest addresses):
// WIP shows its own program or erase and whatever every die does (a status write), while
// a program or erase in another die leaves WIP at 0 although the part is busy and ignores
// commands. The datasheets of such parts only say that WIP is no reliable sign of the end
// of a program or erase and that the flag status register must be polled; this is the
// simplest behaviour that makes a tool which polls WIP alone lose data, as it can on the
// real part.
uint8_t SpiFlash::Status1(Micros now) const {
  uint8_t s = m_sr1;
  const bool shows = m_stuckBusy || m_facts.dieSize == 0 || m_busyDie <= 0;
  if (Busy(now) && shows) s |= kWip | kWel;
  else if (m_wel) s |= kWel;
  if (m_aai) s |= kSr1Aai;
  return s;
}

Micros SpiFlash::ProgramTime(uint32_t address, Micros typical) const {
  const bool slow = m_slowProgramFrom >= 0 && address >= m_slowProgramFrom;
  return (slow ? m_slowProgram : typical) * m_programStretch;
}

// Bit 7 is 1 when no program or erase runs in any die; the failure bits stay until 50h.
uint8_t SpiFlash::FlagStatus(Micros now) const {
  uint8_t s = m_flagFailures;
  if (!Busy(now)) s |= kFlagReady;
  if (m_fourByte) s |= kFlagFourByte;
  return s;
}

uint8_t SpiFlash::Status3() const {
  return m_fourByte && m_facts.fourByteMode ? static_cast<uint8_t>(m_sr3 | m_facts.fourByteStatusBit)
                                            : m_sr3;
}

// Status registers 1-3 (the 4-byte mode shows in the third), the configuration register
// and the extended address register.
std::vector<uint8_t> SpiFlash::StatusRegisters(Micros now) const {
  return {Status1(now), m_sr2, Status3(), m_config, m_ear};
}

uint32_t SpiFlash::ResolveAddress(uint32_t received) {
  const uint32_t size = m_facts.size;
  if (m_addressNeeded == kAddressBytes4 || size <= kBankSize) {
    m_wrapBase = 0;
    m_wrapSize = size;
    return received & AddressMask();
  }
  const uint32_t banks = size / kBankSize;
  m_wrapBase = (m_ear % banks) * kBankSize;
  m_wrapSize = kBankSize;
  return m_wrapBase + (received & (kBankSize - 1));
}

bool SpiFlash::Protected(uint32_t first, uint32_t length) const {
  if (m_locked) return true;
  const bool sr1HoldsQe = m_facts.quadEnable == QuadEnable::Sr1Bit6;
  const unsigned bp = (m_sr1 >> 2) & (sr1HoldsQe ? 0x0F : 0x07);
  if (bp == 0) return false;
  uint64_t portion = static_cast<uint64_t>(kSmallestProtectedUnit) << (bp - 1);
  if (portion >= m_facts.size) return true;
  const bool bottom = !sr1HoldsQe && (m_sr1 & kSr1TopBottom) != 0;
  uint64_t lo = bottom ? 0 : m_facts.size - portion;
  uint64_t hi = bottom ? portion : m_facts.size;
  uint64_t end = static_cast<uint64_t>(first) + length;
  return first < hi && end > lo;
}

// The block protection register, most significant byte first: one write-lock bit per block,
// and a read-lock and a write-lock bit for each of the eight 8 KiB blocks at the ends (the
// first two bytes). At power-up every write-lock bit is set and every read-lock bit clear;
// 98h clears them all. The register repeats while the clock runs on.
uint8_t SpiFlash::BlockProtectionByte(std::size_t index) const {
  const std::size_t bytes = (m_facts.size / 65536 + 16) / 8;
  if (!m_locked) return 0x00;
  return index % bytes < 2 ? 0x55 : 0xFF;
}

const std::vector<uint8_t>* SpiFlash::IdBytes() const {
  switch (m_op) {
    case Op::ReadId: return &m_facts.jedecId;
    case Op::ReadRems: return &m_facts.remsId;
    case Op::ReadRes: return &m_facts.resId;
    case Op::ReadAtmelId: return &m_facts.atmelId;
    default: return nullptr;
  }
}

void SpiFlash::Select(Micros) {
  m_phase = Phase::Opcode;
  m_op = Op::None;
  m_addressGot = 0;
  m_address = 0;
  m_registerGot = 0;
  m_outIndex = 0;
  m_programmed = 0;
}

// Decoding one opcode: sets the operation the command performs and the phase that follows
// it (address, dummy clocks, data out or in, a register write, or nothing more).
struct SpiFlashDecoder {
  using Op = SpiFlash::Op;
  using Phase = SpiFlash::Phase;

  SpiFlash& f;
  uint8_t opcode;
  bool ewsrBefore;       // EWSR came just before this command
  int modeAddressBytes;  // commands with three address bytes take four in 4-byte mode

  void WithAddressBytes(Op op, int dummyClocks, int dataLines, int addressLines,
                        int addressBytes) const {
    f.m_op = op;
    f.m_phase = Phase::Address;
    f.m_addressNeeded = addressBytes;
    f.m_addressGot = 0;
    f.m_addressLines = addressLines;
    f.m_dummyClocks = dummyClocks;
    f.m_dataLines = dataLines;
  }
  bool WithAddress(Op op, int dummyClocks, int dataLines, int addressLines) const {
    WithAddressBytes(op, dummyClocks, dataLines, addressLines, modeAddressBytes);
    return true;
  }
  bool WithAddress4(Op op, int dummyClocks, int dataLines, int addressLines) const {
    WithAddressBytes(op, dummyClocks, dataLines, addressLines, kAddressBytes4);
    return true;
  }
  // The reads and the page program, as far as the part's facts allow them: the fast, dual
  // and quad reads with their dummy clocks, the 4-byte opcodes with four address bytes in
  // either mode.
  bool ArrayCommand(Op op, int dataLines, bool fourByteOpcode) const {
    if (op == Op::DualRead && !Facts().dualRead) return false;
    if (op == Op::QuadRead && !(Facts().quadRead && f.QuadEnabled())) return false;
    const bool dummy = op == Op::FastRead || op == Op::DualRead || op == Op::QuadRead;
    WithAddressBytes(op, dummy ? kReadDummyClocks : 0, dataLines, 1,
                     fourByteOpcode ? kAddressBytes4 : modeAddressBytes);
    return true;
  }
  bool Output(Op op) const {
    f.m_op = op;
    f.m_phase = Phase::DataOut;
    f.m_outIndex = 0;
    return true;
  }
  bool RegisterIn(Op op) const {
    f.m_op = op;
    f.m_phase = Phase::RegisterIn;
    f.m_registerGot = 0;
    return true;
  }
  bool Done() const {
    f.m_phase = Phase::Done;
    return true;
  }
  bool Ignore() const {
    f.m_op = Op::Ignore;
    return Done();
  }
  const ChipFacts& Facts() const { return f.m_facts; }

  // While a program, erase or status write runs only the status reads are answered.
  void WhileBusy() const {
    f.m_ewsr = ewsrBefore;
    const Op op = f.OpWhileBusy(opcode);
    if (op == Op::Ignore) Ignore();
    else Output(op);
  }

  // In AAI mode the part takes further words, the status read and WRDI, which ends the
  // mode; it ignores everything else.
  void InAaiMode() const {
    if (opcode == kOpAaiWordProgram) {
      f.m_op = Op::AaiProgram;
      f.m_phase = Phase::DataIn;
      f.m_address = f.m_aaiAddress;
      f.m_programmed = 0;
    } else if (opcode == kOpRdsr1) {
      Output(Op::ReadStatus1);
    } else if (opcode == kOpWrdi) {
      f.m_aai = false;
      f.m_wel = false;
      Done();
    } else {
      Ignore();
    }
  }

  bool FlagStatusCommand() const {
    if (!Facts().flagStatusRegister) return false;
    if (opcode == kOpReadFlagStatus) return Output(Op::ReadFlagStatus);
    if (opcode == kOpClearFlagStatus) {
      f.m_flagFailures = 0;
      return Done();
    }
    return false;
  }

  // The commands of fixed opcodes. A handler that returns false leaves the opcode to the
  // commands whose opcodes the part's facts give.
  struct Command {
    uint8_t opcode;
    bool (*take)(const SpiFlashDecoder& d);
  };
  static const Command kCommands[];
  static const Command kFourByteCommands[];  // parts with the 4-byte opcodes only

  static bool TakeFrom(const Command* first, const Command* last, const SpiFlashDecoder& d) {
    for (const Command* c = first; c != last; ++c) {
      if (c->opcode == d.opcode) return c->take(d);
    }
    return false;
  }

  // The commands whose opcodes, or whether the part has them, the part's facts decide.
  bool ByFacts() const {
    const ChipFacts& facts = Facts();
    if (facts.fourByteMode && (opcode == kOpEnter4Byte || opcode == kOpExit4Byte)) {
      if (!facts.fourByteModeNeedsWren || f.m_wel) {
        f.m_fourByte = opcode == kOpEnter4Byte;
        if (!f.m_fourByte && facts.exitSetsEar) f.m_ear = 1;
      }
      return Done();
    }
    if (facts.earWriteOp != 0 && opcode == facts.earWriteOp) return RegisterIn(Op::WriteEar);
    if (facts.earReadOp != 0 && opcode == facts.earReadOp) return Output(Op::ReadEar);
    if (opcode == kOpRdsr3) {
      if (!facts.atmelId.empty()) return Output(Op::ReadAtmelId);
      return Output(Op::ReadStatus3);
    }
    if (opcode == kOpWrsr2 && (facts.accepts31h ||
                               facts.quadEnable == QuadEnable::Sr2Bit1Via31h)) {
      f.m_ewsr = ewsrBefore;
      return RegisterIn(Op::WriteStatus2);
    }
    if (facts.quadEnable == QuadEnable::ConfigBit7) {
      if (opcode == kOpReadConfig) return Output(Op::ReadConfig);
      if (opcode == kOpWriteConfig) return RegisterIn(Op::WriteConfig);
    }
    if (facts.quadEnable == QuadEnable::Command && facts.quadOnOp != 0) {
      if (opcode == facts.quadOnOp) { f.m_quadFlag = true; return Done(); }
      if (opcode == facts.quadOffOp) { f.m_quadFlag = false; return Done(); }
    }
    if (facts.quadProgramOp != 0 && opcode == facts.quadProgramOp) {
      if (!f.QuadEnabled()) return Ignore();
      int addressLines = opcode == kOpQuadProgram4Lines ? 4 : 1;
      return WithAddress(Op::QuadProgram, 0, 4, addressLines);
    }
    if (opcode == kOpGlobalUnlock && facts.lockedAtPowerUp) {
      if (f.m_wel) f.m_locked = false;
      f.m_wel = false;
      return Done();
    }
    for (const EraseCommand& erase : facts.erases) {
      if (erase.opcode != opcode) continue;
      f.m_erase = &erase;
      if (erase.size == 0) {
        f.m_op = Op::Erase;
        f.m_phase = Phase::Done;
        f.m_addressGot = f.m_addressNeeded = 0;
        return true;
      }
      if (erase.fourByteAddress) return WithAddress4(Op::Erase, 0, 1, 1);
      return WithAddress(Op::Erase, 0, 1, 1);
    }
    return false;
  }
};

using D = SpiFlashDecoder;
const D::Command D::kCommands[] = {
    {kOpRead, [](const D& d) { return d.ArrayCommand(Op::Read, 1, false); }},
    {kOpFastRead, [](const D& d) { return d.ArrayCommand(Op::FastRead, 1, false); }},
    {kOpDualRead, [](const D& d) { return d.ArrayCommand(Op::DualRead, 2, false); }},
    {kOpQuadRead, [](const D& d) { return d.ArrayCommand(Op::QuadRead, 4, false); }},
    {kOpProgram, [](const D& d) { return d.ArrayCommand(Op::Program, 1, false); }},
    {kOpAaiWordProgram,
     [](const D& d) { return d.Facts().aaiWordProgram && d.WithAddress(Op::AaiProgram, 0, 1, 1); }},
    {kOpWren, [](const D& d) { d.f.m_wel = true; return d.Done(); }},
    {kOpWrdi, [](const D& d) { d.f.m_wel = false; return d.Done(); }},
    {kOpEwsr, [](const D& d) { d.f.m_ewsr = true; return d.Done(); }},
    {kOpRdsr1, [](const D& d) { return d.Output(Op::ReadStatus1); }},
    {kOpRdsr2,
     [](const D& d) {
       const ChipFacts& facts = d.Facts();
       return (facts.quadEnable == QuadEnable::Sr2Bit1 ||
               facts.quadEnable == QuadEnable::Sr2Bit1Via31h || facts.accepts31h) &&
              d.Output(Op::ReadStatus2);
     }},
    {kOpWrsr, [](const D& d) { d.f.m_ewsr = d.ewsrBefore; return d.RegisterIn(Op::WriteStatus); }},
    {kOpJedecId, [](const D& d) { return !d.Facts().jedecId.empty() && d.Output(Op::ReadId); }},
    {kOpReadBlockProtection,
     [](const D& d) { return d.Facts().lockedAtPowerUp && d.Output(Op::ReadBlockProtection); }},
    {kOpRems,
     [](const D& d) {
       if (d.Facts().remsId.empty()) return false;
       d.WithAddressBytes(Op::ReadRems, 0, 1, 1, kAddressBytes);
       return true;
     }},
    {kOpReadSfdp,
     [](const D& d) {
       if (d.f.m_sfdp.empty()) return false;
       d.WithAddressBytes(Op::ReadSfdp, kReadDummyClocks, 1, 1, kAddressBytes);
       return true;
     }},
    {kOpRes,
     [](const D& d) {
       if (d.Facts().resId.empty()) return false;
       // Three dummy bytes, then the signature.
       d.f.m_op = Op::ReadRes;
       d.f.m_phase = Phase::Dummy;
       d.f.m_dummyClocks = 24;
       d.f.m_dataLines = 1;
       return true;
     }},
};

// 32h/34h and 38h/3Eh: the 4-byte quad page program on one or four address lines, where the
// part's 3-byte quad page program is the matching one.
namespace {
bool QuadProgram4(const D& d, bool fourLines) {
  if (d.Facts().quadProgramOp != (fourLines ? kOpQuadProgram4Lines : 0x32)) return false;
  if (!d.f.QuadEnabled()) return d.Ignore();
  return d.WithAddress4(D::Op::QuadProgram, 0, 4, fourLines ? 4 : 1);
}
}  // namespace

const D::Command D::kFourByteCommands[] = {
    {kOpRead4, [](const D& d) { return d.ArrayCommand(Op::Read, 1, true); }},
    {kOpFastRead4, [](const D& d) { return d.ArrayCommand(Op::FastRead, 1, true); }},
    {kOpDualRead4, [](const D& d) { return d.ArrayCommand(Op::DualRead, 2, true); }},
    {kOpQuadRead4, [](const D& d) { return d.ArrayCommand(Op::QuadRead, 4, true); }},
    {kOpProgram4, [](const D& d) { return d.ArrayCommand(Op::Program, 1, true); }},
    {kOpQuadProgram4, [](const D& d) { return QuadProgram4(d, false); }},
    {kOpQuadProgram4Lines4, [](const D& d) { return QuadProgram4(d, true); }},
};

void SpiFlash::Decode(uint8_t opcode, Micros now) {
  m_opcode = opcode;
  const SpiFlashDecoder d{*this, opcode, m_ewsr, m_fourByte ? kAddressBytes4 : kAddressBytes};
  m_ewsr = false;
  if (Busy(now)) return d.WhileBusy();
  if (m_aai) return d.InAaiMode();
  if (d.FlagStatusCommand()) return;
  if (D::TakeFrom(std::begin(D::kCommands), std::end(D::kCommands), d)) return;
  if (m_facts.fourByteOpcodes &&
      D::TakeFrom(std::begin(D::kFourByteCommands), std::end(D::kFourByteCommands), d)) {
    return;
  }
  if (!d.ByFacts()) d.Ignore();
}

void SpiFlash::ReadArray(int lines, uint8_t* miso, std::size_t n) {
  // The address counter wraps at the end of the part, or of the 16 MiB bank that a 3-byte
  // address reaches on a larger part.
  const uint32_t base = m_wrapBase;
  const uint32_t end = m_wrapBase + m_wrapSize;
  auto advance = [&](std::size_t by) {
    m_address = static_cast<uint32_t>(base + (m_address - base + by) % m_wrapSize);
  };
  if (lines == m_dataLines) {
    std::size_t done = 0;
    while (done < n) {
      std::size_t run = std::min<std::size_t>(n - done, end - m_address);
      if (miso) std::memcpy(miso + done, m_memory.data() + m_address, run);
      done += run;
      advance(run);
    }
    return;
  }
  // The adapter samples a different number of lines than the part drives: what it gets
  // is a mix of the data bits and idle lines, as on real hardware.
  std::size_t chipBytes = (n * m_dataLines + lines - 1) / lines;
  std::vector<uint8_t> driven(chipBytes);
  for (std::size_t i = 0; i < chipBytes; ++i) {
    driven[i] = m_memory[m_address];
    advance(1);
  }
  if (miso) ConvertChipOutput(m_dataLines, lines, driven.data(), driven.size(), miso, n);
}

// One function, long as it is: the phases of a command (opcode, address, dummy clocks, data
// out, data in, register in) hand the same byte index on to each other inside one chip-select
// window, and reading them in order, one case after the other, is how the timing diagram reads.
void SpiFlash::Transfer(int lines, const uint8_t* mosi, uint8_t* miso, std::size_t n,
                        Micros now) {
  std::size_t i = 0;
  while (i < n) {
    const uint8_t in = mosi ? mosi[i] : 0xFF;
    switch (m_phase) {
      case Phase::Opcode:
        if (miso) miso[i] = 0xFF;
        ++i;
        if (lines != 1) {
          // Opcodes travel on one line; anything else is noise to the part.
          m_op = Op::Ignore;
          m_phase = Phase::Done;
          break;
        }
        Decode(in, now);
        break;
      case Phase::Address:
        if (miso) miso[i] = 0xFF;
        ++i;
        if (lines != m_addressLines) {
          m_op = Op::Ignore;
          m_phase = Phase::Done;
          break;
        }
        m_address = (m_address << 8) | in;
        if (++m_addressGot == m_addressNeeded) {
          if (m_op != Op::ReadSfdp) m_address = ResolveAddress(m_address);
          if (m_op == Op::Erase) {
            m_phase = Phase::Done;
          } else if (m_op == Op::AaiProgram) {
            m_programmed = 0;
            m_phase = Phase::DataIn;
          } else if (m_op == Op::Program || m_op == Op::QuadProgram) {
            m_pageBase = m_address - m_address % m_facts.pageSize;
            m_pageOffset = m_address - m_pageBase;
            std::memset(m_page.data(), 0xFF, m_page.size());
            m_programmed = 0;
            m_phase = Phase::DataIn;
          } else if (m_dummyClocks > 0) {
            m_phase = Phase::Dummy;
          } else {
            m_phase = Phase::DataOut;
            m_outIndex = 0;
          }
        }
        break;
      case Phase::Dummy:
        if (miso) miso[i] = 0xFF;
        ++i;
        m_dummyClocks -= 8 / lines;
        if (m_dummyClocks <= 0) {
          m_phase = Phase::DataOut;
          m_outIndex = 0;
        }
        break;
      case Phase::DataOut: {
        if (m_op == Op::Read || m_op == Op::FastRead || m_op == Op::DualRead ||
            m_op == Op::QuadRead) {
          ReadArray(lines, miso ? miso + i : nullptr, n - i);
          i = n;
          break;
        }
        uint8_t value = 0xFF;
        switch (m_op) {
          case Op::ReadStatus1: value = Status1(now); break;
          case Op::ReadStatus2: value = m_sr2; break;
          case Op::ReadConfig: value = m_config; break;
          case Op::ReadStatus3: value = Status3(); break;
          case Op::ReadFlagStatus: value = FlagStatus(now); break;
          case Op::ReadBlockProtection: value = BlockProtectionByte(m_outIndex); break;
          case Op::ReadSfdp: {
            // Past the end of the table the part reads erased.
            const uint64_t at = uint64_t{m_address} + m_outIndex;
            value = at < m_sfdp.size() ? m_sfdp[at] : 0xFF;
            break;
          }
          case Op::ReadEar:
            value = m_facts.earBit7SelectsFourByte && m_fourByte
                        ? static_cast<uint8_t>(m_ear | kEarBit7FourByte)
                        : m_ear;
            break;
          case Op::ReadRems: {
            const auto& id = m_facts.remsId;
            std::size_t index = (m_outIndex + (m_address & 1)) % id.size();
            value = id[index];
            break;
          }
          case Op::ReadRes: {
            const auto& id = m_facts.resId;
            value = id[m_outIndex % id.size()];
            break;
          }
          default: {
            const std::vector<uint8_t>* id = IdBytes();
            if (id && m_outIndex < id->size()) value = (*id)[m_outIndex];
            break;
          }
        }
        ++m_outIndex;
        if (lines != 1) value = 0xFF;
        if (miso) miso[i] = value;
        ++i;
        break;
      }
      case Phase::DataIn: {
        if (lines != m_dataLines || !mosi) {
          if (miso) std::memset(miso + i, 0xFF, n - i);
          if (lines != m_dataLines) m_op = Op::Ignore;
          i = n;
          break;
        }
        std::size_t count = n - i;
        if (miso) std::memset(miso + i, 0xFF, count);
        if (m_op == Op::AaiProgram) {
          // A word is two bytes; the part takes the first two and ignores the rest.
          for (std::size_t k = 0; k < count && m_programmed + k < 2; ++k) {
            m_aaiWord[m_programmed + k] = mosi[i + k];
          }
          m_programmed += count;
          i = n;
          break;
        }
        if (m_facts.byteProgramOnly) {
          // Parts without a page buffer take one byte per program command.
          if (m_programmed == 0) m_page[m_pageOffset] = mosi[i];
          m_programmed += count;
          i = n;
          break;
        }
        const uint32_t page = m_facts.pageSize;
        // Only the last page's worth of bytes matters; earlier ones are overwritten.
        std::size_t skip = count > page ? count - page : 0;
        uint32_t offset = static_cast<uint32_t>((m_pageOffset + m_programmed + skip) % page);
        const uint8_t* src = mosi + i + skip;
        std::size_t left = count - skip;
        while (left > 0) {
          std::size_t run = std::min<std::size_t>(left, page - offset);
          std::memcpy(m_page.data() + offset, src, run);
          src += run;
          left -= run;
          offset = static_cast<uint32_t>((offset + run) % page);
        }
        m_programmed += count;
        i = n;
        break;
      }
      case Phase::RegisterIn:
        if (miso) miso[i] = 0xFF;
        ++i;
        if (lines == 1 && m_registerGot < 3) m_registerBytes[m_registerGot++] = in;
        break;
      case Phase::Done:
        if (miso) std::memset(miso + i, 0xFF, n - i);
        i = n;
        break;
    }
  }
}

// What a command does once chip select rises: programs, erases and register writes take
// effect here, and only if the part accepted them.
void SpiFlash::FinishCommand(Micros now) {
  switch (m_op) {
    case Op::Program:
    case Op::QuadProgram: FinishProgram(now); break;
    case Op::AaiProgram: FinishAaiWord(now); break;
    case Op::Erase: FinishErase(now); break;
    case Op::WriteStatus:
    case Op::WriteStatus2: FinishStatusWrite(now); break;
    case Op::WriteEar: FinishEarWrite(); break;
    case Op::WriteConfig:
      if (m_registerGot == 0 || !m_wel) break;
      m_wel = false;
      m_config = m_registerBytes[0];
      m_busyUntil = now + m_facts.statusWrite;
      m_busyDie = -1;
      break;
    default: break;
  }
}

// A page program (or one byte on the parts without a page buffer): only clears bits.
void SpiFlash::FinishProgram(Micros now) {
  if (!m_wel || m_programmed == 0) return;
  m_wel = false;
  const bool oneByte = m_facts.byteProgramOnly;
  const uint32_t first = oneByte ? m_pageBase + m_pageOffset : m_pageBase;
  const uint32_t length = oneByte ? 1 : m_facts.pageSize;
  if (!Protected(first, length)) {
    AndInto(m_memory.data() + first, m_page.data() + (oneByte ? m_pageOffset : 0), length);
    MarkDirty();
  } else {
    m_flagFailures |= kFlagProgramFailed | kFlagProtected;
  }
  m_busyUntil = now + ProgramTime(first, oneByte ? m_facts.byteProgram : m_facts.pageProgram);
  m_busyDie = DieOf(first);
}

// The range an erase command covers: its sector or block (of the part's layout where the
// blocks are not uniform), or the whole array.
void SpiFlash::EraseRange(uint32_t* first, uint32_t* length) const {
  *first = 0;
  *length = m_facts.size;
  if (m_erase->size == 0) return;
  *length = m_erase->size;
  *first = m_address - m_address % *length;
  if (!m_erase->layout.empty()) {
    uint32_t start = 0;
    for (uint32_t block : m_erase->layout) {
      if (m_address < start + block) {
        *first = start;
        *length = block;
        break;
      }
      start += block;
    }
  }
  if (*first + *length > m_facts.size) *length = m_facts.size - *first;
}

void SpiFlash::FinishErase(Micros now) {
  if (!m_wel || m_addressGot != m_addressNeeded || !m_erase) return;
  m_wel = false;
  uint32_t first, length;
  EraseRange(&first, &length);
  const bool blocked = m_erase->size == 0 ? Protected(0, m_facts.size) &&
                                                (((m_sr1 >> 2) & 0x0F) != 0 || m_locked)
                                          : Protected(first, length);
  if (!blocked) {
    std::memset(m_memory.data() + first, 0xFF, length);
    MarkDirty();
  } else {
    m_flagFailures |= kFlagEraseFailed | kFlagProtected;
  }
  m_busyUntil = now + m_erase->duration;
  m_busyDie = m_erase->size == 0 ? -1 : DieOf(first);
}

// WRSR (status register 1, and 2 after it where the part has one) or 31h (register 2),
// after the enable the part's table asks for, unless SRP0 with WP# low locks them.
void SpiFlash::FinishStatusWrite(Micros now) {
  const bool statusLocked = (m_sr1 & kSr1Srp0) != 0 && m_facts.writeProtectLow;
  const bool allowed =
      !statusLocked && (m_facts.statusWriteEnable == StatusWriteEnable::EwsrOnly ? m_ewsr
                        : m_facts.statusWriteEnable == StatusWriteEnable::WrenOnly ? m_wel
                                                                                   : (m_wel || m_ewsr));
  if (m_registerGot == 0 || !allowed) return;
  m_wel = false;
  m_ewsr = false;
  if (m_op == Op::WriteStatus2) {
    m_sr2 = static_cast<uint8_t>(m_registerBytes[0] & kSr2Writable);
  } else {
    m_sr1 = static_cast<uint8_t>(m_registerBytes[0] & kSr1Writable);
    const bool hasSr2 = m_facts.quadEnable == QuadEnable::Sr2Bit1 ||
                        m_facts.quadEnable == QuadEnable::Sr2Bit1Via31h || m_facts.accepts31h;
    if (m_registerGot >= 2 && hasSr2) {
      m_sr2 = static_cast<uint8_t>(m_registerBytes[1] & kSr2Writable);
    } else if (m_registerGot == 1 && m_facts.oneByteWrsrClearsSr2) {
      m_sr2 = 0;
    }
  }
  m_busyUntil = now + m_facts.statusWrite;
  m_busyDie = -1;
}

void SpiFlash::FinishEarWrite() {
  if (m_registerGot == 0 || !m_wel) return;
  m_wel = false;
  const uint8_t value = m_registerBytes[0];
  const uint32_t banks = std::max<uint32_t>(1, m_facts.size / kBankSize);
  if (m_facts.earBit7SelectsFourByte) m_fourByte = (value & kEarBit7FourByte) != 0;
  m_ear = static_cast<uint8_t>((value & ~kEarBit7FourByte) % banks);
}

void SpiFlash::FinishAaiWord(Micros now) {
  // A word needs both its bytes, and the first word of a sequence its address and WEL.
  if (m_programmed < 2) return;
  if (!m_aai) {
    if (!m_wel || m_addressGot != m_addressNeeded) return;
    m_aai = true;
    m_aaiAddress = m_address & ~1u;
  }
  const uint32_t address = m_aaiAddress;
  if (!Protected(address, 2)) {
    m_memory[address] &= m_aaiWord[0];
    m_memory[address + 1] &= m_aaiWord[1];
    MarkDirty();
  }
  m_busyUntil = now + ProgramTime(address, m_facts.byteProgram);
  m_busyDie = DieOf(address);
  m_aaiAddress = address + 2;
  if (m_aaiAddress >= m_facts.size) {
    // The sequence ends at the top of the array.
    m_aai = false;
    m_wel = false;
  }
}

void SpiFlash::Deselect(Micros now) {
  FinishCommand(now);
  m_phase = Phase::Opcode;
  m_op = Op::None;
}

}  // namespace sim
