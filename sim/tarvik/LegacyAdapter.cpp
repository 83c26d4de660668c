// SPDX-License-Identifier: MIT
#include "sim/tarvik/LegacyAdapter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/ByteOrder.h"
#include "sim/tarvik/FirmwareCommands.h"

namespace sim {

namespace fw = tarvik_fw;
using chipwright::transport::scsi::DataDirection;
using platform::LoadBe16;

namespace {

// What the adapter reports about itself.
constexpr uint8_t kFirmwareMajor = 1;
constexpr uint8_t kFirmwareMinor = 5;
constexpr uint8_t kProcessorDevice = 0x03;
constexpr const char kInquiryVendor[] = "VERAN   ";
constexpr const char kInquiryProduct[] = "USB-SPI/I2C Cnv.";
constexpr const char kInquiryRevision[] = "1.05";
// The clocks the adapter can make: SPI from 12 MHz by an integer divider, I2C 47-1000 kHz.
constexpr uint16_t kSpiBaseKhz = 12000;
constexpr uint16_t kI2cLeastKhz = 47;
constexpr uint16_t kI2cMostKhz = 1000;

uint16_t Length(const uint8_t* cdb) { return LoadBe16(cdb + fw::cdb::kLength); }

}  // namespace

LegacyAdapter::LegacyAdapter(AdapterConfig config, std::unique_ptr<Chip> chip)
    : m_config(std::move(config)), m_chip(std::move(chip)), m_faults(m_config.faults),
      m_realBase(std::chrono::steady_clock::now()) {
  if (m_chip) {
    if (m_chip->Bus() == BusKind::I2c) m_i2c = static_cast<I2cChip*>(m_chip.get());
    else m_spi = static_cast<SpiChip*>(m_chip.get());
    m_chip->SetStuckBusy(m_faults.stuckBusy);
    m_chip->SetNackFrom(m_faults.nackFrom);
    m_chip->SetSlowProgramFrom(m_faults.slowProgramFrom, m_faults.slowProgramMs * 1000);
    m_chip->SetProgramStretch(m_faults.programStretch);
  }
  m_eeprom.fill(0xFF);
}

LegacyAdapter::~LegacyAdapter() {
  std::lock_guard<std::mutex> lock(m_mutex);
  SaveImageLocked(nullptr);
}

bool LegacyAdapter::Start(std::string* error) {
  std::string why;
  if (m_chip && !m_config.imagePath.empty() &&
      !LoadChipImage(m_config.imagePath, m_chip.get(), &why)) {
    if (error) *error = "adapter '" + Serial() + "': image '" + m_config.imagePath + "' " + why;
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  UpdateChipPowerLocked();
  return true;
}

bool LegacyAdapter::Claim() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_claimed || !m_present) return false;
  m_claimed = true;
  return true;
}

void LegacyAdapter::Release() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_claimed = false;
  // The program that closed the node has no other way to learn of it.
  std::string why;
  if (!SaveImageLocked(&why)) {
    std::fprintf(stderr, "simulator: adapter '%s': the image '%s' could not be saved: %s\n",
                 Serial().c_str(), m_config.imagePath.c_str(), why.c_str());
  }
}

Micros LegacyAdapter::Now() const {
  const auto real = std::chrono::steady_clock::now() - m_realBase;
  return std::chrono::duration_cast<std::chrono::microseconds>(real).count() + m_virtualMicros;
}

void LegacyAdapter::Spend(Micros micros) {
  if (!m_config.realistic) {
    m_virtualMicros += micros;
    return;
  }
  std::this_thread::sleep_for(
      std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(micros) * m_config.timeScale)));
}

Micros LegacyAdapter::I2cBytesMicros(std::size_t bytes) const {
  return static_cast<Micros>(bytes) * 9 * 1000 / std::max<uint16_t>(m_i2cKhz, 1) + m_intervalUs;
}

