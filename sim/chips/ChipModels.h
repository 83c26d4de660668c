// SPDX-License-Identifier: MIT
// The three chip families: 24xx I2C EEPROMs (and I2C FRAMs), 25xx SPI EEPROMs and SPI NOR
// Flash. Each follows its family's datasheet behaviour as far as a programmer can observe it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/chips/Chip.h"

namespace sim {

class I2cEeprom : public I2cChip {
 public:
  I2cEeprom(const ChipFacts& facts, uint8_t fill);

  void PowerUp(Micros now) override;
  void PowerDown() override;
  bool Busy(Micros now) const override;
  std::vector<uint8_t> StatusRegisters(Micros) const override { return {}; }

  bool Address(uint8_t address7, bool read, Micros now) override;
  std::size_t Write(const uint8_t* data, std::size_t n, Micros now) override;
  void Read(uint8_t* out, std::size_t n) override;
  void Stop(Micros now) override;

 private:
  uint32_t BlockOf(uint8_t address7) const;
  bool Matches(uint8_t address7) const;

  enum class Phase : uint8_t { Idle, WordAddress, Data, Reading };
  Phase m_phase = Phase::Idle;
  uint32_t m_block = 0;     // high address bits from the device byte
  uint32_t m_word = 0;      // word address being assembled
  int m_wordBytes = 0;      // word-address bytes received
  uint32_t m_pointer = 0;   // internal address counter
  // Page-write buffer: latched bytes are programmed at the stop condition.
  std::vector<uint8_t> m_page;
  std::vector<bool> m_pageTouched;
  uint32_t m_pageBase = 0;
  bool m_pageLoaded = false;
  Micros m_busyUntil = 0;
};

class SpiEeprom : public SpiChip {
 public:
  SpiEeprom(const ChipFacts& facts, uint8_t fill);

  void PowerUp(Micros now) override;
  void PowerDown() override;
  bool Busy(Micros now) const override;
  std::vector<uint8_t> StatusRegisters(Micros now) const override;

  void Select(Micros now) override;
  void Transfer(int lines, const uint8_t* mosi, uint8_t* miso, std::size_t n,
                Micros now) override;
  void Deselect(Micros now) override;

 private:
  uint8_t Status(Micros now) const;
  bool Protected(uint32_t address) const;

  enum class Phase : uint8_t { Opcode, Address, ReadData, WriteData, StatusOut, StatusIn, Ignore };
  Phase m_phase = Phase::Opcode;
  uint8_t m_opcode = 0;
  bool m_high = false;        // A8 from the opcode
  uint32_t m_address = 0;
  int m_addressBytes = 0;
  uint8_t m_status = 0;       // BP bits and WPEN; WIP and WEL are kept apart
  bool m_wel = false;
  std::vector<uint8_t> m_page;
  std::vector<bool> m_pageTouched;
  uint32_t m_pageBase = 0;
  bool m_written = false;
  uint8_t m_newStatus = 0;
  bool m_statusReceived = false;
  Micros m_busyUntil = 0;
};

struct SpiFlashDecoder;

class SpiFlash : public SpiChip {
 public:
  SpiFlash(const ChipFacts& facts, uint8_t fill);

  void PowerUp(Micros now) override;
  void PowerDown() override;
  bool Busy(Micros now) const override;
  std::vector<uint8_t> StatusRegisters(Micros now) const override;

  void Select(Micros now) override;
  void Transfer(int lines, const uint8_t* mosi, uint8_t* miso, std::size_t n,
                Micros now) override;
  void Deselect(Micros now) override;
  bool StatusWhileBusy(uint8_t opcode, Micros now, uint8_t* value, Micros* end) const override;

  bool QuadEnabled() const;
  bool FourByteAddressing() const { return m_fourByte; }
  uint8_t ExtendedAddress() const { return m_ear; }

 private:
  friend struct SpiFlashDecoder;
  enum class Op : uint8_t {
    None, Ignore, Read, FastRead, DualRead, QuadRead, Program, QuadProgram, AaiProgram, Erase,
    ReadStatus1, ReadStatus2, ReadStatus3, ReadConfig, WriteStatus, WriteStatus2, WriteConfig,
    ReadId, ReadRems, ReadRes, ReadAtmelId, ReadEar, WriteEar, ReadFlagStatus, ReadSfdp,
    ReadBlockProtection,
  };
  enum class Phase : uint8_t { Opcode, Address, Dummy, DataOut, DataIn, RegisterIn, Done };

