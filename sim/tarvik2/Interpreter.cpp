// SPDX-License-Identifier: MIT
#include "sim/tarvik2/Interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"
#include "sim/tarvik2/BusTiming.h"

namespace sim {

namespace w = wire;
using platform::LoadBe16;
using platform::LoadBe32;
using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreBe16;
using platform::StoreBe32;

namespace {

// The program stops early but in order: its responses so far and the ending report go out.
struct ProgramFailed {};

constexpr uint8_t kI2cBusError = 133;
constexpr double kRealisticPaceMicros = 1000;
constexpr uint32_t kSixteenBits = 0xFFFF;

double VoltsOfCode(uint8_t code) {
  switch (code) {
    case 1: return 1.8;
    case 2: return 2.5;
    case 3: return 3.3;
    case 4: return 5.0;
    default: return 0.0;
  }
}

// Both byte orders of a 32-bit wait field occur in host software; a value that is only
// plausible most-significant byte first is read that way.
uint32_t WaitField32(const uint8_t* p, bool* bigEndian) {
  uint32_t little = LoadLe32(p);
  uint32_t big = LoadBe32(p);
  *bigEndian = little > kSixteenBits && big <= kSixteenBits;
  return *bigEndian ? big : little;
}

// Register address bytes an I2C read sends before its data, at most 4.
uint8_t I2cAddressCount(const uint8_t* command) {
  return std::min<uint8_t>((command[w::i2c_transfer::kControl] >> w::i2c_transfer::kAddressCountShift) &
                               w::i2c_transfer::kAddressCountMask,
                           4);
}

}  // namespace

Interpreter::Interpreter(Adapter& adapter, uint8_t mode) : a(adapter), m_mode(mode) {
  m_chip = a.m_chip.get();
  m_spi = m_chip && m_chip->Bus() == BusKind::Spi ? static_cast<SpiChip*>(m_chip) : nullptr;
  m_i2c = m_chip && m_chip->Bus() == BusKind::I2c ? static_cast<I2cChip*>(m_chip) : nullptr;
  m_out.resize(w::kResponseBlockSize);
  m_used = w::response_block::kHeaderSize;
  m_scratch.resize(4096);
  m_sleptUntil = Adapter::SteadyClock::now();
}

// ---------------------------------------------------------------------------------------
// Code stream

bool Interpreter::CodeAvailableAtBoundary() {
  if (m_haveBlock && m_pos < m_block.payload.size()) return true;
  std::lock_guard<std::mutex> lock(a.m_mutex);
  return !a.m_code.empty();
}

void Interpreter::FetchBlock(bool midCommand) {
  std::vector<Adapter::Completion> done;
  std::unique_lock<std::mutex> lock(a.m_mutex);
  if (m_haveBlock) {
    m_haveBlock = false;
    a.m_interpreterHoldsBlock = false;
    a.GiveBufferLocked(std::move(m_block.payload));
    m_block.payload = {};
    // A block of room is free again: the program asks for more while it still wants code.
    if (m_mode == 1 || midCommand) a.RaiseReportLocked(w::report::kWantsCode, 0, lock);
    a.ServiceLocked(&done);
  }
  while (a.m_code.empty()) {
    if (a.m_pendingErrorWord != 0) {
      lock.unlock();
      a.Deliver(&done);
      throw ProgramFailed{};
    }
    if (!done.empty()) {
      lock.unlock();
      a.Deliver(&done);
      lock.lock();
      continue;
    }
    a.m_starved = true;
    if (!WaitForHostLocked(lock)) {
      a.m_starved = false;
      throw ProgramStopped{};
    }
  }
  a.m_starved = false;
  m_block = std::move(a.m_code.front());
  a.m_code.pop_front();
  a.m_interpreterHoldsBlock = true;
  m_haveBlock = true;
  m_pos = 0;
  // Its commands run once the bulk OUT that brought it is through the link.
  if (a.m_config.realistic) OweUntil(m_block.through);
  // Taking a block out of the queue makes room for a waiting one.
  a.ServiceLocked(&done);
  lock.unlock();
  a.Deliver(&done);
}

void Interpreter::ReadCode(uint8_t* out, std::size_t n) {
  if (m_haveBlock && m_pos + n <= m_block.payload.size()) {
    std::memcpy(out, m_block.payload.data() + m_pos, n);
    m_pos += n;
    return;
  }
  while (n > 0) {
    if (!m_haveBlock || m_pos >= m_block.payload.size()) FetchBlock(true);
    std::size_t k = std::min(n, m_block.payload.size() - m_pos);
    std::memcpy(out, m_block.payload.data() + m_pos, k);
    m_pos += k;
    out += k;
    n -= k;
  }
}

std::size_t Interpreter::NextData(const uint8_t** data) {
  if (m_dataLeft == 0) return 0;
  if (!m_haveBlock || m_pos >= m_block.payload.size()) FetchBlock(true);
  std::size_t k = std::min<std::size_t>(m_dataLeft, m_block.payload.size() - m_pos);
  *data = m_block.payload.data() + m_pos;
  m_pos += k;
  m_dataLeft -= static_cast<uint32_t>(k);
  return k;
}

void Interpreter::SkipRestOfCommand() {
  const uint8_t* p;
  while (m_dataLeft > 0) NextData(&p);
  if (m_padLeft > 0) {
    uint8_t pad[4];
    ReadCode(pad, m_padLeft);
    m_padLeft = 0;
  }
}

// ---------------------------------------------------------------------------------------
// Responses

void Interpreter::Put(const uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    if (m_used == w::kResponseBlockSize) Seal(0);
    std::size_t k = std::min(n, w::kResponseBlockSize - m_used);
    std::memcpy(m_out.data() + m_used, bytes, k);
    m_used += k;
    bytes += k;
    n -= k;
  }
}

void Interpreter::PutHead(const uint8_t* bytes, std::size_t n) {
  if (m_used == w::kResponseBlockSize) Seal(0);
  if (m_firstHead == 0) m_firstHead = m_used;
  Put(bytes, n);
}

void Interpreter::PutZeros(std::size_t n) {
  static const uint8_t zeros[4] = {};
  Put(zeros, n);
}

uint8_t* Interpreter::Room(std::size_t* n) {
  if (m_used == w::kResponseBlockSize) Seal(0);
  *n = w::kResponseBlockSize - m_used;
  return m_out.data() + m_used;
}

void Interpreter::PutTrailer(uint8_t opcode, uint8_t status) {
  uint8_t trailer[w::response::kTrailerSize] = {};
  trailer[w::response::kTrailerOpcode] = opcode;
  trailer[w::response::kTrailerStatus] = status;
  Put(trailer, sizeof trailer);
}