Micros LegacyAdapter::SpiBytesMicros(std::size_t bytes) const {
  return static_cast<Micros>(bytes) * 8 * 1000 / std::max<uint16_t>(m_spiKhz, 1) + m_intervalUs;
}

bool LegacyAdapter::ChipPowered() const { return m_chipPowered; }

void LegacyAdapter::UpdateChipPowerLocked() {
  if (!m_chip) return;
  double volts = 0.0;
  if (m_config.externalSupply) {
    volts = m_config.externalVolts;
  } else if (m_supplyOn && !m_faults.noSupply) {
    volts = (m_powerValue & fw::kPower5V0) ? 5.0 : 3.3;
  }
  const bool powered = volts > 0 && m_chip->VoltageInRange(volts);
  if (powered == m_chipPowered) return;
  std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
  if (powered) m_chip->PowerUp(Now());
  else m_chip->PowerDown();
  m_chipPowered = powered;
  m_spiSelected = false;
  m_i2cOpen = false;
}

bool LegacyAdapter::I2cBusUsable() const {
  return m_i2c && m_chipPowered && (m_pullups || m_config.boardPullups);
}

void LegacyAdapter::Execute(const chipwright::transport::scsi::Command& command, chipwright::transport::scsi::Outcome* outcome) {
  *outcome = chipwright::transport::scsi::Outcome();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_present && m_faults.unplugAfterCommands >= 0 &&
      m_commandsSinceFault >= m_faults.unplugAfterCommands) {
    m_present = false;
  }
  if (!m_present) {
    outcome->osError = ENODEV;
    return;
  }
  ++m_commandsSinceFault;
  const uint8_t opcode = command.cdb.empty() ? 0 : command.cdb[0];
  ++m_stats.total;
  ++m_stats.commands[opcode];
  Record(command);
  Spend(kCommandMicros);

  std::size_t moved = 0;
  Failure failure;
  if (command.cdb.empty() || (opcode >= 0xC0 && command.cdb.size() < fw::kCdbLength)) {
    failure = {fw::kSenseKeyIllegalRequest, fw::kInvalidOpcodeSenseCode, 0};
  } else if (m_commandsBeforeFailure >= 0 && m_commandsBeforeFailure-- == 0) {
    failure = {fw::kSenseKeyMediumError, fw::kAdapterSenseCode, fw::kQualifierCommunication};
  } else {
    failure = Dispatch(command, &moved);
  }
  std::memset(m_lastSense, 0, sizeof m_lastSense);
  m_lastSense[0] = fw::sense::kCurrentFixed;
  m_lastSense[fw::sense::kAdditionalLength] = fw::sense::kLength - 8;
  if (failure.key != 0) {
    ++m_stats.checkConditions;
    m_lastSense[fw::sense::kKey] = failure.key;
    m_lastSense[fw::sense::kCode] = failure.code;
    m_lastSense[fw::sense::kQualifier] = failure.qualifier;
    outcome->status = chipwright::transport::scsi::kStatusCheckCondition;
    std::memcpy(outcome->sense, m_lastSense, sizeof m_lastSense);
    outcome->senseLength = sizeof m_lastSense;
    moved = 0;
  }
  const std::size_t offered = command.Length();
  outcome->residual = offered > moved ? offered - moved : 0;
}

