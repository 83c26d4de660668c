// SPDX-License-Identifier: MIT
// The KOR-TARVIK2 programs of the 13 operations: each makes one command program (set-up,
// one group of commands per page or erase unit, ending) into a CTarvik2Packet and finishes
// its last segment. A program is made in steps, so that the executor can make it while it
// uploads it (ProgramSteps); the Build functions make it whole at once. Running it is the
// executor's job.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/Records.h"
#include "control/Tarvik2Packet.h"

namespace chipwright {

// Absolute command numbers between which the progress runs.
struct ProgramMarks {
  uint32_t firstCommand = 0;  // the OP_WAIT_PROCESS that ends the set-up
  uint32_t lastCommand = 0;   // the last data command of the program
};

// A program in steps: step 0 sets the adapter up, each further step adds the commands of
// one page, chunk or erase unit, the last one ends the program. Making the steps again
// gives the same bytes, so a program can be made anew for a run again. The inputs the
// steps were made from (settings, records, source image) must outlive them.
struct ProgramSteps {
  uint32_t count = 0;
  // Appends the commands of `step` and sets the marks that step decides.
  std::function<void(CTarvik2Packet&, uint32_t step, ProgramMarks&)> add;
};

// Makes every step into the packet: the whole program.
ProgramMarks BuildProgram(CTarvik2Packet& packet, const ProgramSteps& steps);
// The marks of the program, numbered without keeping its bytes.
ProgramMarks CountProgram(const ProgramSteps& steps);

// Voltage code of OP_POWER_CONTROL for a PowerLevel setting; 0 for a level the adapter
// has no code for.
uint8_t VoltageCode(int32_t powerLevel);

// Whether the adapter supplies the part: PowerCtrl 1 and a level it has a code for. An
// unknown level never switches the supply on at a guessed voltage.
bool SupplyOn(const AdapterSettings& settings);

// Splits the bytes start … start + extent - 1 into transfers that never cross a page
// boundary: a short first chunk up to the first boundary when start lies inside a page,
// whole pages, and a short last chunk. From address 0 the chunks are whole pages and a tail.
struct ChunkPlan {
  uint32_t chunkSize = 0;
  uint32_t head = 0;  // bytes of the short first chunk, 0 when none
  uint32_t wholeChunks = 0;
  uint32_t tail = 0;  // bytes of the short last chunk, 0 when none
  uint32_t Count() const { return (head ? 1 : 0) + wholeChunks + (tail ? 1 : 0); }
  // Where a chunk begins, counted from start.
  uint32_t OffsetOf(uint32_t chunk) const {
    if (head == 0) return chunk * chunkSize;
    return chunk == 0 ? 0 : head + (chunk - 1) * chunkSize;
  }
  uint32_t SizeOf(uint32_t chunk) const {
    if (head != 0 && chunk == 0) return head;
    return chunk - (head ? 1 : 0) < wholeChunks ? chunkSize : tail;
  }
};
ChunkPlan PlanChunks(uint32_t start, uint32_t extent, uint32_t pageSize);

// ---- I2C EEPROM ----
// The steps of the two programs below.
ProgramSteps I2cReadSteps(const MemoryDevice& device, const AdapterSettings& settings,
                          uint32_t extent, uint32_t start = 0);
ProgramSteps I2cWriteSteps(const MemoryDevice& device, const AdapterSettings& settings,
                           const uint8_t* source, uint32_t extent, uint32_t start = 0);
// Reads `extent` bytes from address start on.
ProgramMarks BuildI2cReadProgram(CTarvik2Packet& packet, const MemoryDevice& device,
                                 const AdapterSettings& settings, uint32_t extent,
                                 uint32_t start = 0);
// Writes `extent` bytes of source (just the bytes of that range) to the addresses from start
// on, page by page with acknowledge polling.
ProgramMarks BuildI2cWriteProgram(CTarvik2Packet& packet, const MemoryDevice& device,
                                  const AdapterSettings& settings, const uint8_t* source,
                                  uint32_t extent, uint32_t start = 0);

// ---- SPI EEPROM and Flash ----
// Micron's flag status register (70h): bit 7 is 1 once a program or erase has ended (the
// opposite sense of WIP); bit 5 reports a failed erase, bit 4 a failed program and bit 1 one
// refused because the area is protected. The write and erase programs of a part with
// MemoryDevice::flagStatusRegister poll its ready bit and end by reading it back (the
// program's one byte of data).
inline constexpr uint8_t kReadFlagStatus = 0x70;
// EWSR: on the parts whose status register write must follow it (MemoryDevice::
// ewsrBeforeWrsr) in place of WREN. The same opcode clears the flag status register above.
inline constexpr uint8_t kEnableStatusWrite = 0x50;
inline constexpr uint8_t kClearFlagStatus = 0x50;  // clears the failure bits
// The block protection register of the parts whose blocks are locked at power-up
// (MemoryDevice::blocksLockedAtPowerUp): RBPR reads it, ULBPR (after WREN) clears it.
inline constexpr uint8_t kReadBlockProtection = 0x72;
inline constexpr uint8_t kGlobalBlockUnlock = 0x98;
inline constexpr uint8_t kFlagStatusReady = 0x80;
inline constexpr uint8_t kFlagStatusFailureBits = 0x32;
// What the host makes of the register read at the end: a failure bit set, or the part still
// busy after the last wait.
constexpr bool FlagStatusShowsFailure(uint8_t value) {
  return (value & kFlagStatusFailureBits) != 0 || (value & kFlagStatusReady) == 0;
}

// What a write or erase program reads at its end for the host to check: nothing, the flag
// status register, or on a part programmed by AAI words status register 1, whose BUSY, WEL
// and AAI bits must all be clear once the last sequence has ended with WRDI.
enum class EndCheck : uint8_t { kNone, kFlagStatus, kAaiStatus };
EndCheck WriteEndCheck(const MemoryDevice& device);
EndCheck EraseEndCheck(const MemoryDevice& device);
inline constexpr uint8_t kAaiStatusFailureBits = 0x43;  // AAI, WEL, BUSY
bool EndStatusShowsFailure(EndCheck check, uint8_t value);

// Parts whose page is this long or longer are read a page per command; SPI Flash parts
// with shorter pages (those without a page program) in longer runs.
inline constexpr uint32_t kLongReadFromPage = 256;
uint32_t ReadChunkSize(const MemoryDevice& device);

// The longest a byte or AAI word program takes on the parts without a page program (SST25VF
// datasheets: TBP at most 10 us, typically 7 us). After each byte or word the adapter reads
// the status back to back until the part is ready, at most WordPollLimit times: reads that
// last this long at the asked clock, and one more. The worst case of a word within its
// datasheet is then 10 us and one read (0.33 us at 48 MHz) after its transfer.
inline constexpr int32_t kWordProgramMaxUs = 10;
uint32_t WordPollLimit(const AdapterSettings& settings);

struct SpiProgramInputs {
  const MemoryDevice* device = nullptr;
  const SpiInstructionSet* instructions = nullptr;
  const SpiDualQuadSet* dualQuad = nullptr;  // needed for DUAL and QUAD
  const SpiQuadModeSet* quadMode = nullptr;  // null = no quad switch
  const AdapterSettings* settings = nullptr;
  // Status register 1 as the host last wrote it, written again after the set-up of the write,
  // erase and status-read programs of a part whose protection bits come back at power-up
  // (MemoryDevice::protectedAtPowerUp); null = nothing to restore.
  const uint8_t* restoredStatus = nullptr;
  // After that, on a part whose blocks are locked at power-up: WREN and ULBPR, which the host
  // asked for once.
  bool unlockBlocks = false;
};

// The quad-enable (enable) or quad-disable method of the part; returns the number of its
// last transfer, or -1 when the part has no method.
int32_t AddQuadSwitch(CTarvik2Packet& packet, const SpiProgramInputs& in, bool enable);

// The steps of the programs below, of the same arguments (unitStarts is kept by address).
ProgramSteps SpiReadSteps(const SpiProgramInputs& in, uint32_t extent, uint32_t start = 0);
ProgramSteps SpiWriteSteps(const SpiProgramInputs& in, const uint8_t* source, uint32_t extent,
                           uint32_t start = 0);
ProgramSteps SpiChipEraseSteps(const SpiProgramInputs& in, uint8_t chipEraseOpcode);
ProgramSteps SpiSectorEraseSteps(const SpiProgramInputs& in, uint8_t eraseOpcode,
                                 const std::vector<uint32_t>& unitStarts);
ProgramSteps SpiReadRegisterSteps(const SpiProgramInputs& in, uint8_t opcode, uint32_t count);
// Sends the command bytes and reads `count` bytes back (the SFDP read: 5Ah, address, dummy).
ProgramSteps SpiReadAfterCommandSteps(const SpiProgramInputs& in, std::vector<uint8_t> command,
                                      uint32_t count);
ProgramSteps SpiWriteStatusSteps(const SpiProgramInputs& in, uint8_t status1);
ProgramSteps SpiLeaveFourByteModeSteps(const SpiProgramInputs& in);

// Read and program `extent` bytes from address start on (source holds just those bytes).
ProgramMarks BuildSpiReadProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                 uint32_t extent, uint32_t start = 0);
ProgramMarks BuildSpiWriteProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                  const uint8_t* source, uint32_t extent, uint32_t start = 0);
ProgramMarks BuildSpiChipEraseProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                      uint8_t chipEraseOpcode);
ProgramMarks BuildSpiSectorEraseProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                        uint8_t eraseOpcode,
                                        const std::vector<uint32_t>& unitStarts);

// Sends one opcode and reads `count` bytes back: the JEDEC identification (9Fh, three
// bytes), a status register (05h, one byte).
ProgramMarks BuildSpiReadRegisterProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                         uint8_t opcode, uint32_t count);
// WREN, WRSR with one byte of status register 1, the status poll, WRDI.
ProgramMarks BuildSpiWriteStatusProgram(CTarvik2Packet& packet, const SpiProgramInputs& in,
                                        uint8_t status1);

// Parts of address types 6 and 7 are in 4-byte mode while the read, write and sector-erase
// programs run. When such a program fails part-way the adapter stops before it switches the
// part back; this program does it: it waits until the part is no longer busy, leaves the
// 4-byte mode (and clears the extended address register for type 7) and drops the write
// enable.
ProgramMarks BuildSpiLeaveFourByteModeProgram(CTarvik2Packet& packet, const SpiProgramInputs& in);

}  // namespace chipwright