void Interpreter::Seal(uint8_t extraEvents) {
  const bool ending = (extraEvents & w::report::kProgramEnded) != 0;
  const bool hasData = m_used > w::response_block::kHeaderSize;
  if (!hasData && !ending) return;
  if (a.m_config.realistic) {
    std::unique_lock<std::mutex> lock(a.m_mutex);
    if (hasData) ChargeResponseBlockUsbLocked(m_used);
    // The report that ends the program goes out once the link has carried its last block.
    if (ending) {
      OweUntil(a.m_usbFreeAt);
      lock.unlock();
      const auto debt = static_cast<Micros>(m_debtMicros);
      m_debtMicros = 0;
      SleepMicros(debt);
    }
  }
  std::vector<Adapter::Completion> done;
  std::unique_lock<std::mutex> lock(a.m_mutex);
  uint16_t errorWord = 0;
  if (ending) {
    errorWord = static_cast<uint16_t>(m_errorWord | a.m_pendingErrorWord.exchange(0) |
                                      a.m_faults.errorWord);
    a.m_faults.errorWord = 0;
  }
  uint8_t events = extraEvents;
  if (ending) {
    events |= a.m_faults.endBits;
    a.m_faults.endBits = 0;
    if (a.m_faults.runAgain) events |= w::report::kRunAgain;
  }
  std::vector<uint8_t> flood;
  if (hasData) {
    // A full buffer is left to drain to its resume level, so that the firmware wakes once
    // for several blocks the host reads rather than once for each.
    if (a.m_ready.size() >= a.m_config.responseBlocks) {
      while (a.m_ready.size() > a.ResponseResumeLevel()) {
        a.m_firmwareWaitsForRoom = true;
        if (!WaitForHostLocked(lock)) throw ProgramStopped{};
      }
      a.m_firmwareWaitsForRoom = false;
    }
    w::EncodeResponseBlockHeader(m_out.data(), m_used - w::response_block::kHeaderSize);
    Adapter::ResponseBlock block;
    m_out.resize(m_used);
    block.bytes.swap(m_out);
    m_out = a.TakeBufferLocked();
    m_out.resize(w::kResponseBlockSize);
    a.m_stats.responseBlocksMade++;
    const int64_t n = ++a.m_responsesSinceFault;
    const FaultSettings& f = a.m_faults;
    bool lost = f.loseBlock > 0 && n == f.loseBlock;
    if (f.staleBlock > 0 && n == f.staleBlock && !a.m_lastMade.empty()) {
      block.bytes = a.m_lastMade;
    } else if (f.staleBlock > 0 && n + 1 == f.staleBlock) {
      a.m_lastMade = block.bytes;
    }
    if (f.badMarkBlock > 0 && n == f.badMarkBlock) block.bytes[w::response_block::kMark] = 0x00;
    // The first response that starts in the block; a block that only continues a response
    // of the previous one has none.
    if (f.badOpcodeBlock > 0 && n == f.badOpcodeBlock && m_firstHead != 0 &&
        block.bytes.size() > m_firstHead + w::response::kOpcode) {
      block.bytes[m_firstHead + w::response::kOpcode] = 0xFF;
    }
    if (ending && f.floodResponses) flood = block.bytes;
    if (!lost) {
      a.m_readyBytes += block.bytes.size();
      a.m_ready.push_back(std::move(block));
      events |= w::report::kResponseReady;
    } else {
      a.GiveBufferLocked(std::move(block.bytes));
    }
  }
  if (!flood.empty()) FloodLocked(flood, lock);
  if (ending) a.EndProgramLocked(m_mode);
  if (events != 0) a.RaiseReportLocked(events, errorWord, lock);
  a.ServiceLocked(&done);
  lock.unlock();
  a.Deliver(&done);
  m_used = w::response_block::kHeaderSize;
  m_firstHead = 0;
}

// A broken adapter that never ends its program: copy after copy of its last response block,
// each announced, as fast as the host takes them, until the host resets the program.
void Interpreter::FloodLocked(const std::vector<uint8_t>& block,
                              std::unique_lock<std::mutex>& lock) {
  std::vector<Adapter::Completion> done;
  for (;;) {
    while (a.m_ready.size() >= a.m_config.responseBlocks) {
      a.m_firmwareWaitsForRoom = true;
      if (!WaitForHostLocked(lock)) throw ProgramStopped{};
    }
    a.m_firmwareWaitsForRoom = false;
    Adapter::ResponseBlock copy;
    copy.bytes = block;
    a.m_readyBytes += copy.bytes.size();
    a.m_ready.push_back(std::move(copy));
    a.RaiseReportLocked(w::report::kResponseReady, 0, lock);
    a.ServiceLocked(&done);
    lock.unlock();
    a.Deliver(&done);
    done.clear();
    lock.lock();
  }
}

void Interpreter::RespondFixed(const uint8_t* command, uint8_t status, uint8_t* response) {
  uint8_t empty[w::fixed_response::kMaxSize] = {};
  if (!response) response = empty;
  std::size_t length = w::FixedResponseLength(command[w::command::kOpcode]);
  if (length == 0 || length > w::fixed_response::kMaxSize) length = 8;
  response[w::response::kNumber] = command[w::command::kNumber];
  response[w::response::kNumber + 1] = command[w::command::kNumber + 1];
  response[w::response::kOpcode] = command[w::command::kOpcode];
  response[w::response::kStatus] = status;
  PutHead(response, length);
}

// ---------------------------------------------------------------------------------------
// Time

void Interpreter::Spend(double micros) {
  if (micros <= 0) return;
  if (a.m_config.realistic) {
    m_debtMicros += micros;
    return;
  }
  m_virtualFraction += micros;
  if (m_virtualFraction >= 1.0) {
    auto whole = static_cast<int64_t>(m_virtualFraction);
    m_virtualFraction -= static_cast<double>(whole);
    AdvanceVirtualClock(whole);
  }
}

// The firmware is the only writer of the virtual clock (see the count in Run).
void Interpreter::AdvanceVirtualClock(Micros micros) {
  a.m_virtualNow.store(a.m_virtualNow.load(std::memory_order_relaxed) + micros,
                       std::memory_order_relaxed);
}

void Interpreter::Pace() {
  if (a.m_config.realistic && m_debtMicros >= kRealisticPaceMicros) {
    // The fraction of a microsecond stays owed: dropped at every pace, it would make the
    // line run slow by up to a microsecond a millisecond, and a chip counting its busy time
    // on the line would see the next command come early.
    auto debt = static_cast<Micros>(m_debtMicros);
    m_debtMicros -= static_cast<double>(debt);
    SleepMicros(debt);
  }
}