void LegacyAdapter::Record(const chipwright::transport::scsi::Command& command) {
  ReceivedCommand received;
  received.cdb.assign(command.cdb.begin(), command.cdb.end());
  received.direction = command.direction;
  received.offered = command.Length();
  if (command.direction == DataDirection::Out && command.cdb.size() >= fw::kCdbLength) {
    const std::size_t n = std::min<std::size_t>(Length(command.cdb.data()), command.out.size());
    received.dataOut.assign(command.out.begin(), command.out.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (m_recent.size() == kRecentCommands) m_recent.pop_front();
  m_recent.push_back(std::move(received));
}

// One vendor CDB being answered: its bytes, its data phase (already checked against the
// direction and length the command needs: bytes sent, or room for those received) and how
// much of it moved.
struct LegacyCdbCall {
  const uint8_t* cdb;
  uint8_t opcode;
  const uint8_t* sent;
  uint8_t* received;
  std::size_t wanted;  // the data phase's length as the CDB gives it
  std::size_t* moved;
};

// The handlers of the vendor CDBs, by opcode.
struct LegacyCdbHandlers {
  using Failure = LegacyAdapter::Failure;
  static constexpr Failure kOk{};
  static constexpr Failure kBadField{fw::kSenseKeyIllegalRequest, 0x24, 0};

  static Failure FixedIn(const LegacyCdbCall& c, const uint8_t* bytes, std::size_t n) {
    *c.moved = std::min(c.wanted, n);
    std::memcpy(c.received, bytes, *c.moved);
    return kOk;
  }
  static uint16_t Word2(const LegacyCdbCall& c) { return LoadBe16(c.cdb + fw::cdb::kByte2); }

  static Failure FirmwareVersion(LegacyAdapter&, const LegacyCdbCall& c) {
    const uint8_t version[4] = {0, 0, kFirmwareMajor, kFirmwareMinor};
    return FixedIn(c, version, sizeof version);
  }
  static Failure Led(LegacyAdapter& a, const LegacyCdbCall& c) {
    a.m_led = c.cdb[fw::cdb::kByte2];
    return kOk;
  }
  static Failure Power(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.SetPower(c.cdb[fw::cdb::kByte2]);
  }
  static Failure Mode(LegacyAdapter& a, const LegacyCdbCall& c) {
    a.m_modeValue = Word2(c);
    return a.SetMode(c.cdb[fw::cdb::kByte4]);
  }
  static Failure HardwareInfo(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.HardwareInfo(c.received, c.wanted, c.moved);
  }
  static Failure Interval(LegacyAdapter& a, const LegacyCdbCall& c) {
    a.m_intervalUs = Word2(c);
    return kOk;
  }
  static Failure GpoWrite(LegacyAdapter& a, const LegacyCdbCall& c) {
    a.m_gpo = c.cdb[fw::cdb::kByte2];
    return kOk;
  }
  static Failure GpoRead(LegacyAdapter& a, const LegacyCdbCall& c) {
    const uint8_t gpo[4] = {a.m_gpo, 0, 0, 0};
    return FixedIn(c, gpo, sizeof gpo);
  }
  static Failure I2cPullup(LegacyAdapter& a, const LegacyCdbCall& c) {
    a.m_pullups = (c.cdb[fw::cdb::kByte2] & 1) != 0;
    return kOk;
  }
  static Failure I2cBusReset(LegacyAdapter& a, const LegacyCdbCall&) {
    if (a.m_i2c && a.m_chipPowered) {
      std::lock_guard<std::mutex> chipLock(a.m_chip->Mutex());
      a.m_i2c->Stop(a.Now());
    }
    a.m_i2cOpen = false;
    return kOk;
  }
  static Failure I2cClock(LegacyAdapter& a, const LegacyCdbCall& c) {
    a.m_i2cKhz = std::clamp(Word2(c), kI2cLeastKhz, kI2cMostKhz);
    return kOk;
  }
  static Failure I2cRead(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.I2cRead(c.cdb, c.received, c.wanted, c.moved);
  }
  static Failure I2cWrite(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.I2cWrite(c.cdb, c.sent, c.wanted, c.moved);
  }
  static Failure SlaveStatus(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.SlaveStatus(c.opcode == fw::kI2cSlaveStatus, c.received, c.wanted, c.moved);
  }
  static Failure SlaveData(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.SlaveData(c.opcode == fw::kI2cSlaveData, c.received, c.wanted, c.moved);
  }
  static Failure SlaveResponse(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.SetSlaveResponse(c.opcode == fw::kI2cResponseData, c.sent, c.wanted, c.moved);
  }
  static Failure SpiClock(LegacyAdapter& a, const LegacyCdbCall& c) {
    const uint16_t khz = Word2(c);
    if (khz == 0) return kBadField;
    const uint16_t divider = static_cast<uint16_t>((kSpiBaseKhz + khz - 1) / khz);
    a.m_spiKhz = static_cast<uint16_t>(kSpiBaseKhz / std::max<uint16_t>(divider, 1));
    a.m_spiMode = c.cdb[fw::cdb::kByte4];
    return kOk;
  }
  static Failure SpiSend(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.SpiSend(c.cdb, c.sent, c.wanted, c.moved);
  }
  static Failure SpiReceive(LegacyAdapter& a, const LegacyCdbCall& c) {
    return a.SpiReceive(c.received, c.wanted, c.moved);
  }
  // The adapter's own 256-byte EEPROM, read or written from CDB byte 5.
  static Failure EepromTransfer(LegacyAdapter& a, const LegacyCdbCall& c, bool read) {
    const std::size_t address = c.cdb[fw::cdb::kByte5];
    if (address + c.wanted > a.m_eeprom.size()) return kBadField;
    if (read) std::memcpy(c.received, a.m_eeprom.data() + address, c.wanted);
    else std::memcpy(a.m_eeprom.data() + address, c.sent, c.wanted);
    *c.moved = c.wanted;
    return kOk;
  }
  static Failure EepromRead(LegacyAdapter& a, const LegacyCdbCall& c) { return EepromTransfer(a, c, true); }
  static Failure EepromWrite(LegacyAdapter& a, const LegacyCdbCall& c) { return EepromTransfer(a, c, false); }
  static Failure DebugRead(LegacyAdapter& a, const LegacyCdbCall& c) {
    const uint8_t reg = c.cdb[fw::cdb::kByte2];
    const uint8_t value[2] = {a.m_debugRegisters[reg], a.m_debugRegisters[(reg + 1) & 0xFF]};
    return FixedIn(c, value, sizeof value);
  }
  static Failure DebugWrite(LegacyAdapter& a, const LegacyCdbCall& c) {
    a.m_debugRegisters[c.cdb[fw::cdb::kByte2]] = c.cdb[fw::cdb::kByte4];
    return kOk;
  }
  static Failure FirmwareUpdate(LegacyAdapter& a, const LegacyCdbCall&) {
    a.m_updateMode = true;
    return kOk;
  }
};

namespace {

struct VendorCdb {
  uint8_t opcode;
  // The data phase the command needs, at least as long as the CDB says; None takes any.
  DataDirection phase;
  LegacyCdbHandlers::Failure (*handle)(LegacyAdapter& adapter, const LegacyCdbCall& call);
};

using H = LegacyCdbHandlers;
constexpr VendorCdb kVendorCdbs[] = {
    {fw::kFirmwareVersion, DataDirection::In, H::FirmwareVersion},
    {fw::kLed, DataDirection::None, H::Led},
    {fw::kPower, DataDirection::None, H::Power},
    {fw::kMode, DataDirection::None, H::Mode},
    {fw::kHardwareInfo, DataDirection::In, H::HardwareInfo},
    {fw::kInterval, DataDirection::None, H::Interval},
    {fw::kGpoWrite, DataDirection::None, H::GpoWrite},
    {fw::kGpoRead, DataDirection::In, H::GpoRead},
    {fw::kI2cPullup, DataDirection::None, H::I2cPullup},
    {fw::kI2cBusReset, DataDirection::None, H::I2cBusReset},
    {fw::kI2cClock, DataDirection::None, H::I2cClock},
    {fw::kI2cRead, DataDirection::In, H::I2cRead},
    {fw::kI2cWrite, DataDirection::Out, H::I2cWrite},
    {fw::kI2cSlaveStatus, DataDirection::In, H::SlaveStatus},
    {fw::kSpiSlaveStatus, DataDirection::In, H::SlaveStatus},
    {fw::kI2cSlaveData, DataDirection::In, H::SlaveData},
    {fw::kSpiSlaveData, DataDirection::In, H::SlaveData},
    {fw::kI2cResponseData, DataDirection::Out, H::SlaveResponse},
    {fw::kSpiResponseData, DataDirection::Out, H::SlaveResponse},
    {fw::kSpiClock, DataDirection::None, H::SpiClock},
    {fw::kSpiSend, DataDirection::Out, H::SpiSend},
    {fw::kSpiReceive, DataDirection::In, H::SpiReceive},
    {fw::kEepromRead, DataDirection::In, H::EepromRead},
    {fw::kEepromWrite, DataDirection::Out, H::EepromWrite},
    {fw::kDebugRead, DataDirection::In, H::DebugRead},
    {fw::kDebugWrite, DataDirection::None, H::DebugWrite},
    {fw::kFirmwareUpdate, DataDirection::None, H::FirmwareUpdate},
};

}  // namespace

LegacyAdapter::Failure LegacyAdapter::Dispatch(const chipwright::transport::scsi::Command& command,
                                               std::size_t* moved) {
  const uint8_t* cdb = command.cdb.data();
  const std::size_t cdbLength = command.cdb.size();
  const DataDirection direction = command.direction;
  uint8_t* data = command.in.data();  // the standard commands only read
  const std::size_t length = command.Length();
  const Failure ok{};
  const Failure badField = LegacyCdbHandlers::kBadField;
  const Failure communication{fw::kSenseKeyMediumError, fw::kAdapterSenseCode,
                              fw::kQualifierCommunication};
  const uint8_t opcode = cdb[fw::cdb::kOpcode];
  // The standard commands a SCSI host sends by itself.
  if (opcode == fw::kInquiry) {
    if (direction != DataDirection::In || cdbLength < 6) return badField;
    return Inquiry(data, std::min<std::size_t>(length, cdb[4]), moved);
  }
  if (opcode == fw::kTestUnitReady) return ok;
  if (opcode == fw::kRequestSense) {
    if (direction != DataDirection::In) return badField;
    *moved = std::min<std::size_t>({length, cdb[4], sizeof m_lastSense});
    std::memcpy(data, m_lastSense, *moved);
    return ok;
  }
  if (m_updateMode) return communication;  // the boot loader takes no vendor commands

  // Data phases: the CDB's length says how much the command moves; the host may offer a
  // larger buffer (a one-byte transfer travels in a two-byte buffer).
  const std::size_t wanted = Length(cdb);
  for (const VendorCdb& entry : kVendorCdbs) {
    if (entry.opcode != opcode) continue;
    if (entry.phase != DataDirection::None && (direction != entry.phase || length < wanted)) {
      return badField;
    }
    return entry.handle(*this, {cdb, opcode, command.out.data(), data, wanted, moved});
  }
  return {fw::kSenseKeyIllegalRequest, fw::kInvalidOpcodeSenseCode, 0};
}

LegacyAdapter::Failure LegacyAdapter::Inquiry(uint8_t* data, std::size_t length, std::size_t* moved) {
  uint8_t answer[chipwright::transport::scsi::kInquiryLength] = {};
  answer[0] = kProcessorDevice;
  answer[2] = 0x02;  // SCSI-2
  answer[3] = 0x02;  // response data format
  answer[4] = chipwright::transport::scsi::kInquiryLength - 5;
  std::memcpy(answer + 8, kInquiryVendor, 8);
  std::memcpy(answer + 16, kInquiryProduct, 16);
  std::memcpy(answer + 32, kInquiryRevision, 4);
  *moved = std::min(length, sizeof answer);
  std::memcpy(data, answer, *moved);
  return {};
}

LegacyAdapter::Failure LegacyAdapter::SetPower(uint8_t value) {
  m_powerValue = value;
  m_supplyOn = (value & fw::kPowerOn) != 0;
  UpdateChipPowerLocked();
  return {};
}

LegacyAdapter::Failure LegacyAdapter::SetMode(uint8_t mode) {
  if (m_spiSelected && m_spi && m_chipPowered) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    m_spi->Deselect(Now());
  }
  m_spiSelected = false;
  m_i2cOpen = false;
  m_mode = mode;
  return {};
}

LegacyAdapter::Failure LegacyAdapter::HardwareInfo(uint8_t* data, std::size_t length,
                                                   std::size_t* moved) {
  // Byte 0: bit 0 target supply on, bit 1 I2C mode; bytes 1-2 the clock of the current bus
  // in kHz; byte 3 the interval; byte 6 bits 1-2 the supply voltage (2 = 3.3 V, 4 = 5.0 V).
  uint8_t info[8] = {};
  const bool i2c = (m_mode & fw::kModeI2c) != 0;
  info[0] = static_cast<uint8_t>((m_supplyOn ? 0x01 : 0) | (i2c ? 0x02 : 0));
  platform::StoreBe16(info + 1, i2c ? m_i2cKhz : m_spiKhz);
  info[3] = static_cast<uint8_t>(std::min<uint16_t>(m_intervalUs, 0xFF));
  info[6] = static_cast<uint8_t>(m_powerValue & (fw::kPower3V3 | fw::kPower5V0));
  *moved = std::min(length, sizeof info);
  std::memcpy(data, info, *moved);
  return {};
}

LegacyAdapter::Failure LegacyAdapter::I2cRead(const uint8_t* cdb, uint8_t* data, std::size_t length,
                                              std::size_t* moved) {
  const Failure noAck{fw::kSenseKeyMediumError, fw::kAdapterSenseCode, fw::kQualifierI2cNoAck};
  if ((m_mode & (fw::kModeI2c | fw::kModeSlave)) != fw::kModeI2c) {
    return {fw::kSenseKeyMediumError, fw::kAdapterSenseCode, fw::kQualifierCommunication};
  }
  const uint8_t address7 = static_cast<uint8_t>(LoadBe16(cdb + fw::cdb::kByte2) & 0x7F);
  const uint8_t flags = cdb[fw::cdb::kByte4];
  uint8_t registers[2] = {};
  std::size_t registerCount = 0;
  if (flags & fw::kI2cRegister) {
    registers[0] = cdb[fw::cdb::kByte5];
    registers[1] = cdb[fw::cdb::kByte5 + 1];
    registerCount = (flags & fw::kI2cRegisterWide) ? 2 : 1;
  }
  Spend(I2cBytesMicros(1 + registerCount + (registerCount ? 1 : 0) + length));
  if (!I2cBusUsable()) {
    m_i2cOpen = false;
    return noAck;
  }
  std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
  const Micros now = Now();
  bool ack;
  if (registerCount > 0) {
    ack = m_i2c->Address(address7, false, now) &&
          m_i2c->Write(registers, registerCount, now) == registerCount &&
          m_i2c->Address(address7, true, now);
  } else {
    ack = m_i2c->Address(address7, true, now);
  }
  if (!ack) {
    m_i2c->Stop(now);
    m_i2cOpen = false;
    return noAck;
  }
  m_i2c->Read(data, length);
  *moved = length;
  m_i2cOpen = (flags & fw::kI2cStop) == 0;
  if (!m_i2cOpen) m_i2c->Stop(Now());
  return {};
}

LegacyAdapter::Failure LegacyAdapter::I2cWrite(const uint8_t* cdb, const uint8_t* data,
                                               std::size_t length, std::size_t* moved) {
  const Failure noAck{fw::kSenseKeyMediumError, fw::kAdapterSenseCode, fw::kQualifierI2cNoAck};
  if ((m_mode & (fw::kModeI2c | fw::kModeSlave)) != fw::kModeI2c) {
    return {fw::kSenseKeyMediumError, fw::kAdapterSenseCode, fw::kQualifierCommunication};
  }
  const uint8_t address7 = static_cast<uint8_t>(LoadBe16(cdb + fw::cdb::kByte2) & 0x7F);
  const uint8_t flags = cdb[fw::cdb::kByte4];
  *moved = length;  // the data phase runs whatever the bus answers
  Spend(I2cBytesMicros(1 + length));
  if (!I2cBusUsable()) {
    m_i2cOpen = false;
    return noAck;
  }
  std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
  const Micros now = Now();
  const bool ack = m_i2c->Address(address7, false, now) &&
                   m_i2c->Write(data, length, now) == length;
  m_i2cOpen = ack && (flags & fw::kI2cStop) == 0;
  if (!m_i2cOpen) m_i2c->Stop(Now());
  return ack ? Failure{} : noAck;
}

LegacyAdapter::Failure LegacyAdapter::SpiSend(const uint8_t* cdb, const uint8_t* data,
                                              std::size_t length, std::size_t* moved) {
  if (m_mode != 0) {
    return {fw::kSenseKeyMediumError, fw::kAdapterSenseCode, fw::kQualifierCommunication};
  }
  if (length > fw::kSpiPhaseLimit) {
    return {fw::kSenseKeyMediumError, fw::kAdapterSenseCode, fw::kQualifierSpiOverflow};
  }
  const uint8_t flags = cdb[fw::cdb::kByte2];
  *moved = length;
  Spend(SpiBytesMicros(length));
  m_spiReceived.assign(length, 0xFF);  // MISO idles high while nobody drives it
  if (m_spi && m_chipPowered) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    const Micros now = Now();
    if (!m_spiSelected) m_spi->Select(now);
    m_spi->Transfer(1, data, m_spiReceived.data(), length, now);
    m_spiSelected = (flags & fw::kSpiHoldSelect) != 0;
    if (!m_spiSelected) m_spi->Deselect(Now());
  }
  return {};
}