  // What a supply loss clears: the latches, a command under way, a program or erase running.
  void ForgetVolatileState();

  void Decode(uint8_t opcode, Micros now);
  void FinishCommand(Micros now);
  void FinishProgram(Micros now);
  void FinishErase(Micros now);
  void EraseRange(uint32_t* first, uint32_t* length) const;
  void FinishStatusWrite(Micros now);
  void FinishEarWrite();
  void ReadArray(int lines, uint8_t* miso, std::size_t n);
  bool Protected(uint32_t first, uint32_t length) const;
  // Every block-protect bit of status register 1 (BP0-BP2, and BP3 where QE is not there).
  uint8_t AllBlockProtectBits() const;
  uint8_t Status1(Micros now) const;
  uint8_t FlagStatus(Micros now) const;
  // While a program, erase or status write runs only the status reads are answered: what a
  // command of this opcode then does (a status read, or Ignore).
  Op OpWhileBusy(uint8_t opcode) const;
  uint8_t BlockProtectionByte(std::size_t index) const;
  // The die that holds an address (0 on a part of one die).
  int DieOf(uint32_t address) const;
  uint32_t AddressMask() const { return m_facts.size - 1; }
  // Where a command's address lands: four bytes reach the whole part, three the bank of
  // the extended address register. Sets the bounds inside which a read wraps.
  uint32_t ResolveAddress(uint32_t received);
  uint8_t Status3() const;
  const std::vector<uint8_t>* IdBytes() const;
  // How long a program of the bytes from `address` on keeps the part busy, faults included.
  Micros ProgramTime(uint32_t address, Micros typical) const;
  // An AAI word program ended by chip select: enters the mode with the first word, programs
  // the word and moves on by two bytes.
  void FinishAaiWord(Micros now);

  Phase m_phase = Phase::Opcode;
  Op m_op = Op::None;
  uint8_t m_opcode = 0;
  int m_addressNeeded = 0, m_addressGot = 0;
  uint32_t m_wrapBase = 0, m_wrapSize = 0;  // a read wraps inside [base, base + size)
  int m_addressLines = 1;
  uint32_t m_address = 0;
  int m_dummyClocks = 0;
  int m_dataLines = 1;
  const EraseCommand* m_erase = nullptr;
  std::size_t m_outIndex = 0;          // position in an id or register output
  uint8_t m_registerBytes[3] = {};
  int m_registerGot = 0;
  // Page program: data latched into the page buffer and programmed at chip select release.
  std::vector<uint8_t> m_page;
  uint32_t m_pageBase = 0;
  uint32_t m_pageOffset = 0;
  std::size_t m_programmed = 0;
  // AAI word program (ADh): the mode lasts from the first word until WRDI; the part programs
  // each word at the address after the last one.
  bool m_aai = false;
  uint32_t m_aaiAddress = 0;
  uint8_t m_aaiWord[2] = {0xFF, 0xFF};

  uint8_t m_sr1 = 0;   // without WIP and WEL
  uint8_t m_sr2 = 0;
  uint8_t m_sr3 = 0;
  uint8_t m_config = 0;
  bool m_wel = false;
  bool m_ewsr = false;      // 50h seen just before
  bool m_locked = false;    // every block locked until 98h
  bool m_quadFlag = false;  // QuadEnable::Command
  bool m_fourByte = false;  // 4-byte address mode (B7h)
  uint8_t m_ear = 0;        // extended address register: the bank of 3-byte addresses
  Micros m_busyUntil = 0;
  // The die whose program or erase keeps the part busy; -1 when every die works (a status
  // write, a chip erase).
  int m_busyDie = -1;
  uint8_t m_flagFailures = 0;  // failure bits of the flag status register, until 50h
  std::vector<uint8_t> m_sfdp;  // what 5Ah reads from address 0; empty: no 5Ah
};

}  // namespace sim