void Interpreter::SleepMicros(Micros micros) {
  if (micros <= 0) return;
  if (!a.m_config.realistic) {
    AdvanceVirtualClock(micros);
    return;
  }
  // Sleeps follow one time line: each ends at the previous one's end plus its length, so the
  // time a wake-up comes late, however loaded the machine, is made up by the sleeps after
  // it instead of adding up over thousands of them. Only a wait for the host moves the line
  // (WaitForHostLocked): the bus was idle meanwhile.
  m_sleptUntil += a.RealDuration(static_cast<double>(micros));
  const auto until = m_sleptUntil;
  std::unique_lock<std::mutex> lock(a.m_mutex);
  while (Adapter::SteadyClock::now() < until) {
    if (!a.WaitFirmwareLocked(lock, until)) throw ProgramStopped{};
  }
}

bool Interpreter::WaitForHostLocked(std::unique_lock<std::mutex>& lock) {
  // What the program owes the line was spent before the wait, not after it.
  m_sleptUntil += a.RealDuration(m_debtMicros);
  m_debtMicros = 0;
  const bool ok = a.WaitFirmwareLocked(lock, Adapter::SteadyClock::time_point::max());
  m_sleptUntil = std::max(m_sleptUntil, Adapter::SteadyClock::now());
  return ok;
}

// With realistic timing the chip counts its busy times on the firmware's time line rather
// than on the wall clock, so that the polls that wait for a part and the part itself agree
// even while the firmware makes up a wake-up that came late.
Micros Interpreter::ChipNow() const {
  if (!a.m_config.realistic) return a.Now();
  return static_cast<Micros>(PreciseChipMicros());
}

double Interpreter::PreciseChipMicros() const {
  if (!a.m_config.realistic) return static_cast<double>(a.Now()) + m_virtualFraction;
  const double scale = a.m_config.timeScale > 0 ? a.m_config.timeScale : 1.0;
  return std::chrono::duration<double, std::micro>(LinePosition() - a.m_realBase).count() / scale;
}

Adapter::SteadyClock::time_point Interpreter::LinePosition() const {
  return m_sleptUntil + a.RealDuration(m_debtMicros);
}

void Interpreter::OweUntil(Adapter::SteadyClock::time_point t) {
  const auto position = LinePosition();
  if (t <= position) return;
  const double scale = a.m_config.timeScale > 0 ? a.m_config.timeScale : 1.0;
  m_debtMicros += std::chrono::duration<double, std::micro>(t - position).count() / scale;
}

void Interpreter::ChargeResponseBlockUsbLocked(std::size_t bytes) {
  // A block keeps its place in the response buffer until it is through the link, so with the
  // buffer full of blocks still crossing, the program waits for the oldest.
  if (m_responsesOnLink.size() >= a.m_config.responseBlocks) {
    OweUntil(m_responsesOnLink.front());
    m_responsesOnLink.pop_front();
  }
  m_responsesOnLink.push_back(a.CarryOverUsbLocked(LinePosition(), bytes));
}

void Interpreter::CheckStopped() {
  if (a.m_abort.load(std::memory_order_relaxed)) throw ProgramStopped{};
}

// ---------------------------------------------------------------------------------------
// Program

void Interpreter::Run() {
  try {
    for (;;) {
      if (m_mode == 0 && !CodeAvailableAtBoundary()) return;
      CheckStopped();
      uint8_t command[w::command::kMaxFixedSize] = {};
      ReadCode(command, w::command::kHeadSize);
      const uint8_t opcode = command[w::command::kOpcode];
      const w::CommandShape shape = w::ShapeOf(opcode);
      m_number = LoadBe16(command + w::command::kNumber);
      a.m_commandNumber.store(m_number, std::memory_order_relaxed);
      // The firmware is the only writer of the count: a store, not a locked read-modify-write,
      // which would cost more than the rest of a short command.
      const uint64_t count = a.m_commandCount.load(std::memory_order_relaxed) + 1;
      a.m_commandCount.store(count, std::memory_order_relaxed);
      const int64_t unplugAt = a.m_unplugAtCommand.load(std::memory_order_relaxed);
      if (unplugAt > 0 && count >= static_cast<uint64_t>(unplugAt)) {
        std::vector<Adapter::Completion> done;
        std::lock_guard<std::mutex> lock(a.m_mutex);
        a.UnplugLocked(&done);
        a.HandOverLocked(&done);
        throw ProgramStopped{};
      }
      if (a.m_pendingErrorWord.load(std::memory_order_relaxed) != 0) throw ProgramFailed{};
      if (!shape.known) {
        // The length of an unknown command cannot be told, so nothing after it can be read.
        RespondFixed(command, w::ST_PARAMETER);
        m_errorWord |= w::EW_PACKET_SIZE;
        return;
      }
      ReadCode(command + w::command::kHeadSize, shape.fixedLength - w::command::kHeadSize);
      m_dataLeft = 0;
      if (shape.dataLengthField != 0) {
        m_dataLeft = shape.dataLengthWidth == 2 ? LoadBe16(command + shape.dataLengthField)
                                                : LoadBe32(command + shape.dataLengthField);
      }
      m_padLeft = static_cast<uint32_t>(w::PaddedLength(m_dataLeft) - m_dataLeft);
      const bool end = Execute(command);
      SkipRestOfCommand();
      Pace();
      if (end) return;
    }
  } catch (const ProgramFailed&) {
    return;
  }
}

void Interpreter::Finish() {
  if (m_haveBlock) {
    // The program is over: its last block's slot is free before the ending report goes out.
    std::vector<Adapter::Completion> done;
    {
      std::lock_guard<std::mutex> lock(a.m_mutex);
      m_haveBlock = false;
      a.m_interpreterHoldsBlock = false;
      a.GiveBufferLocked(std::move(m_block.payload));
      m_block.payload = {};
      a.ServiceLocked(&done);
    }
    a.Deliver(&done);
  }
  if (m_debtMicros > 0) {
    auto debt = static_cast<Micros>(m_debtMicros);
    m_debtMicros = 0;
    SleepMicros(debt);
  }
  Seal(w::report::kProgramEnded);
}

// ---------------------------------------------------------------------------------------
// Bus helpers

