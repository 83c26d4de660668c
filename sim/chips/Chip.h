// SPDX-License-Identifier: MIT
// Models of real serial memory chips as the adapter's bus sees them: an I2C EEPROM answers
// its device address and takes word addresses and data, an SPI part sees chip select and the
// bytes clocked on one, two or four lines. Time is the adapter's simulated time in
// microseconds, so that write cycles, programs and erases take as long as the part says
// (or no time at all when the adapter runs in instant mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/LargeBuffer.h"

namespace sim {

using Micros = int64_t;

enum class ChipKind : uint8_t { I2cEeprom, SpiEeprom, SpiFlash };
enum class BusKind : uint8_t { Spi = 0, I2c = 1 };

// How a flash part sets its quad-enable bit.
enum class QuadEnable : uint8_t {
  NotAvailable,   // no quad mode, or not settled: quad commands have no effect
  Sr2Bit1,        // status register 2 bit 1, written by a two-byte 01h (and 31h where noted)
  Sr2Bit1Via31h,  // status register 2 bit 1, written by 31h (the two-byte 01h works as well)
  Sr1Bit6,        // status register 1 bit 6, written by a one-byte 01h
  ConfigBit7,     // configuration register bit 7: read 3Fh, write 3Eh
  Command,        // a dedicated one-byte command sets it, another clears it
  AlwaysOn,       // quad commands work without any enable bit
};

// Which enable a status-register write needs.
enum class StatusWriteEnable : uint8_t { WrenOrEwsr, EwsrOnly, WrenOnly };

struct EraseCommand {
  uint8_t opcode = 0;
  uint32_t size = 0;        // bytes erased; 0 = the whole chip
  Micros duration = 0;      // typical time
  bool fourByteAddress = false;  // a dedicated 4-byte-address erase (21h, 5Ch, DCh)
  // Non-uniform block sizes from address 0 upwards (empty = uniform blocks of size).
  std::vector<uint32_t> layout;
};

struct ChipFacts {
  ChipKind kind = ChipKind::SpiFlash;
  std::string vendor;
  std::string name;
  uint32_t size = 0;
  uint32_t pageSize = 256;
  double minVolts = 2.7;
  double maxVolts = 3.6;

  // I2C EEPROM.
  uint8_t deviceByte = 0xA0;       // 8-bit form, R/W bit 0
  int addressBytes = 2;            // word-address bytes (I2C), address bytes (SPI EEPROM)
  int blockBitFirst = 0;           // first device-byte bit carrying memory address bits; 0 = none
  int blockBitCount = 0;
  int blockAddressShift = 8;       // memory address bit the first block bit stands for
  bool wrapInsideBlock = false;    // sequential reads wrap inside a block-select block
  bool ferroelectric = false;      // FRAM: no page limit, no write cycle
  Micros writeCycle = 5000;

  // SPI EEPROM and flash opcodes.
  bool a8InOpcode = false;
  uint8_t readOp = 0x03, writeOp = 0x02, wrdiOp = 0x04, wrenOp = 0x06, rdsrOp = 0x05,
          wrsrOp = 0x01;

  // SPI flash.
  std::vector<uint8_t> jedecId;    // bytes of 9Fh; empty = the part does not answer 9Fh
  std::vector<uint8_t> remsId;     // bytes of 90h 00 00 00
  std::vector<uint8_t> resId;      // bytes of ABh after three dummy bytes
  std::vector<uint8_t> atmelId;    // bytes of 15h (old Atmel parts)
  std::vector<EraseCommand> erases;  // sector, block and chip erase commands
  bool dualRead = false;           // 3Bh
  bool quadRead = false;           // 6Bh
  uint8_t quadProgramOp = 0;       // 32h (data on four lines) or 38h (address and data on four)
  QuadEnable quadEnable = QuadEnable::NotAvailable;
  uint8_t quadOnOp = 0, quadOffOp = 0;  // QuadEnable::Command
  bool accepts31h = false;         // status register 2 writable with 31h
  bool oneByteWrsrClearsSr2 = false;
  StatusWriteEnable statusWriteEnable = StatusWriteEnable::WrenOrEwsr;
  bool protectedAtPowerUp = false;  // block-protect bits set at power-up
  bool lockedAtPowerUp = false;     // every block locked at power-up, unlocked by 98h
  // Non-volatile protection the chip starts with, kept across power cycles until WRSR
  // changes it: block-protect bits, and SRP0 (status register 1 bit 7).
  bool blockProtectAtStart = false;
  bool srpAtStart = false;
  bool writeProtectLow = false;     // the WP# pin is held low: with SRP0 set, WRSR is ignored
  bool byteProgramOnly = false;     // 02h programs one byte
  bool aaiWordProgram = false;      // ADh: auto-address-increment word program (SST25)

