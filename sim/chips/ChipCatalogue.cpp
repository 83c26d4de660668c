// SPDX-License-Identifier: MIT
#include "sim/chips/ChipCatalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "sim/chips/ChipTables.h"

namespace sim {

namespace {

using Row = std::map<std::string, std::string>;

std::vector<std::string> SplitCsvLine(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.push_back(cell);
      cell.clear();
    } else if (c != '\r') {
      cell += c;
    }
  }
  cells.push_back(cell);
  return cells;
}

std::vector<Row> ParseTable(std::string_view text) {
  std::vector<Row> rows;
  std::vector<std::string> header;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line == "\r") continue;
    std::vector<std::string> cells = SplitCsvLine(line);
    if (header.empty()) {
      header = cells;
      continue;
    }
    Row row;
    for (std::size_t i = 0; i < header.size(); ++i) {
      row[header[i]] = i < cells.size() ? cells[i] : std::string();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<uint32_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.c_str();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    begin += 2;
    base = 16;
  }
  char* end = nullptr;
  unsigned long value = std::strtoul(begin, &end, base);
  if (end == begin || *end != '\0') return std::nullopt;
  return static_cast<uint32_t>(value);
}

void ParseVoltage(const std::string& text, ChipFacts* facts) {
  std::size_t dash = text.find('-');
  if (dash == std::string::npos) return;
  facts->minVolts = std::atof(text.substr(0, dash).c_str());
  facts->maxVolts = std::atof(text.substr(dash + 1).c_str());
}