bool Interpreter::TargetPowered() {
  // The supply changes only by this interpreter's own commands and by faults switched from
  // outside, which bump a generation number.
  const uint32_t generation = a.m_faultGeneration.load(std::memory_order_acquire);
  if (!m_poweredKnown || generation != m_faultGenerationSeen) {
    double volts;
    if (a.m_config.externalSupply) {
      volts = a.m_config.externalVolts;
    } else {
      std::lock_guard<std::mutex> lock(a.m_mutex);
      volts = a.m_supplyOn && !a.m_faults.noSupply ? VoltsOfCode(a.m_voltageCode) : 0.0;
    }
    m_powered = volts > 0 && (!m_chip || m_chip->VoltageInRange(volts));
    m_poweredKnown = true;
    m_faultGenerationSeen = generation;
  }
  return m_powered;
}

uint8_t Interpreter::SpiGate() {
  if (a.m_interface != 0) return w::ST_NOT_IN_MODE;
  if (!TargetPowered()) return w::ST_SPI_NO_SUPPLY;
  return 0;
}

uint8_t Interpreter::I2cGate() {
  if (a.m_interface != 1) return w::ST_NOT_IN_MODE;
  if (!TargetPowered()) return w::ST_I2C_NO_SUPPLY;
  if (!a.m_config.boardPullups && !a.m_pullups) return kI2cBusError;
  return 0;
}

void Interpreter::SpiDeselectIfSelected() {
  if (!a.m_spiSelected) return;
  if (m_spi) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    m_spi->Deselect(ChipNow());
  }
  a.m_spiSelected = false;
}

double Interpreter::I2cByteMicros() const {
  return 9.0e6 / static_cast<double>(std::max<uint32_t>(a.m_i2cHz, 1000));
}

double Interpreter::SpiByteMicros(int lines) {
  if (a.m_spiHz != m_spiHzSeen) {
    m_spiHzSeen = a.m_spiHz;
    // Bus time at the clock the adapter really runs, as its clock answer reports it.
    m_spiByteMicros = bus_timing::SpiTransferMicros(1, 1, a.m_spiHz);
  }
  return m_spiByteMicros / lines;
}

// ---------------------------------------------------------------------------------------
// Commands: one handler per opcode

const Interpreter::HandlerTable& Interpreter::Handlers() {
  static constexpr HandlerTable table = [] {
    HandlerTable t{};
    // Commands without an effect on this adapter's bus get a well-formed, successful answer.
    t.fill(&Interpreter::AnswerWithoutEffect);
    t[w::OP_SPI_TRANSMIT] = &Interpreter::OnSpiTransmit;
    t[w::OP_SPI_TRANSFER] = &Interpreter::OnSpiTransfer;
    t[w::OP_WAIT_READSTATUS] = &Interpreter::WaitReadStatus;
    t[w::OP_I2C_READ] = &Interpreter::OnI2cRead;
    t[w::OP_I2C_READ_MASTER_DATA] = &Interpreter::OnI2cReadMasterData;
    t[w::OP_I2C_WRITE] = &Interpreter::OnI2cWrite;
    t[w::OP_I2C_WRITE_MASTER_DATA] = &Interpreter::OnI2cWriteMasterData;
    t[w::OP_I2C_SEND] = &Interpreter::OnI2cSend;
    t[w::OP_I2C_ACKNOWLEDGE] = &Interpreter::OnI2cAcknowledge;
    t[w::OP_I2C_MASTER_ACKNOWLEDGE] = &Interpreter::OnI2cMasterAcknowledge;
    t[w::OP_I2C_BUS_RESET] = &Interpreter::OnI2cBusReset;
    t[w::OP_I2C_PULLUP] = &Interpreter::OnI2cPullup;
    t[w::OP_I2C_SET_FREQ] = &Interpreter::OnI2cSetFrequency;
    t[w::OP_SPI_SET_FREQ] = &Interpreter::OnSpiSetFrequency;
    t[w::OP_SPI_GET_FREQ] = &Interpreter::OnSpiGetFrequency;
    t[w::OP_GET_FREQ_EX] = &Interpreter::OnGetFrequencyEx;
    t[w::OP_POWER_CONTROL] = &Interpreter::PowerControl;
    t[w::OP_MODE_CHANGE] = &Interpreter::OnModeChange;
    t[w::OP_SET_INTERVAL] = &Interpreter::OnSetInterval;
    t[w::OP_WAIT_PROCESS] = &Interpreter::OnWaitForEvent;
    t[w::OP_WAIT_INTERRUPT] = &Interpreter::OnWaitForEvent;
    t[w::OP_RESET] = &Interpreter::OnReset;
    t[w::OP_GET_FW_VERSION] = &Interpreter::OnGetFirmwareVersion;
    t[w::OP_LED_CONTROL] = &Interpreter::OnLedControl;
    t[w::OP_GET_HW_INFO] = &Interpreter::OnGetHardwareInfo;
    t[w::OP_DIO_SET_MODE] = &Interpreter::OnDioSetMode;
    t[w::OP_DIO_GET_MODE] = &Interpreter::OnDioGetMode;
    t[w::OP_DIO_SET] = &Interpreter::OnDioSet;
    t[w::OP_DIO_GET] = &Interpreter::OnDioGet;
    t[w::OP_DIO_SET_CHATTERING] = &Interpreter::OnDioSetChattering;
    t[w::OP_DIO_GET_CHATTERING] = &Interpreter::OnDioGetChattering;
    t[w::OP_SET_REG] = &Interpreter::OnSetRegister;
    t[w::OP_GET_REG] = &Interpreter::OnGetRegister;
    t[w::OP_I2C_WRITE_MASTER_CONFIG] = &Interpreter::OnI2cWriteMasterConfig;
    t[w::OP_I2C_READ_MASTER_CONFIG] = &Interpreter::OnI2cReadMasterConfig;
    t[w::OP_SPI_SET_SLAVE_SELECT] = &Interpreter::OnSpiSetSlaveSelect;
    t[w::OP_SPI_GET_SLAVE_SELECT] = &Interpreter::OnSpiGetSlaveSelect;
    t[w::OP_I2C_READ_SLAVE_DATA] = &Interpreter::ReadSlaveData;
    t[w::OP_SPI_READ_SLAVE_DATA] = &Interpreter::ReadSlaveData;
    t[w::OP_I2C_WRITE_SLAVE_DATA] = &Interpreter::WriteSlaveData;
    t[w::OP_SPI_WRITE_SLAVE_DATA] = &Interpreter::WriteSlaveData;
    // OP_CMD_END answers like a command without effect; Execute ends the program after it.
    return t;
  }();
  return table;
}

bool Interpreter::Execute(const uint8_t* command) {
  const uint8_t opcode = command[w::command::kOpcode];
  (this->*Handlers()[opcode])(command);
  return opcode == w::OP_CMD_END;
}