  // SPI flash above 16 MiB. In 3-byte addressing a part reaches the 16 MiB bank that its
  // extended address register selects (bank 0 without one), and a read wraps inside it.
  bool fourByteOpcodes = false;     // 13h, 0Ch, 3Ch, 6Ch, 12h, 34h/3Eh and the 4-byte erases
  bool fourByteMode = false;        // B7h enters the 4-byte mode, E9h leaves it
  bool fourByteModeNeedsWren = false;
  bool fourByteAtPowerUp = false;   // a non-volatile bit makes the part start in 4-byte mode
  uint8_t fourByteStatusBit = 0x01; // the mode's bit in the register that 15h reads
  uint8_t earWriteOp = 0, earReadOp = 0;  // extended address register (C5h/C8h); 0 = none
  bool earBit7SelectsFourByte = false;    // bit 7 of that register is the 4-byte mode (17h)
  bool exitSetsEar = false;         // leaving 4-byte mode sets the register to 1
  // Micron's flag status register: 70h reads it, 50h clears its failure bits.
  bool flagStatusRegister = false;
  // A stack of dice of this many bytes each (0: one die). Status register 1 answers for the
  // first die only; see SpiFlash::Status1.
  uint32_t dieSize = 0;

  Micros pageProgram = 700;
  Micros byteProgram = 7;           // also the program time of one AAI word
  Micros statusWrite = 10000;

  // SPI flash: what the part answers to 5Ah (Read SFDP). Built: a table made from these
  // facts (sfdpStatedSize, when not 0, is the density it states instead of the part's
  // size, a table that disagrees with the part); Given: sfdpBytes as they are; None: an
  // older part without a table, which ignores 5Ah.
  enum class Sfdp : uint8_t { Built, Given, None };
  Sfdp sfdp = Sfdp::Built;
  uint64_t sfdpStatedSize = 0;
  std::vector<uint8_t> sfdpBytes;
};

// A chip's memory array: one buffer for the whole chip, in huge pages where it is large.
using ChipMemory = std::vector<uint8_t, platform::LargeBufferAllocator<uint8_t>>;

// The state every chip shares: its memory array and how the adapter has powered it. The
// adapter's interpreter and the inspection interface take the mutex around every access.
class Chip {
 public:
  explicit Chip(ChipFacts facts, uint8_t fill);
  virtual ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  const ChipFacts& Facts() const { return m_facts; }
  BusKind Bus() const {
    return m_facts.kind == ChipKind::I2cEeprom ? BusKind::I2c : BusKind::Spi;
  }
  std::mutex& Mutex() { return m_mutex; }
  ChipMemory& Memory() { return m_memory; }
  const ChipMemory& Memory() const { return m_memory; }

  // A copy of part of the array, or new contents for it, for inspection and tests; each
  // takes the mutex. False when the range lies outside the array.
  bool ReadRange(uint32_t address, uint32_t length, std::vector<uint8_t>* out);
  bool WriteRange(uint32_t address, const std::vector<uint8_t>& data);

  // Set whenever the array changes; cleared by whoever saved it.
  bool Dirty() const { return m_dirty; }
  void MarkDirty() { m_dirty = true; }
  void ClearDirty() { m_dirty = false; }

  bool VoltageInRange(double volts) const {
    return volts + 1e-6 >= m_facts.minVolts && volts - 1e-6 <= m_facts.maxVolts;
  }

  // Supply switched on or off; volatile state starts over at power-up.
  virtual void PowerUp(Micros now) = 0;
  virtual void PowerDown() = 0;
  // True while an internal write, program or erase runs.
  virtual bool Busy(Micros now) const = 0;
  // Status registers for inspection (SPI parts; 0 for I2C parts).
  virtual std::vector<uint8_t> StatusRegisters(Micros now) const = 0;