std::vector<std::string> SplitNotes(const std::string& notes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= notes.size()) {
    std::size_t end = notes.find("; ", start);
    if (end == std::string::npos) end = notes.size();
    if (end > start) out.push_back(notes.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "7F 37 20 13" after a marker, or "(BA 17)".
std::vector<uint8_t> HexBytesAfter(const std::string& note, std::string_view marker) {
  std::vector<uint8_t> bytes;
  std::size_t pos = note.find(marker);
  if (pos == std::string::npos) return bytes;
  pos += marker.size();
  while (pos < note.size()) {
    while (pos < note.size() && (note[pos] == ' ' || note[pos] == '(')) ++pos;
    std::size_t end = pos;
    while (end < note.size() && std::isxdigit(static_cast<unsigned char>(note[end]))) ++end;
    if (end - pos != 2) break;
    bytes.push_back(static_cast<uint8_t>(std::strtoul(note.substr(pos, 2).c_str(), nullptr, 16)));
    pos = end;
  }
  return bytes;
}

// "2x4K+1x8K+1x16K+31x64K".
std::vector<uint32_t> ParseLayout(const std::string& text) {
  std::vector<uint32_t> layout;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t x = text.find('x', pos);
    std::size_t k = text.find('K', pos);
    if (x == std::string::npos || k == std::string::npos || k < x) break;
    unsigned count = static_cast<unsigned>(std::atoi(text.substr(pos, x - pos).c_str()));
    uint32_t size = static_cast<uint32_t>(std::atoi(text.substr(x + 1, k - x - 1).c_str())) * 1024;
    for (unsigned i = 0; i < count; ++i) layout.push_back(size);
    pos = k + 1;
    if (pos < text.size() && text[pos] == '+') ++pos;
  }
  return layout;
}

Micros EraseTime(uint32_t size) {
  if (size <= 256) return flash_times::kPageErase;
  if (size <= 4096) return flash_times::kSectorErase;
  if (size <= 32 * 1024) return flash_times::kBlock32Erase;
  if (size <= 64 * 1024) return flash_times::kBlock64Erase;
  return flash_times::kBlock256Erase;
}

constexpr uint32_t kMiB = 1024 * 1024;
constexpr std::string_view kDieEraseNote = "no whole-chip erase: 0xC4 erases one die of ";
constexpr uint8_t kDieEraseOpcode = 0xC4;

void AddErase(ChipFacts* facts, uint8_t opcode, uint32_t size, bool fourByteAddress = false) {
  for (EraseCommand& e : facts->erases) {
    if (e.opcode == opcode) return;
  }
  EraseCommand e;
  e.opcode = opcode;
  e.size = size;
  e.fourByteAddress = fourByteAddress;
  e.duration = size == 0 ? TypicalChipErase(facts->size) : EraseTime(size);
  facts->erases.push_back(e);
}

// The columns of spi_nor_4byte.csv: how the part reaches the addresses above 16 MiB.
void AddFourByteAddressing(const Row& row, ChipFacts* f) {
  const std::string& method = row.at("addr4_method");
  f->fourByteOpcodes = method.find("opcodes") != std::string::npos;
  f->fourByteMode = method.find("en4b") != std::string::npos;
  // The Macronix parts show the mode in bit 5 of the configuration register read by 15h;
  // the others in bit 0 of status register 3.
  if (f->vendor == "Macronix") f->fourByteStatusBit = 0x20;
  if (!f->fourByteOpcodes) return;
  // A 4-byte erase takes the unit of the 3-byte command of the same kind.
  auto erase4 = [&](const char* opColumn, const char* kbColumn) {
    auto op = Number(row.at(opColumn));
    auto kb = Number(row.at(kbColumn));
    if (op && kb && *kb > 0) AddErase(f, static_cast<uint8_t>(*op), *kb * 1024, true);
  };
  erase4("se4_op", "ser_kb");
  erase4("be4_op", "ber2_kb");
}

// What a note of the SPI NOR part table says about the part, as facts. The first rule whose
// text is the note (or, for a prefix rule, begins it) applies.
struct FlashNoteRule {
  std::string_view text;
  bool prefix;
  void (*apply)(const std::string& note, ChipFacts* f);
};

// "... one die of 64 MiB (2 dice)": a stack of dice, each erased by C4h with an address
// inside it.
void ApplyDieErase(const std::string& note, ChipFacts* f) {
  const uint32_t mib = static_cast<uint32_t>(std::atoi(note.c_str() + kDieEraseNote.size()));
  if (mib > 0 && f->size % (mib * kMiB) == 0 && f->size > mib * kMiB) {
    f->dieSize = mib * kMiB;
    AddErase(f, kDieEraseOpcode, f->dieSize);
    for (EraseCommand& e : f->erases) {
      if (e.opcode == kDieEraseOpcode) e.duration = TypicalChipErase(f->dieSize);
    }
  }
}

constexpr std::string_view kNonUniformD8Note = "0xD8 blocks are non-uniform: ";

void ApplyNonUniformBlocks(const std::string& note, ChipFacts* f) {
  std::vector<uint32_t> layout = ParseLayout(note.substr(kNonUniformD8Note.size()));
  for (EraseCommand& e : f->erases) {
    if (e.opcode == 0xD8) e.layout = layout;
  }
}

using S = const std::string&;
constexpr FlashNoteRule kFlashNoteRules[] = {
    {"no 9Fh JEDEC ID", false, [](S, ChipFacts* f) { f->jedecId.clear(); }},
    {"9Fh returns 4 bytes:", true,
     [](S n, ChipFacts* f) { f->jedecId = HexBytesAfter(n, "9Fh returns 4 bytes:"); }},
    {"9Fh returns continuation 7F then", true,
     [](S n, ChipFacts* f) {
       f->jedecId = HexBytesAfter(n, "then");
       f->jedecId.insert(f->jedecId.begin(), 0x7F);
     }},
    {"identify with REMS 90h", true, [](S n, ChipFacts* f) { f->remsId = HexBytesAfter(n, "->"); }},
    {"flashrom probes with REMS 90h", true,
     [](S n, ChipFacts* f) { f->remsId = HexBytesAfter(n, "90h"); }},
    {"identify with RES ABh", true, [](S n, ChipFacts* f) { f->resId = HexBytesAfter(n, "->"); }},
    {"identify with 15h", true, [](S n, ChipFacts* f) { f->atmelId = HexBytesAfter(n, "->"); }},
    {"a 1-byte 01h write clears QE on this generation", false,
     [](S, ChipFacts* f) { f->oneByteWrsrClearsSr2 = true; }},
    {"SR2 also writable with 31h", false, [](S, ChipFacts* f) { f->accepts31h = true; }},
    {"flashrom writes SR2 with 31h", false, [](S, ChipFacts* f) { f->accepts31h = true; }},
    {"no page program: byte program 02h or AAI word program ADh", true,
     [](S, ChipFacts* f) { f->aaiWordProgram = f->byteProgramOnly; }},
    {"status register write needs EWSR 50h", true,
     [](S, ChipFacts* f) { f->statusWriteEnable = StatusWriteEnable::EwsrOnly; }},
    {"BP bits usually set at power-up", true, [](S, ChipFacts* f) { f->protectedAtPowerUp = true; }},
    {"all blocks write-protected at power-up", true,
     [](S, ChipFacts* f) { f->lockedAtPowerUp = true; }},
    {"global block protection active at power-up", true,
     [](S, ChipFacts* f) { f->lockedAtPowerUp = true; }},
    {"0xD7 also erases 4 KiB", false, [](S, ChipFacts* f) { AddErase(f, 0xD7, 4096); }},
    {"0x52 also erases 64 KiB", false, [](S, ChipFacts* f) { AddErase(f, 0x52, 65536); }},
    {"0xD8 also erases 32 KiB", false, [](S, ChipFacts* f) { AddErase(f, 0xD8, 32768); }},
    {"0x20 erases 64 KiB here", true, [](S, ChipFacts* f) { AddErase(f, 0x20, 65536); }},
    {"0x81 erases 256 bytes (page erase)", false, [](S, ChipFacts* f) { AddErase(f, 0x81, 256); }},
    {"family also has 81h 256-byte page erase", false,
     [](S, ChipFacts* f) { AddErase(f, 0x81, 256); }},
    {"0xDB erases 256 bytes (page erase)", false, [](S, ChipFacts* f) { AddErase(f, 0xDB, 256); }},
    // The 4-byte-address erases count only where the part has the 4-byte opcodes.
    {"0x5C erases 32 KiB with a 4-byte address", false,
     [](S, ChipFacts* f) {
       if (f->fourByteOpcodes) AddErase(f, 0x5C, 32768, true);
     }},
    {"0x53 erases 32 KiB with a 4-byte address", false,
     [](S, ChipFacts* f) {
       if (f->fourByteOpcodes) AddErase(f, 0x53, 32768, true);
     }},
    {"4-byte 32 KiB erase 0x53", false,
     [](S, ChipFacts* f) {
       if (f->fourByteOpcodes) AddErase(f, 0x53, 32768, true);
     }},
    {"B7h/E9h need WREN (06h) first", false, [](S, ChipFacts* f) { f->fourByteModeNeedsWren = true; }},
    {"leaving 4-byte mode sets the EAR to 1", true, [](S, ChipFacts* f) { f->exitSetsEar = true; }},
    {"extended address register written with C5h", true,
     [](S, ChipFacts* f) {
       f->earWriteOp = 0xC5;
       f->earReadOp = 0xC8;
     }},
    {"extended/bank address register written with 17h", true,
     [](S, ChipFacts* f) {
       f->earWriteOp = 0x17;
       f->earReadOp = 0x16;
     }},
    {"setting bit7 of that register switches to 4-byte", true,
     [](S, ChipFacts* f) { f->earBit7SelectsFourByte = true; }},
    {kDieEraseNote, true, ApplyDieErase},
    {kNonUniformD8Note, true, ApplyNonUniformBlocks},
};

void ApplyFlashNote(const std::string& note, ChipFacts* f) {
  for (const FlashNoteRule& rule : kFlashNoteRules) {
    if (rule.prefix ? StartsWith(note, rule.text) : note == rule.text) {
      rule.apply(note, f);
      return;
    }
  }
}

// The columns every table has: vendor, part, size and page size (the kind's usual one when
// the row leaves it empty).
ChipFacts FactsFromRow(const Row& row, ChipKind kind, uint32_t usualPage) {
  ChipFacts f;
  f.kind = kind;
  f.vendor = row.at("vendor");
  f.name = row.at("part");
  f.size = Number(row.at("size_bytes")).value_or(0);
  f.pageSize = Number(row.at("page_size")).value_or(usualPage);
  return f;
}

ChipFacts FlashFromRow(const Row& row) {
  ChipFacts f = FactsFromRow(row, ChipKind::SpiFlash, 256);
  f.byteProgramOnly = f.pageSize <= 1;
  if (f.byteProgramOnly) f.pageSize = 1;
  f.addressBytes = 3;
  ParseVoltage(row.at("voltage"), &f);
  f.pageProgram = f.name.find("JV") != std::string::npos ? flash_times::kPageProgramJv
                                                         : flash_times::kPageProgram;
  f.byteProgram = flash_times::kByteProgram;
  f.statusWrite = flash_times::kStatusWrite;

  uint32_t mfr = Number(row.at("jedec_mfr")).value_or(0xFF);
  uint32_t dev = Number(row.at("jedec_dev")).value_or(0xFFFF);
  f.jedecId = {static_cast<uint8_t>(mfr), static_cast<uint8_t>(dev >> 8),
               static_cast<uint8_t>(dev)};
  // Parts whose last ID byte is the JEDEC capacity code (size = 2^code) answer the older
  // 90h/ABh requests with that code minus one; others with the ID byte itself.
  uint8_t legacy = static_cast<uint8_t>(dev);
  if (legacy > 0 && legacy < 32 && (1ull << legacy) == f.size) --legacy;
  f.remsId = {static_cast<uint8_t>(mfr), legacy};
  f.resId = {legacy};

  auto erase = [&](const char* kbColumn, const char* opColumn) {
    auto kb = Number(row.at(kbColumn));
    auto op = Number(row.at(opColumn));
    if (kb && op && *kb > 0) AddErase(&f, static_cast<uint8_t>(*op), *kb * 1024);
  };
  erase("ser_kb", "ser_op");
  erase("ber1_kb", "ber1_op");
  erase("ber2_kb", "ber2_op");
  if (auto cer = Number(row.at("cer_op"))) {
    AddErase(&f, static_cast<uint8_t>(*cer), 0);
    if (*cer == 0xC7) AddErase(&f, 0x60, 0);
  }

  f.dualRead = row.at("dual_read") == "yes";
  const std::string& qe = row.at("qe_method");
  if (qe == "sr2_bit1_via_wrsr_2bytes") f.quadEnable = QuadEnable::Sr2Bit1;
  else if (qe == "sr2_bit1_via_31h") f.quadEnable = QuadEnable::Sr2Bit1Via31h;
  else if (qe == "sr1_bit6_via_wrsr_1byte") f.quadEnable = QuadEnable::Sr1Bit6;
  else if (qe == "cfg_bit7_via_3eh") f.quadEnable = QuadEnable::ConfigBit7;
  else if (qe == "none_needed") f.quadEnable = QuadEnable::AlwaysOn;
  else f.quadEnable = QuadEnable::NotAvailable;
  const bool quadPossible = f.quadEnable != QuadEnable::NotAvailable;
  f.quadRead = quadPossible && row.at("quad_read") == "yes";
  if (quadPossible) f.quadProgramOp = static_cast<uint8_t>(Number(row.at("quad_pp_op")).value_or(0));
  f.accepts31h = row.at("wrsr2_supported") == "yes" || f.quadEnable == QuadEnable::Sr2Bit1Via31h;
  if (row.count("addr4_method")) AddFourByteAddressing(row, &f);
  // Every Micron part of the table above 16 MiB has the flag status register (the notes say
  // so for the MT25Q and N25Q parts; the MT35X has it too), as the device database assumes.
  f.flagStatusRegister = f.vendor == "Micron" && f.size > 16 * kMiB;

  for (const std::string& note : SplitNotes(row.at("notes"))) ApplyFlashNote(note, &f);
  if (f.byteProgramOnly) {
    // Erases take as long as the datasheets of these parts say, far shorter than a paged
    // part's.
    for (EraseCommand& e : f.erases) {
      e.duration = e.size == 0 ? flash_times::kByteProgramChipErase
                               : flash_times::kByteProgramEraseUnit;
    }
  }
  return f;
}

ChipFacts SpiEepromFromRow(const Row& row) {
  ChipFacts f = FactsFromRow(row, ChipKind::SpiEeprom, 16);
  f.addressBytes = static_cast<int>(Number(row.at("address_bytes")).value_or(2));
  f.a8InOpcode = row.at("a8_in_opcode") == "yes";
  f.readOp = static_cast<uint8_t>(Number(row.at("read_op")).value_or(0x03));
  f.writeOp = static_cast<uint8_t>(Number(row.at("write_op")).value_or(0x02));
  f.wrdiOp = static_cast<uint8_t>(Number(row.at("wrdi_op")).value_or(0x04));
  f.wrenOp = static_cast<uint8_t>(Number(row.at("wren_op")).value_or(0x06));
  f.rdsrOp = static_cast<uint8_t>(Number(row.at("rdsr_op")).value_or(0x05));
  f.wrsrOp = static_cast<uint8_t>(Number(row.at("wrsr_op")).value_or(0x01));
  f.writeCycle = kSpiEepromWriteCycle;
  ParseVoltage(row.at("voltage"), &f);
  return f;
}

ChipFacts I2cEepromFromRow(const Row& row) {
  ChipFacts f = FactsFromRow(row, ChipKind::I2cEeprom, 8);
  f.addressBytes = static_cast<int>(Number(row.at("address_bytes")).value_or(1));
  f.deviceByte = static_cast<uint8_t>(Number(row.at("device_address")).value_or(0xA0));
  f.writeCycle = static_cast<Micros>(Number(row.at("write_cycle_ms")).value_or(5)) * 1000;
  f.ferroelectric = f.writeCycle == 0 || f.pageSize >= f.size;
  ParseVoltage(row.at("voltage"), &f);
  const std::string& bits = row.at("block_select_bits");
  if (bits == "bit1=A8") { f.blockBitFirst = 1; f.blockBitCount = 1; f.blockAddressShift = 8; }
  else if (bits == "bits1-2=A8-A9") { f.blockBitFirst = 1; f.blockBitCount = 2; f.blockAddressShift = 8; }
  else if (bits == "bits1-3=A8-A10") { f.blockBitFirst = 1; f.blockBitCount = 3; f.blockAddressShift = 8; }
  else if (bits == "bit1=A16") { f.blockBitFirst = 1; f.blockBitCount = 1; f.blockAddressShift = 16; }
  else if (bits == "bit3=A16") {
    f.blockBitFirst = 3; f.blockBitCount = 1; f.blockAddressShift = 16;
    // The 24xx1025 kind keeps sequential reads inside each 64 KiB half.
    f.wrapInsideBlock = true;
  }
  else if (bits == "bits1-2=A16-A17") { f.blockBitFirst = 1; f.blockBitCount = 2; f.blockAddressShift = 16; }
  return f;
}

std::vector<ChipFacts> BuildCatalogue() {
  std::vector<ChipFacts> parts;
  for (const Row& row : ParseTable(kSpiNorTable)) parts.push_back(FlashFromRow(row));
  for (const Row& row : ParseTable(kSpiNor4ByteTable)) parts.push_back(FlashFromRow(row));
  for (const Row& row : ParseTable(kSpiEepromTable)) parts.push_back(SpiEepromFromRow(row));
  for (const Row& row : ParseTable(kI2cEepromTable)) parts.push_back(I2cEepromFromRow(row));
  return parts;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Micros TypicalChipErase(uint32_t size) {
  return std::max<Micros>(1000000, flash_times::kChipErasePerMiB * static_cast<Micros>(size) /
                                       (1024 * 1024));
}

void UseMaximumTimes(ChipFacts* facts) {
  if (facts->kind != ChipKind::SpiFlash) return;
  if (facts->pageProgram == flash_times::kPageProgram ||
      facts->pageProgram == flash_times::kPageProgramJv) {
    facts->pageProgram = flash_times::kPageProgramMax;
  }
  if (facts->statusWrite == flash_times::kStatusWrite) {
    facts->statusWrite = flash_times::kStatusWriteMax;
  }
  if (facts->byteProgram == flash_times::kByteProgram) {
    facts->byteProgram = flash_times::kByteProgramMax;
  }
  const Micros typicalChip = TypicalChipErase(facts->size);
  for (EraseCommand& e : facts->erases) {
    if (facts->byteProgramOnly && e.duration == flash_times::kByteProgramChipErase && e.size == 0) {
      e.duration = flash_times::kByteProgramChipEraseMax;
    } else if (facts->byteProgramOnly && e.duration == flash_times::kByteProgramEraseUnit) {
      e.duration = flash_times::kByteProgramEraseUnitMax;
    } else if (e.size == 0 && e.duration == typicalChip) {
      e.duration = typicalChip * flash_times::kChipEraseMaxFactor;
    } else if (e.duration == flash_times::kSectorErase && e.size == 4096) {
      e.duration = flash_times::kSectorEraseMax;
    } else if (e.duration == flash_times::kBlock32Erase && e.size == 32768) {
      e.duration = flash_times::kBlock32EraseMax;
    } else if (e.duration == flash_times::kBlock64Erase && e.size == 65536) {
      e.duration = flash_times::kBlock64EraseMax;
    }
  }
}

const std::vector<ChipFacts>& CatalogueParts() {
  static const std::vector<ChipFacts> parts = BuildCatalogue();
  return parts;
}

const ChipFacts* FindCataloguePart(std::string_view name) {
  const auto& parts = CatalogueParts();
  for (const ChipFacts& f : parts) {
    if (EqualNoCase(f.name, name)) return &f;
  }
  for (const ChipFacts& f : parts) {
    if (f.name.size() > name.size() && f.name[name.size()] == '-' &&
        EqualNoCase(std::string_view(f.name).substr(0, name.size()), name)) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace sim