void Interpreter::AnswerWithoutEffect(const uint8_t* command) { RespondFixed(command, 0); }

// ---- SPI and I2C transfers ----

void Interpreter::OnSpiTransmit(const uint8_t* command) { SpiTransmit(command, false); }

void Interpreter::OnSpiTransfer(const uint8_t* command) { SpiTransmit(command, true); }

void Interpreter::OnI2cRead(const uint8_t* command) {
  I2cRead(command, command[w::i2c_transfer::kSlaveAddress] & 0x7F, I2cAddressCount(command),
          command + w::i2c_transfer::kRegisterAddress,
          LoadBe32(command + w::i2c_transfer::kReadLength));
}

void Interpreter::OnI2cReadMasterData(const uint8_t* command) {
  I2cRead(command, a.m_i2cMasterAddress, I2cAddressCount(command),
          command + w::i2c_transfer::kRegisterAddress,
          LoadBe32(command + w::master_data::kReadLength));
}

void Interpreter::OnI2cWrite(const uint8_t* command) {
  I2cWrite(command, command[w::i2c_transfer::kSlaveAddress] & 0x7F, false);
}

void Interpreter::OnI2cWriteMasterData(const uint8_t* command) {
  I2cWrite(command, a.m_i2cMasterAddress, false);
}

void Interpreter::OnI2cSend(const uint8_t* command) {
  if (!(command[w::field::kFirst] & w::i2c_send_flags::kRawBytes)) {
    I2cWrite(command, 0, true);
    return;
  }
  // A master code: sent at the slow clock and, by design, acknowledged by nobody.
  uint8_t status = I2cGate();
  uint32_t total = m_dataLeft;
  const uint8_t* p;
  while (NextData(&p) > 0) {
  }
  if (!status) Spend((total + 1) * I2cByteMicros());
  RespondFixed(command, status);
}

void Interpreter::OnI2cAcknowledge(const uint8_t* command) {
  bool big = false;
  uint32_t limit = WaitField32(command + w::i2c_acknowledge::kLimit, &big);
  I2cAcknowledge(command, command[w::i2c_acknowledge::kSlaveAddress] & 0x7F, limit);
}

void Interpreter::OnI2cMasterAcknowledge(const uint8_t* command) {
  bool big = false;
  uint32_t limit = WaitField32(command + w::i2c_acknowledge::kLimit, &big);
  I2cAcknowledge(command, a.m_i2cMasterAddress, limit);
}

void Interpreter::OnI2cBusReset(const uint8_t* command) {
  uint8_t status = I2cGate();
  if (!status && m_i2c) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    m_i2c->Stop(ChipNow());
  }
  RespondFixed(command, status);
}

// ---- Bus settings ----

void Interpreter::OnI2cPullup(const uint8_t* command) {
  const uint8_t parameter = command[w::command::kParameter];
  Locked([&] { a.m_pullups = (parameter & 1) != 0; });
  RespondFixed(command, 0);
}

void Interpreter::OnI2cSetFrequency(const uint8_t* command) {
  uint32_t hz = LoadBe32(command + w::frequency_field::kHertz);
  if (hz == 0) {
    RespondFixed(command, w::ST_PARAMETER);
    return;
  }
  Locked([&] { a.m_i2cHz = hz; });
  RespondFixed(command, 0);
}

void Interpreter::OnSpiSetFrequency(const uint8_t* command) {
  uint32_t hz = LoadBe32(command + w::frequency_field::kHertz);
  if (hz == 0) {
    RespondFixed(command, w::ST_SPI_PARAMETER);
    return;
  }
  Locked([&] {
    a.m_spiHz = hz;
    a.m_spiOptions = command[w::frequency_field::kSpiOptions];
  });
  RespondFixed(command, 0);
}

void Interpreter::OnSpiGetFrequency(const uint8_t* command) {
  uint8_t response[w::fixed_response::kMaxSize] = {};
  StoreBe32(response + w::fixed_response::kSpiHertz, a.m_spiHz);
  response[w::fixed_response::kSpiOptions] = a.m_spiOptions;
  RespondFixed(command, 0, response);
}

void Interpreter::OnGetFrequencyEx(const uint8_t* command) {
  const uint8_t parameter = command[w::command::kParameter];
  uint32_t requested = parameter == 1 ? a.m_i2cHz : a.m_spiHz;
  uint32_t actual = requested;
  if (parameter != 1) actual = bus_timing::SpiActualHz(requested);
  uint8_t response[w::fixed_response::kMaxSize] = {};
  StoreBe32(response + w::fixed_response::kFreqRequested, requested);
  StoreBe32(response + w::fixed_response::kFreqActual, actual);
  RespondFixed(command, 0, response);
}

void Interpreter::OnModeChange(const uint8_t* command) {
  SpiDeselectIfSelected();
  Locked([&] { a.m_interface = command[w::command::kParameter] & 1; });
  RespondFixed(command, 0);
}

void Interpreter::OnSpiSetSlaveSelect(const uint8_t* command) {
  a.m_spiSlaveSelect = command[w::field::kFirst];
  RespondFixed(command, 0);
}

void Interpreter::OnSpiGetSlaveSelect(const uint8_t* command) {
  uint8_t response[w::fixed_response::kMaxSize] = {};
  response[w::fixed_response::kSlaveSelect] = a.m_spiSlaveSelect;
  RespondFixed(command, 0, response);
}

void Interpreter::OnI2cWriteMasterConfig(const uint8_t* command) {
  a.m_i2cMasterAddress = static_cast<uint8_t>(LoadBe16(command + w::field::kWord) & 0x7F);
  RespondFixed(command, 0);
}

void Interpreter::OnI2cReadMasterConfig(const uint8_t* command) {
  uint8_t response[w::fixed_response::kMaxSize] = {};
  StoreBe16(response + w::fixed_response::kMasterAddress, a.m_i2cMasterAddress);
  RespondFixed(command, 0, response);
}

// ---- Program flow ----

void Interpreter::OnSetInterval(const uint8_t* command) {
  a.m_intervalUs = LoadBe16(command + w::word_field::kValue);
  RespondFixed(command, 0);
}

void Interpreter::OnWaitForEvent(const uint8_t* command) {
  // No interrupt source is wired to the simulated adapter: a wait for one runs out.
  Pace();
  SleepMicros(static_cast<Micros>(LoadBe16(command + w::word_field::kValue)) * 1000);
  RespondFixed(command, 0);
}