  // Faults switched at run time.
  void SetStuckBusy(bool on) { m_stuckBusy = on; }
  bool StuckBusy() const { return m_stuckBusy; }
  // I2C: the chip stops acknowledging at and above this memory address (-1 = never).
  void SetNackFrom(int64_t address) { m_nackFrom = address; }
  int64_t NackFrom() const { return m_nackFrom; }
  // SPI Flash: a page program at or above this memory address keeps the part busy for
  // slowMicros instead of its page-program time (-1 = never), as a worn block does.
  void SetSlowProgramFrom(int64_t address, Micros slowMicros) {
    m_slowProgramFrom = address;
    m_slowProgram = slowMicros;
  }
  // SPI Flash: every page, byte and word program takes `factor` times as long (1 = as the
  // part's facts say), past the datasheet's maximum for a factor above the maximum's ratio.
  void SetProgramStretch(uint32_t factor) { m_programStretch = factor == 0 ? 1 : factor; }

 protected:
  ChipFacts m_facts;
  ChipMemory m_memory;
  bool m_dirty = false;
  bool m_stuckBusy = false;
  int64_t m_nackFrom = -1;
  int64_t m_slowProgramFrom = -1;
  Micros m_slowProgram = 0;
  uint32_t m_programStretch = 1;

 private:
  std::mutex m_mutex;
};

class I2cChip : public Chip {
 public:
  using Chip::Chip;
  // A start (or repeated start) with a 7-bit address; true when the chip acknowledges.
  virtual bool Address(uint8_t address7, bool read, Micros now) = 0;
  // Bytes written after an acknowledged write address; returns how many were acknowledged
  // (it stops at the first byte that is not).
  virtual std::size_t Write(const uint8_t* data, std::size_t n, Micros now) = 0;
  // Bytes read after an acknowledged read address.
  virtual void Read(uint8_t* out, std::size_t n) = 0;
  virtual void Stop(Micros now) = 0;
};

// Data lines of one SPI transfer: 1 (MOSI/MISO), 2 (IO0-IO1) or 4 (IO0-IO3).
class SpiChip : public Chip {
 public:
  using Chip::Chip;
  virtual void Select(Micros now) = 0;
  // n bytes clocked on `lines` lines. mosi null: the adapter drives 0xFF. miso null: what the
  // chip drives is not kept; otherwise miso receives n bytes as the adapter samples them.
  virtual void Transfer(int lines, const uint8_t* mosi, uint8_t* miso, std::size_t n,
                        Micros now) = 0;
  virtual void Deselect(Micros now) = 0;
  // While busy: the value that every read of the status register `opcode` gives until the
  // running program or erase ends, as far as nothing but time changes it, and when that is.
  // Such reads change nothing in the part, so a wait reading back to back need not clock
  // each of them. False when that is not known (not busy, a stuck part, another register).
  virtual bool StatusWhileBusy(uint8_t, Micros, uint8_t*, Micros*) const { return false; }
};

std::unique_ptr<Chip> MakeChip(const ChipFacts& facts, uint8_t fill);

// The SFDP table of a flash part as its facts describe it: the header, the Basic Flash
// Parameter Table of 16 DWORDs (the JESD216B layout) and, for parts above 16 MiB, the 4-byte
// address instruction table. The firmware's own encoding of it; the host decodes it with
// its own parser.
std::vector<uint8_t> BuildSfdpTable(const ChipFacts& facts);

// Fills the chip's memory from an image file read straight into it (a copy between would
// hold the chip's size once more), when the file exists; a missing file leaves the chip as
// it is. False with *why when the file is there but cannot be read or holds another number
// of bytes than the chip: such a file must not be replaced by a blank chip later.
bool LoadChipImage(const std::string& path, Chip* chip, std::string* why);

// What an adapter sampling `hostLines` lines sees of bytes a chip drives on `chipLines`
// lines, for as many clocks as the adapter reads `n` bytes. Lines nobody drives read 1.
void ConvertChipOutput(int chipLines, int hostLines, const uint8_t* chipBytes,
                       std::size_t chipAvailable, uint8_t* hostBytes, std::size_t n);

}  // namespace sim