LegacyAdapter::Failure LegacyAdapter::SpiReceive(uint8_t* data, std::size_t length,
                                                 std::size_t* moved) {
  if (m_mode != 0 || length > m_spiReceived.size()) {
    return {fw::kSenseKeyMediumError, fw::kAdapterSenseCode, fw::kQualifierCommunication};
  }
  std::memcpy(data, m_spiReceived.data(), length);
  *moved = length;
  return {};
}

LegacyAdapter::Failure LegacyAdapter::SlaveStatus(bool i2c, uint8_t* data, std::size_t length,
                                                  std::size_t* moved) {
  const SlaveBlock& block = i2c ? m_slaveI2c : m_slaveSpi;
  const bool listening = (m_mode & fw::kModeSlave) != 0 && ((m_mode & fw::kModeI2c) != 0) == i2c;
  uint8_t status[fw::kSlaveStatusLength] = {};
  if (listening) {
    platform::StoreBe16(status, static_cast<uint16_t>(block.data.size()));
    std::memcpy(status + 2, block.status, 4);
  }
  *moved = std::min(length, sizeof status);
  std::memcpy(data, status, *moved);
  return {};
}

LegacyAdapter::Failure LegacyAdapter::SlaveData(bool i2c, uint8_t* data, std::size_t length,
                                                std::size_t* moved) {
  SlaveBlock& block = i2c ? m_slaveI2c : m_slaveSpi;
  if (length > block.data.size()) {
    return {fw::kSenseKeyMediumError, fw::kAdapterSenseCode,
            i2c ? fw::kQualifierI2cOverflow : fw::kQualifierSpiOverflow};
  }
  std::memcpy(data, block.data.data(), length);
  *moved = length;
  block.data.clear();
  return {};
}