void Interpreter::OnReset(const uint8_t* command) {
  SpiDeselectIfSelected();
  Locked([&] {
    a.m_i2cHz = 100000;
    a.m_spiHz = 1000000;
    a.m_intervalUs = 0;
  });
  RespondFixed(command, 0);
}

// ---- Adapter information and housekeeping ----

void Interpreter::OnGetFirmwareVersion(const uint8_t* command) {
  uint8_t response[w::fixed_response::kMaxSize] = {};
  std::memcpy(response + w::fixed_response::kVersion, w::kFirmwareVersion,
              sizeof w::kFirmwareVersion);
  RespondFixed(command, 0, response);
}

void Interpreter::OnLedControl(const uint8_t* command) {
  a.m_led = command[w::command::kParameter];
  RespondFixed(command, 0);
}

void Interpreter::OnGetHardwareInfo(const uint8_t* command) {
  namespace f = w::fixed_response;
  uint8_t response[f::kMaxSize] = {};
  response[f::kHwBoard] = 0x02;
  response[f::kHwRevision] = 0x01;
  StoreBe16(response + f::kHwFastestSpiMhz, 50);
  StoreBe16(response + f::kHwFastestI2cKhz, 3400);
  Locked([&] {
    response[f::kHwState] = static_cast<uint8_t>((a.m_supplyOn ? 0x02 : 0) | (a.m_pullups ? 0x04 : 0) |
                                                 (a.m_interface ? 0x08 : 0) | (a.m_voltageCode << 4));
  });
  response[f::kHwBuffers] = static_cast<uint8_t>(std::min(a.m_config.codeBlocks, 15u) |
                                                 (std::min(a.m_config.responseBlocks, 15u) << 4));
  StoreBe32(response + f::kHwCodeBytes,
            static_cast<uint32_t>(a.m_config.codeBlocks * w::kCommandBlockSize));
  RespondFixed(command, 0, response);
}

void Interpreter::OnSetRegister(const uint8_t* command) {
  Locked([&] { a.m_registers[command[w::field::kFirst]] = command[w::field::kSecond]; });
  RespondFixed(command, 0);
}

void Interpreter::OnGetRegister(const uint8_t* command) {
  const uint8_t parameter = command[w::command::kParameter];
  uint8_t response[w::fixed_response::kMaxSize] = {};
  response[w::fixed_response::kRegisterNumber] = parameter;
  response[w::fixed_response::kRegisterValue] = a.m_registers[parameter];
  RespondFixed(command, 0, response);
}

// ---- Digital inputs and outputs ----

void Interpreter::OnDioSetMode(const uint8_t* command) {
  std::memcpy(a.m_dioMode.data(), command + w::field::kFirst, a.m_dioMode.size());
  RespondFixed(command, 0);
}

void Interpreter::OnDioGetMode(const uint8_t* command) {
  uint8_t response[w::fixed_response::kMaxSize] = {};
  std::memcpy(response + w::fixed_response::kDioModes, a.m_dioMode.data(), a.m_dioMode.size());
  RespondFixed(command, 0, response);
}

void Interpreter::OnDioSet(const uint8_t* command) {
  a.m_dioOut = command[w::field::kFirst];
  RespondFixed(command, 0);
}

void Interpreter::OnDioGet(const uint8_t* command) {
  // The inputs read back what the outputs drive.
  uint8_t response[w::fixed_response::kMaxSize] = {};
  response[w::fixed_response::kDioValue] = a.m_dioOut;
  RespondFixed(command, 0, response);
}

void Interpreter::OnDioSetChattering(const uint8_t* command) {
  a.m_chattering = LoadBe16(command + w::field::kWord);
  RespondFixed(command, 0);
}

void Interpreter::OnDioGetChattering(const uint8_t* command) {
  uint8_t response[w::fixed_response::kMaxSize] = {};
  StoreBe16(response + w::fixed_response::kChattering, a.m_chattering);
  RespondFixed(command, 0, response);
}

void Interpreter::PowerControl(const uint8_t* command) {
  const uint8_t parameter = command[w::command::kParameter];
  const bool before = TargetPowered();
  {
    std::lock_guard<std::mutex> lock(a.m_mutex);
    a.m_supplyOn = (parameter & w::power_control::kSupplyOn) != 0;
    a.m_voltageCode = (parameter >> w::power_control::kVoltageShift) & w::power_control::kVoltageMask;
  }
  m_poweredKnown = false;
  const bool after = TargetPowered();
  if (m_chip && before != after) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    if (after) m_chip->PowerUp(ChipNow());
    else m_chip->PowerDown();
  }
  if (!after) a.m_spiSelected = false;
  RespondFixed(command, 0);
}

// What one SPI transfer command asks for. The full-duplex form (OP_SPI_TRANSFER) sends its
// data and answers only with the bytes clocked in during its receive length; the plain form
// answers with everything clocked in, or with nothing when it discards.
Interpreter::SpiTransferPlan Interpreter::PlanSpiTransfer(const uint8_t* command,
                                                          bool fullDuplexForm) const {
  SpiTransferPlan plan;
  plan.opcode = command[w::command::kOpcode];
  plan.flags = command[w::spi_transmit::kFlags];
  plan.width = plan.flags & w::spi_transmit::kWidthMask;
  plan.fullDuplexForm = fullDuplexForm;
  const bool discard = !fullDuplexForm && (plan.flags & w::spi_transmit::kDiscard) != 0;
  plan.endTransaction = fullDuplexForm || (plan.flags & w::spi_transmit::kEndTransaction) != 0;
  plan.keepSent = !fullDuplexForm && !discard;
  plan.keepReceived = fullDuplexForm || !discard;
  plan.receive = LoadBe32(command + w::spi_transmit::kReceiveLength);
  plan.send = m_dataLeft;
  plan.answer = plan.keepSent ? plan.send + plan.receive : fullDuplexForm ? plan.receive : 0;
  return plan;
}

void Interpreter::SpiTransmit(const uint8_t* command, bool fullDuplexForm) {
  const SpiTransferPlan plan = PlanSpiTransfer(command, fullDuplexForm);
  uint8_t status = SpiGate();
  if (!status && plan.width == 3) status = w::ST_SPI_PARAMETER;
  const uint32_t length = status ? 0 : plan.answer;

  uint8_t head[w::response::kSpiData] = {};
  std::memcpy(head, command, 3);
  head[w::response::kStatus] = status;
  head[w::response::kSpiFlags] = plan.flags;
  head[w::response::kSpiWordBits] = command[w::spi_transmit::kWordBits];
  StoreBe32(head + w::response::kSpiLength, length);
  PutHead(head, sizeof head);

  if (!status) {
    if (!ClockTransferInPlace(plan)) ClockTransferStreamed(plan);
    Spend(static_cast<double>(plan.send + plan.receive) * SpiByteMicros(1 << plan.width) +
          a.m_intervalUs);
  }
  PutZeros(w::PaddedLength(length) - length);
  PutTrailer(plan.opcode, status);
}