LegacyAdapter::Failure LegacyAdapter::SetSlaveResponse(bool i2c, const uint8_t* data,
                                                       std::size_t length, std::size_t* moved) {
  if (length > fw::kSlaveBufferSize) {
    return {fw::kSenseKeyMediumError, fw::kAdapterSenseCode,
            i2c ? fw::kQualifierI2cOverflow : fw::kQualifierSpiOverflow};
  }
  (i2c ? m_responseI2c : m_responseSpi).assign(data, data + length);
  *moved = length;
  return {};
}

// ---- Inspection and control ----

LegacyStats LegacyAdapter::Stats() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stats;
}

void LegacyAdapter::ResetStats() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stats = LegacyStats();
  m_recent.clear();
}

std::vector<ReceivedCommand> LegacyAdapter::RecentCommands() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_recent.begin(), m_recent.end()};
}

bool LegacyAdapter::ReadChip(uint32_t address, uint32_t length, std::vector<uint8_t>* out) {
  return m_chip && m_chip->ReadRange(address, length, out);
}

bool LegacyAdapter::WriteChip(uint32_t address, const std::vector<uint8_t>& data) {
  return m_chip && m_chip->WriteRange(address, data);
}

FaultSettings LegacyAdapter::Faults() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_faults;
}

void LegacyAdapter::SetFaults(const FaultSettings& faults) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults = faults;
  m_commandsSinceFault = 0;
  if (m_chip) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    m_chip->SetStuckBusy(faults.stuckBusy);
    m_chip->SetNackFrom(faults.nackFrom);
    m_chip->SetSlowProgramFrom(faults.slowProgramFrom, faults.slowProgramMs * 1000);
    m_chip->SetProgramStretch(faults.programStretch);
  }
  UpdateChipPowerLocked();
}