// The common case: the data are all in the block being read and the answer fits in the
// response block being filled, so nothing can wait in between and the chip is clocked
// under one lock, straight from the code block into the response block.
bool Interpreter::ClockTransferInPlace(const SpiTransferPlan& plan) {
  const std::size_t inBlock = m_haveBlock ? m_block.payload.size() - m_pos : 0;
  if (!m_spi || plan.fullDuplexForm || plan.send == 0 || plan.send > inBlock ||
      plan.answer > w::kResponseBlockSize - m_used) {
    return false;
  }
  const int lines = 1 << plan.width;
  const uint8_t* data = m_block.payload.data() + m_pos;
  uint8_t* out = plan.keepSent ? m_out.data() + m_used : nullptr;
  {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    const Micros now = ChipNow();
    if (!a.m_spiSelected) m_spi->Select(now);
    m_spi->Transfer(lines, data, out, plan.send, now);
    if (plan.receive > 0) m_spi->Transfer(lines, nullptr, out ? out + plan.send : nullptr, plan.receive, now);
    if (plan.endTransaction) m_spi->Deselect(now);
  }
  a.m_spiSelected = !plan.endTransaction;
  m_pos += plan.send;
  m_dataLeft = 0;
  Commit(plan.answer);
  return true;
}

// Any other transfer: the data as the code blocks bring them, the answer into as many
// response blocks as it fills.
void Interpreter::ClockTransferStreamed(const SpiTransferPlan& plan) {
  const int lines = 1 << plan.width;
  if (!a.m_spiSelected) {
    if (m_spi) {
      std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
      m_spi->Select(ChipNow());
    }
    a.m_spiSelected = true;
  }
  auto clock = [&](const uint8_t* mosi, uint8_t* miso, std::size_t n) {
    if (m_spi) {
      std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
      m_spi->Transfer(lines, mosi, miso, n, ChipNow());
    } else if (miso) {
      std::memset(miso, 0xFF, n);
    }
  };
  const uint8_t* p;
  std::size_t n;
  while ((n = NextData(&p)) > 0) {
    while (n > 0) {
      std::size_t k = n;
      uint8_t* dst = nullptr;
      if (plan.keepSent) {
        std::size_t room;
        dst = Room(&room);
        k = std::min(n, room);
      }
      clock(p, dst, k);
      if (plan.keepSent) Commit(k);
      p += k;
      n -= k;
    }
  }
  uint32_t left = plan.receive;
  while (left > 0) {
    std::size_t k = std::min<std::size_t>(left, m_scratch.size());
    uint8_t* dst = nullptr;
    if (plan.keepReceived) {
      std::size_t room;
      dst = Room(&room);
      k = std::min<std::size_t>(left, room);
    }
    clock(nullptr, dst, k);
    if (plan.keepReceived) Commit(k);
    left -= static_cast<uint32_t>(k);
  }
  if (plan.endTransaction) SpiDeselectIfSelected();
}

void Interpreter::WaitReadStatus(const uint8_t* command) {
  uint8_t status = SpiGate();
  StatusPoll poll;
  poll.opcode = command[w::wait_readstatus::kStatusOpcode];
  poll.mask = command[w::wait_readstatus::kBusyMask] ? command[w::wait_readstatus::kBusyMask] : 0x01;
  poll.ready = command[w::wait_readstatus::kReadyValue];
  poll.readMicros = 2 * SpiByteMicros(1);
  bool bigEndian = false;
  const uint32_t limit =
      std::max<uint32_t>(WaitField32(command + w::wait_readstatus::kPollLimit, &bigEndian), 1);
  const uint16_t interval = bigEndian ? LoadBe16(command + w::wait_readstatus::kInterval)
                                      : LoadLe16(command + w::wait_readstatus::kInterval);
  uint32_t polls = 0;
  uint8_t value = 0xFF;
  if (!status) {
    SpiDeselectIfSelected();
    for (;;) {
      uint32_t reads = 1;
      if (m_spi) {
        value = ReadStatus(poll, interval == 0 ? limit - polls : 1, &reads);
      } else {
        Spend(poll.readMicros);
      }
      polls += reads;
      if ((value & poll.mask) == poll.ready) break;
      if (polls >= limit) {
        status = w::ST_SPI_TIMEOUT;
        break;
      }
      Pace();
      SleepMicros(static_cast<Micros>(interval) * 1000);
      CheckStopped();
    }
  }
  uint8_t response[w::fixed_response::kMaxSize] = {};
  StoreBe32(response + w::fixed_response::kWaitPolls, polls);
  response[w::fixed_response::kWaitLastStatus] = value;
  RespondFixed(command, status, response);
}

// Reads the status register, each read in a chip-select window of its own, up to `most`
// times back to back; the last value read, and in *reads how many reads that took. While
// the part is busy and its status reads would all find it not ready until the busy time
// ends, those reads are counted and their time spent without clocking each one: the read
// clocked is the first that can find the part ready, or the last one `most` allows.
uint8_t Interpreter::ReadStatus(const StatusPoll& poll, uint32_t most, uint32_t* reads) {
  std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
  *reads = 1;
  uint8_t busyValue = 0;
  Micros busyEnd = 0;
  if (most >= 2 && poll.readMicros > 0 &&
      m_spi->StatusWhileBusy(poll.opcode, ChipNow(), &busyValue, &busyEnd) &&
      (busyValue & poll.mask) != poll.ready) {
    // The k-th read from here comes k - 1 reads later and finds the part busy while it
    // comes before busyEnd. The small margin keeps rounding from counting a read too many
    // (one too few only costs a read clocked in vain).
    const double busyReads =
        (static_cast<double>(busyEnd) - PreciseChipMicros()) / poll.readMicros - 1e-6;
    if (busyReads > 0) {
      const auto skipped = static_cast<uint32_t>(std::min<double>(std::ceil(busyReads), most - 1));
      Spend(skipped * poll.readMicros);
      *reads += skipped;
    }
  }
  return ClockStatusRead(poll);
}

uint8_t Interpreter::ClockStatusRead(const StatusPoll& poll) {
  uint8_t value = 0xFF;
  const Micros now = ChipNow();
  m_spi->Select(now);
  m_spi->Transfer(1, &poll.opcode, nullptr, 1, now);
  m_spi->Transfer(1, nullptr, &value, 1, now);
  m_spi->Deselect(now);
  Spend(poll.readMicros);
  return value;
}