void LegacyAdapter::FailOneCommand(int64_t commandsBefore) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_commandsBeforeFailure = commandsBefore;
}

void LegacyAdapter::Unplug() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_present = false;
  SaveImageLocked(nullptr);
}

void LegacyAdapter::Plug() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A freshly connected adapter: supply off, SPI master, default clocks.
  m_present = true;
  m_updateMode = false;
  m_supplyOn = false;
  m_powerValue = 0;
  m_mode = 0;
  m_faults.unplugAfterCommands = -1;
  UpdateChipPowerLocked();
}

bool LegacyAdapter::Present() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_present;
}

void LegacyAdapter::QueueSlaveData(bool i2c, const std::vector<uint8_t>& data,
                                   const uint8_t status[4]) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SlaveBlock& block = i2c ? m_slaveI2c : m_slaveSpi;
  block.data = data;
  std::memcpy(block.status, status, 4);
}

std::vector<uint8_t> LegacyAdapter::SlaveResponse(bool i2c) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return i2c ? m_responseI2c : m_responseSpi;
}

bool LegacyAdapter::SaveImage(std::string* error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return SaveImageLocked(error);
}

bool LegacyAdapter::SaveImageLocked(std::string* error) {
  if (!m_chip || m_config.imagePath.empty()) return true;
  std::vector<uint8_t> copy;
  {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    if (!m_chip->Dirty()) return true;
    copy.assign(m_chip->Memory().begin(), m_chip->Memory().end());
    m_chip->ClearDirty();
  }
  std::string why;
  if (!platform::ReplaceFileAtomically(m_config.imagePath, copy.data(), copy.size(), &why)) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    m_chip->MarkDirty();
    if (error) *error = why;
    return false;
  }
  ++m_stats.imageSaves;
  return true;
}

bool LegacyAdapter::SupplyOn() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_supplyOn;
}
uint16_t LegacyAdapter::SpiClockKhz() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_spiKhz;
}
uint16_t LegacyAdapter::I2cClockKhz() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_i2cKhz;
}
uint8_t LegacyAdapter::Mode() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mode;
}
uint16_t LegacyAdapter::IntervalMicros() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_intervalUs;
}

}  // namespace sim