void Interpreter::I2cRead(const uint8_t* command, uint8_t address7, uint8_t addressCount,
                          const uint8_t* registerBytes, uint32_t length) {
  const uint8_t opcode = command[w::command::kOpcode];
  uint8_t status = I2cGate();
  if (!status) {
    bool ack = false;
    if (m_i2c) {
      std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
      Micros now = ChipNow();
      if (addressCount > 0) {
        ack = m_i2c->Address(address7, false, now) &&
              m_i2c->Write(registerBytes, addressCount, now) == addressCount &&
              m_i2c->Address(address7, true, now);
      } else {
        ack = m_i2c->Address(address7, true, now);
      }
      if (!ack) m_i2c->Stop(now);
    }
    if (!ack) {
      status = w::ST_I2C_NO_ACK;
      Spend((1 + addressCount) * I2cByteMicros());
    }
  }
  const uint32_t out = status ? 0 : length;
  uint8_t head[w::response::kI2cReadData] = {};
  std::memcpy(head, command, 3);
  head[w::response::kStatus] = status;
  std::memcpy(head + w::response::kI2cReadEcho, command + w::field::kFirst,
              w::response::kI2cReadEchoLength);
  StoreBe32(head + w::response::kI2cReadLength, out);
  PutHead(head, sizeof head);
  if (!status) {
    uint32_t left = length;
    while (left > 0) {
      std::size_t room;
      uint8_t* dst = Room(&room);
      std::size_t k = std::min<std::size_t>(left, room);
      {
        std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
        m_i2c->Read(dst, k);
      }
      Commit(k);
      left -= static_cast<uint32_t>(k);
    }
    {
      std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
      m_i2c->Stop(ChipNow());
    }
    Spend((2 + addressCount + static_cast<double>(length)) * I2cByteMicros() + a.m_intervalUs);
  }
  PutZeros(w::PaddedLength(out) - out);
  PutTrailer(opcode, status);
}

void Interpreter::I2cWrite(const uint8_t* command, uint8_t address7, bool withAddressByte) {
  uint8_t status = I2cGate();
  const uint32_t total = m_dataLeft;
  uint32_t acknowledged = 0;
  bool ack = false;
  bool addressed = false;
  const uint8_t* p;
  std::size_t n;
  while ((n = NextData(&p)) > 0) {
    if (status) continue;
    if (!addressed) {
      if (withAddressByte) {
        address7 = static_cast<uint8_t>(p[0] >> 1);
        ++p;
        --n;
      }
      addressed = true;
      if (m_i2c) {
        std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
        ack = m_i2c->Address(address7, false, ChipNow());
      }
    }
    if (ack && n > 0) {
      std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
      std::size_t k = m_i2c->Write(p, n, ChipNow());
      acknowledged += static_cast<uint32_t>(k);
      if (k < n) ack = false;
    }
  }
  if (!status) {
    if (!addressed && m_i2c) {
      std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
      ack = m_i2c->Address(address7, false, ChipNow());
    }
    if (m_i2c) {
      std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
      m_i2c->Stop(ChipNow());
    }
    if (!ack) status = w::ST_I2C_NO_ACK;
    Spend((1 + static_cast<double>(total)) * I2cByteMicros() + a.m_intervalUs);
  }
  uint8_t response[w::fixed_response::kMaxSize] = {};
  StoreBe32(response + w::fixed_response::kWriteAcknowledged, acknowledged);
  if (command[w::command::kOpcode] == w::OP_I2C_WRITE_MASTER_DATA) {
    StoreBe16(response + w::fixed_response::kMasterWriteCount, static_cast<uint16_t>(acknowledged));
    response[w::fixed_response::kMasterWriteAck] = ack ? 1 : 0;
  }
  RespondFixed(command, status, response);
}

void Interpreter::I2cAcknowledge(const uint8_t* command, uint8_t address7, uint32_t limitMs) {
  uint8_t status = I2cGate();
  const Micros start = ChipNow();
  uint32_t polls = 0;
  bool ack = false;
  if (!status) {
    for (;;) {
      ++polls;
      if (m_i2c) {
        std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
        Micros now = ChipNow();
        ack = m_i2c->Address(address7, false, now);
        m_i2c->Stop(now);
      }
      // One attempt: start, the address byte and its acknowledge bit, stop.
      Spend(I2cByteMicros() + 2e6 / std::max<uint32_t>(a.m_i2cHz, 1000));
      if (ack) break;
      if (ChipNow() - start >= static_cast<Micros>(limitMs) * 1000) {
        status = w::ST_I2C_TIMEOUT;
        break;
      }
      Pace();
      CheckStopped();
    }
  }
  uint8_t response[w::fixed_response::kMaxSize] = {};
  StoreBe32(response + w::fixed_response::kAckMicros,
            static_cast<uint32_t>(std::max<Micros>(ChipNow() - start, 0)));
  response[w::fixed_response::kAckAddress] = address7;
  StoreBe16(response + w::fixed_response::kAckAttempts,
            static_cast<uint16_t>(std::min<uint32_t>(polls, 0xFFFF)));
  response[w::fixed_response::kAckResult] = ack ? 1 : 0;
  RespondFixed(command, status, response);
}

void Interpreter::ReadSlaveData(const uint8_t* command) {
  const uint16_t address = LoadBe16(command + w::slave_data::kAddress);
  const uint16_t length = LoadBe16(command + w::slave_data::kLength);
  uint8_t head[w::response::kI2cReadData] = {};
  std::memcpy(head, command, 3);
  StoreBe16(head + w::slave_data_response::kAddress, address);
  StoreBe32(head + w::response::kI2cReadLength, length);
  PutHead(head, sizeof head);
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b = a.m_slaveBuffer[(address + i) % a.m_slaveBuffer.size()];
    Put(&b, 1);
  }
  PutZeros(w::PaddedLength(length) - length);
  PutTrailer(command[w::command::kOpcode], 0);
}

void Interpreter::WriteSlaveData(const uint8_t* command) {
  const uint16_t address = LoadBe16(command + w::slave_data::kAddress);
  uint32_t offset = 0;
  const uint8_t* p;
  std::size_t n;
  while ((n = NextData(&p)) > 0) {
    for (std::size_t i = 0; i < n; ++i, ++offset) {
      a.m_slaveBuffer[(address + offset) % a.m_slaveBuffer.size()] = p[i];
    }
  }
  RespondFixed(command, 0);
}

}  // namespace sim
