// SPDX-License-Identifier: MIT
#include "sim/chips/SimConfig.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <utility>

#include "sim/chips/ChipCatalogue.h"

namespace sim {

namespace {

constexpr std::size_t kMaxSerialLength = 12;  // the serial text request carries 12 characters
constexpr unsigned kMaxBlocks = 255;
constexpr std::size_t kSfdpAddressSpace = 16u * 1024 * 1024;  // 5Ah takes three address bytes

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? text.size() - start
                                                                     : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::optional<double> ParseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<bool> ParseYesNo(std::string_view text) {
  std::string v = Lower(text);
  if (v == "yes" || v == "on" || v == "1" || v == "true") return true;
  if (v == "no" || v == "off" || v == "0" || v == "false") return false;
  return std::nullopt;
}

bool ParseVoltageRange(std::string_view text, double* low, double* high) {
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  auto a = ParseDouble(text.substr(0, dash));
  auto b = ParseDouble(text.substr(dash + 1));
  if (!a || !b || *a <= 0 || *b < *a) return false;
  *low = *a;
  *high = *b;
  return true;
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint8_t CapacityCode(uint32_t size) {
  uint8_t code = 0;
  while ((1u << code) < size) ++code;
  return code;
}

constexpr uint32_t kFourByteBoundary = 16u * 1024 * 1024;

// 21h (4 KiB), 5Ch and 53h (32 KiB), DCh (64 KiB and more) take four address bytes.
bool IsFourByteEraseOpcode(uint8_t opcode) {
  return opcode == 0x21 || opcode == 0x5C || opcode == 0x53 || opcode == 0xDC;
}

// Base facts of a generic part of a kind, for a size.
ChipFacts GenericFacts(std::string_view kind, uint32_t size) {
  ChipFacts f;
  f.size = size;
  if (kind == "spi-flash") {
    f.kind = ChipKind::SpiFlash;
    f.name = "spi-flash";
    f.pageSize = 256;
    f.addressBytes = 3;
    f.minVolts = 2.7;
    f.maxVolts = 3.6;
    f.jedecId = {0xEF, 0x40, CapacityCode(size)};
    f.remsId = {0xEF, static_cast<uint8_t>(CapacityCode(size) - 1)};
    f.resId = {static_cast<uint8_t>(CapacityCode(size) - 1)};
    auto erase = [&](uint8_t op, uint32_t bytes, Micros us) {
      EraseCommand e;
      e.opcode = op;
      e.size = bytes;
      e.duration = us;
      f.erases.push_back(e);
    };
    erase(0x20, 4096, flash_times::kSectorErase);
    erase(0x52, 32768, flash_times::kBlock32Erase);
    erase(0xD8, 65536, flash_times::kBlock64Erase);
    Micros chip = TypicalChipErase(size);
    erase(0xC7, 0, chip);
    erase(0x60, 0, chip);
    if (size > kFourByteBoundary) {
      // Above 16 MiB as a Winbond W25Q256JV: 4-byte opcodes, B7h/E9h and C5h/C8h.
      erase(0x21, 4096, flash_times::kSectorErase);
      erase(0x5C, 32768, flash_times::kBlock32Erase);
      erase(0xDC, 65536, flash_times::kBlock64Erase);
      for (std::size_t i = f.erases.size() - 3; i < f.erases.size(); ++i) {
        f.erases[i].fourByteAddress = true;
      }
      f.fourByteOpcodes = true;
      f.fourByteMode = true;
      f.earWriteOp = 0xC5;
      f.earReadOp = 0xC8;
    }
    f.dualRead = true;
    f.quadRead = true;
    f.quadProgramOp = 0x32;
    f.quadEnable = QuadEnable::Sr2Bit1;
    f.accepts31h = true;
    f.pageProgram = flash_times::kPageProgram;
    f.statusWrite = flash_times::kStatusWrite;
  } else if (kind == "spi-eeprom") {
    f.kind = ChipKind::SpiEeprom;
    f.name = "spi-eeprom";
    f.pageSize = size <= 512 ? 16 : (size <= 16384 ? 32 : 64);
    f.addressBytes = size <= 512 ? 1 : (size <= 65536 ? 2 : 3);
    f.a8InOpcode = size == 512;
    f.minVolts = 1.8;
    f.maxVolts = 5.5;
    f.writeCycle = kSpiEepromWriteCycle;
  } else {
    f.kind = ChipKind::I2cEeprom;
    f.name = "i2c-eeprom";
    f.pageSize = size <= 256 ? 8 : (size <= 2048 ? 16 : (size <= 16384 ? 32 : 64));
    f.addressBytes = size <= 2048 ? 1 : 2;
    f.deviceByte = 0xA0;
    f.minVolts = 1.7;
    f.maxVolts = 5.5;
    f.writeCycle = 5000;
    if (size == 512 || size == 1024 || size == 2048) {
      f.blockBitFirst = 1;
      f.blockBitCount = size == 512 ? 1 : size == 1024 ? 2 : 3;
      f.blockAddressShift = 8;
    } else if (size == 131072 || size == 262144) {
      f.blockBitFirst = 1;
      f.blockBitCount = size == 131072 ? 1 : 2;
      f.blockAddressShift = 16;
    }
  }
  return f;
}

// One chip option being applied: its key and value, the facts it changes, and the ways it
// can be refused.
struct ChipOption {
  std::string_view key;
  std::string_view value;
  ChipFacts* f;
  std::string* error;

  bool Bad(const char* expected) const {
    *error = "bad value '" + std::string(value) + "' for chip option '" + std::string(key) +
             "' (" + expected + ")";
    return false;
  }
  bool Number(uint64_t max, uint64_t* out) const {
    auto v = ParseConfigNumber(value);
    if (!v || *v > max) return false;
    *out = *v;
    return true;
  }
};

// Which kinds of chip an option applies to; to others it is unknown.
enum KindMask : uint8_t {
  kI2c = 1u << static_cast<unsigned>(ChipKind::I2cEeprom),
  kSpiEeprom = 1u << static_cast<unsigned>(ChipKind::SpiEeprom),
  kFlash = 1u << static_cast<unsigned>(ChipKind::SpiFlash),
  kEeproms = kI2c | kSpiEeprom,
  kAnyChip = kEeproms | kFlash,
};

// The yes/no options: each sets one flag of the facts.
struct FlagOption {
  std::string_view key;
  uint8_t kinds;
  bool ChipFacts::*flag;
};

constexpr FlagOption kFlagOptions[] = {
    {"a8", kSpiEeprom, &ChipFacts::a8InOpcode},
    {"fram", kI2c, &ChipFacts::ferroelectric},
    {"dual", kFlash, &ChipFacts::dualRead},
    {"quad", kFlash, &ChipFacts::quadRead},
    {"wrsr1-clears-sr2", kFlash, &ChipFacts::oneByteWrsrClearsSr2},
    {"addr4-wren", kFlash, &ChipFacts::fourByteModeNeedsWren},
    {"addr4-default", kFlash, &ChipFacts::fourByteAtPowerUp},
    {"ear-exit", kFlash, &ChipFacts::exitSetsEar},
};

bool SetSize(const ChipOption& o) {
  uint64_t n = 0;
  if (!o.Number(1u << 30, &n) || !IsPowerOfTwo(n)) return o.Bad("a power of two");
  o.f->size = static_cast<uint32_t>(n);
  return true;
}

bool SetPage(const ChipOption& o) {
  uint64_t n = 0;
  if (!o.Number(1u << 30, &n) || n == 0) return o.Bad("a page size in bytes");
  o.f->pageSize = static_cast<uint32_t>(n);
  return true;
}

bool SetVoltage(const ChipOption& o) {
  if (!ParseVoltageRange(o.value, &o.f->minVolts, &o.f->maxVolts)) return o.Bad("MIN-MAX volts");
  return true;
}

bool SetName(const ChipOption& o) {
  o.f->name = std::string(o.value);
  return true;
}

bool SetAddressBytes(const ChipOption& o) {
  uint64_t n = 0;
  if (!o.Number(3, &n) || n == 0) return o.Bad("1, 2 or 3 address bytes");
  o.f->addressBytes = static_cast<int>(n);
  return true;
}

bool SetWriteCycle(const ChipOption& o) {
  uint64_t n = 0;
  if (!o.Number(1000, &n)) return o.Bad("milliseconds");
  o.f->writeCycle = static_cast<Micros>(n) * 1000;
  return true;
}

bool SetDeviceByte(const ChipOption& o) {
  uint64_t n = 0;
  if (!o.Number(0xFE, &n) || (n & 1)) return o.Bad("an 8-bit device byte with bit 0 clear");
  o.f->deviceByte = static_cast<uint8_t>(n);
  return true;
}

bool SetBlockBits(const ChipOption& o) {
  struct Layout {
    std::string_view name;
    int first, count, shift;
    bool wrapInsideBlock;
  };
  static constexpr Layout kLayouts[] = {
      {"a8", 1, 1, 8, false},      {"a8-a9", 1, 2, 8, false},   {"a8-a10", 1, 3, 8, false},
      {"a16", 1, 1, 16, false},    {"a16@bit3", 3, 1, 16, true}, {"a16-a17", 1, 2, 16, false},
  };
  ChipFacts* f = o.f;
  const std::string v = Lower(o.value);
  f->wrapInsideBlock = false;
  if (v == "none") {
    f->blockBitFirst = 0;
    f->blockBitCount = 0;
    return true;
  }
  for (const Layout& layout : kLayouts) {
    if (layout.name != v) continue;
    f->blockBitFirst = layout.first;
    f->blockBitCount = layout.count;
    f->blockAddressShift = layout.shift;
    f->wrapInsideBlock = layout.wrapInsideBlock;
    return true;
  }
  return o.Bad("none, A8, A8-A9, A8-A10, A16, A16@bit3 or A16-A17");
}

bool SetJedecId(const ChipOption& o) {
  std::string v(o.value);
  if (v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0) v = v.substr(2);
  if (v.empty() || v.size() % 2 != 0 || v.size() > 8 ||
      !std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return o.Bad("hex bytes such as EF4016");
  }
  o.f->jedecId.clear();
  for (std::size_t i = 0; i < v.size(); i += 2) {
    o.f->jedecId.push_back(static_cast<uint8_t>(std::strtoul(v.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

// erase4k, erase32k, erase64k and chip-erase: the opcode of that erase, 0 for none.
bool SetErase(const ChipOption& o) {
  const std::string_view key = o.key;
  const uint32_t bytes = key == "erase4k" ? 4096 : key == "erase32k" ? 32768 : key == "erase64k" ? 65536 : 0;
  uint64_t n = 0;
  if (!o.Number(0xFF, &n)) return o.Bad("an opcode, or 0 for none");
  // The 4-byte-address erases replace the 4-byte erase of that unit, the others the
  // 3-byte one.
  const bool fourByte = bytes != 0 && IsFourByteEraseOpcode(static_cast<uint8_t>(n));
  auto& erases = o.f->erases;
  erases.erase(std::remove_if(erases.begin(), erases.end(),
                              [&](const EraseCommand& e) {
                                return e.size == bytes && e.fourByteAddress == fourByte;
                              }),
               erases.end());
  if (n != 0) {
    EraseCommand e;
    e.opcode = static_cast<uint8_t>(n);
    e.size = bytes;
    e.fourByteAddress = fourByte;
    e.duration = bytes == 4096    ? flash_times::kSectorErase
                 : bytes == 32768 ? flash_times::kBlock32Erase
                 : bytes == 65536 ? flash_times::kBlock64Erase
                                  : TypicalChipErase(o.f->size);
    erases.push_back(e);
  }
  return true;
}

bool SetQuadProgram(const ChipOption& o) {
  uint64_t n = 0;
  if (!o.Number(0xFF, &n)) return o.Bad("an opcode, or 0 for none");
  o.f->quadProgramOp = static_cast<uint8_t>(n);
  return true;
}

bool SetQuadEnable(const ChipOption& o) {
  static constexpr std::pair<std::string_view, QuadEnable> kNamed[] = {
      {"sr2", QuadEnable::Sr2Bit1},     {"sr2-31h", QuadEnable::Sr2Bit1Via31h},
      {"sr1", QuadEnable::Sr1Bit6},     {"cfg", QuadEnable::ConfigBit7},
      {"always", QuadEnable::AlwaysOn}, {"none", QuadEnable::NotAvailable},
  };
  ChipFacts* f = o.f;
  const std::string v = Lower(o.value);
  for (const auto& [name, how] : kNamed) {
    if (name != v) continue;
    f->quadEnable = how;
    return true;
  }
  if (v.rfind("cmd/", 0) != 0) return o.Bad("sr2, sr2-31h, sr1, cfg, always, none or cmd/ON/OFF");
  auto parts = Split(std::string_view(v).substr(4), '/');
  auto on = parts.size() == 2 ? ParseConfigNumber(parts[0]) : std::nullopt;
  auto off = parts.size() == 2 ? ParseConfigNumber(parts[1]) : std::nullopt;
  if (!on || !off || *on > 0xFF || *off > 0xFF) return o.Bad("cmd/ON/OFF with two opcodes");
  f->quadEnable = QuadEnable::Command;
  f->quadOnOp = static_cast<uint8_t>(*on);
  f->quadOffOp = static_cast<uint8_t>(*off);
  return true;
}

bool SetProtection(const ChipOption& o) {
  ChipFacts* f = o.f;
  const std::string v = Lower(o.value);
  if (v == "none") {
    f->protectedAtPowerUp = false;
    f->lockedAtPowerUp = false;
    f->blockProtectAtStart = false;
    f->srpAtStart = false;
  } else if (v == "powerup") {
    f->protectedAtPowerUp = true;
  } else if (v == "bp") {
    f->blockProtectAtStart = true;
  } else if (v == "srp") {
    f->blockProtectAtStart = true;
    f->srpAtStart = true;
  } else if (v == "locked") {
    f->lockedAtPowerUp = true;
  } else {
    return o.Bad("none, powerup, bp, srp or locked");
  }
  return true;
}

bool SetWriteProtectPin(const ChipOption& o) {
  const std::string v = Lower(o.value);
  if (v == "low") o.f->writeProtectLow = true;
  else if (v == "high") o.f->writeProtectLow = false;
  else return o.Bad("low or high");
  return true;
}

// How the part reaches the addresses above 16 MiB.
bool SetFourByteAddressing(const ChipOption& o) {
  ChipFacts* f = o.f;
  const std::string v = Lower(o.value);
  if (v != "none" && v != "opcodes" && v != "en4b" && v != "both") {
    return o.Bad("none, opcodes, en4b or both");
  }
  f->fourByteOpcodes = v == "opcodes" || v == "both";
  f->fourByteMode = v == "en4b" || v == "both";
  for (EraseCommand& e : f->erases) {
    if (e.fourByteAddress && !f->fourByteOpcodes) e.opcode = 0;
  }
  f->erases.erase(std::remove_if(f->erases.begin(), f->erases.end(),
                                 [](const EraseCommand& e) { return e.opcode == 0; }),
                  f->erases.end());
  return true;
}

bool SetExtendedAddressRegister(const ChipOption& o) {
  auto b = ParseYesNo(o.value);
  if (!b) return o.Bad("yes or no");
  o.f->earWriteOp = *b ? 0xC5 : 0;
  o.f->earReadOp = *b ? 0xC8 : 0;
  return true;
}

// What the part answers to 5Ah: its own table, none (an older part), or a file's bytes.
bool SetSfdp(const ChipOption& o) {
  ChipFacts* f = o.f;
  const std::string v = Lower(o.value);
  if (v == "built" || v == "yes") {
    f->sfdp = ChipFacts::Sfdp::Built;
    return true;
  }
  if (v == "none" || v == "no") {
    f->sfdp = ChipFacts::Sfdp::None;
    return true;
  }
  // One byte more than the address space at most, so that a device file that never
  // ends is refused instead of read for ever.
  std::ifstream in{std::string(o.value), std::ios::binary};
  std::vector<uint8_t> bytes(in.is_open() ? kSfdpAddressSpace + 1 : 0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(in ? bytes.size() : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (bytes.empty() || bytes.size() > kSfdpAddressSpace) {
    return o.Bad("built, none, or a file of 1 byte to 16 MiB");
  }
  f->sfdp = ChipFacts::Sfdp::Given;
  f->sfdpBytes = std::move(bytes);
  return true;
}

// The built table states this size instead of the part's own.
bool SetSfdpStatedSize(const ChipOption& o) {
  uint64_t n = 0;
  if (!o.Number(uint64_t{1} << 40, &n) || n == 0 || n % 8 != 0) return o.Bad("a size in bytes");
  o.f->sfdpStatedSize = n;
  return true;
}

bool SetProgramTime(const ChipOption& o) {
  uint64_t n = 0;
  if (!o.Number(1000000, &n)) return o.Bad("microseconds");
  o.f->pageProgram = static_cast<Micros>(n);
  return true;
}

struct ValueOption {
  std::string_view key;
  uint8_t kinds;
  bool (*apply)(const ChipOption& option);
};

constexpr ValueOption kValueOptions[] = {
    {"size", kAnyChip, SetSize},
    {"page", kAnyChip, SetPage},
    {"voltage", kAnyChip, SetVoltage},
    {"name", kAnyChip, SetName},
    {"addr", kEeproms, SetAddressBytes},
    {"write-ms", kEeproms, SetWriteCycle},
    {"device", kI2c, SetDeviceByte},
    {"blocks", kI2c, SetBlockBits},
    {"jedec", kFlash, SetJedecId},
    {"erase4k", kFlash, SetErase},
    {"erase32k", kFlash, SetErase},
    {"erase64k", kFlash, SetErase},
    {"chip-erase", kFlash, SetErase},
    {"qpp", kFlash, SetQuadProgram},
    {"qe", kFlash, SetQuadEnable},
    {"protect", kFlash, SetProtection},
    {"wp", kFlash, SetWriteProtectPin},
    {"addr4", kFlash, SetFourByteAddressing},
    {"ear", kFlash, SetExtendedAddressRegister},
    {"sfdp", kFlash, SetSfdp},
    {"sfdp-size", kFlash, SetSfdpStatedSize},
    {"program-us", kFlash, SetProgramTime},
};

bool ApplyChipOption(std::string_view key, std::string_view value, ChipFacts* f,
                     std::string* error) {
  const ChipOption option{key, value, f, error};
  const uint8_t kind = static_cast<uint8_t>(1u << static_cast<unsigned>(f->kind));
  for (const ValueOption& entry : kValueOptions) {
    if (entry.key == key && (entry.kinds & kind)) return entry.apply(option);
  }
  for (const FlagOption& entry : kFlagOptions) {
    if (entry.key != key || !(entry.kinds & kind)) continue;
    auto b = ParseYesNo(value);
    if (!b) return option.Bad("yes or no");
    f->*entry.flag = *b;
    return true;
  }
  *error = "unknown chip option '" + std::string(key) + "'";
  return false;
}

// One adapter option being applied, and the ways it can be refused (the message names the
// adapter).
struct AdapterOption {
  const std::string& serial;
  const std::string& key;  // lower case
  std::string_view value;
  AdapterConfig* config;
  std::string* error;

  bool Fail(const std::string& what) const {
    *error = "adapter '" + serial + "': " + what;
    return false;
  }
  bool Bad(const char* expected) const {
    return Fail("bad value '" + std::string(value) + "' for '" + key + "' (" + expected + ")");
  }
};

bool SetAdapterChip(const AdapterOption& o) {
  AdapterConfig* config = o.config;
  if (Lower(o.value) == "none") {
    config->hasChip = false;
    return true;
  }
  std::string why;
  if (!ResolveChip(o.value, &config->chip, &why)) return o.Fail(why);
  config->hasChip = true;
  return true;
}

bool SetImage(const AdapterOption& o) {
  if (o.value.empty()) return o.Bad("a file path");
  o.config->imagePath = std::string(o.value);
  return true;
}

bool SetUnit(const AdapterOption& o) {
  auto v = ParseConfigNumber(o.value);
  if (!v || *v > 255) return o.Bad("a unit id 0-255");
  o.config->unitId = static_cast<uint8_t>(*v);
  return true;
}

bool SetFill(const AdapterOption& o) {
  auto v = ParseConfigNumber(o.value);
  if (!v || *v > 0xFF) return o.Bad("a byte value");
  o.config->fill = static_cast<uint8_t>(*v);
  return true;
}

bool SetTiming(const AdapterOption& o) {
  AdapterConfig* config = o.config;
  std::string v = Lower(o.value);
  std::size_t colon = v.find(':');
  std::string mode = v.substr(0, colon);
  if (mode == "instant" && colon == std::string::npos) {
    config->realistic = false;
    config->maximumTimes = false;
  } else if (mode == "realistic" || mode == "realistic-max") {
    config->realistic = true;
    config->maximumTimes = mode == "realistic-max";
    config->timeScale = 1.0;
    if (colon != std::string::npos) {
      auto scale = ParseDouble(std::string_view(v).substr(colon + 1));
      if (!scale || *scale <= 0 || *scale > 1000) return o.Bad("realistic[-max]:SCALE with 0 < SCALE <= 1000");
      config->timeScale = *scale;
    }
  } else {
    return o.Bad("instant, realistic, realistic-max, realistic:SCALE or realistic-max:SCALE");
  }
  return true;
}

bool SetBufferBlocks(const AdapterOption& o) {
  auto v = ParseConfigNumber(o.value);
  if (!v || *v == 0 || *v > kMaxBlocks) return o.Bad("1-255");
  (o.key == "code-blocks" ? o.config->codeBlocks : o.config->responseBlocks) = static_cast<unsigned>(*v);
  return true;
}

bool SetSupply(const AdapterOption& o) {
  AdapterConfig* config = o.config;
  std::string v = Lower(o.value);
  if (v == "adapter") {
    config->externalSupply = false;
  } else if (v.rfind("external", 0) == 0) {
    config->externalSupply = true;
    config->externalVolts = 3.3;
    if (v.size() > 8) {
      auto volts = v[8] == ':' ? ParseDouble(std::string_view(v).substr(9)) : std::nullopt;
      if (!volts || *volts <= 0 || *volts > 6) return o.Bad("adapter, external or external:VOLTS");
      config->externalVolts = *volts;
    }
  } else {
    return o.Bad("adapter, external or external:VOLTS");
  }
  return true;
}

bool SetPullups(const AdapterOption& o) {
  std::string v = Lower(o.value);
  if (v == "board") o.config->boardPullups = true;
  else if (v == "none") o.config->boardPullups = false;
  else return o.Bad("board or none");
  return true;
}

bool SetInterface(const AdapterOption& o) {
  std::string v = Lower(o.value);
  if (v == "spi") o.config->powerOnInterface = 0;
  else if (v == "i2c") o.config->powerOnInterface = 1;
  else return o.Bad("spi or i2c");
  return true;
}

// vid, pid and update-pid.
bool SetUsbId(const AdapterOption& o) {
  auto v = ParseConfigNumber(o.value);
  if (!v || *v > 0xFFFF) return o.Bad("a 16-bit id such as 0x1209");
  uint16_t id = static_cast<uint16_t>(*v);
  if (o.key == "vid") o.config->vendorId = id;
  else if (o.key == "pid") o.config->productId = id;
  else o.config->updateProductId = id;
  return true;
}

bool SetUpdateMode(const AdapterOption& o) {
  auto b = ParseYesNo(o.value);
  if (!b) return o.Bad("yes or no");
  o.config->updateMode = *b;
  return true;
}

bool AddFault(const AdapterOption& o) {
  std::string why;
  if (!ApplyFaultItem(o.value, &o.config->faults, &why)) return o.Fail(why);
  return true;
}

constexpr std::pair<std::string_view, bool (*)(const AdapterOption&)> kAdapterOptions[] = {
    {"chip", SetAdapterChip},
    {"image", SetImage},
    {"unit", SetUnit},
    {"fill", SetFill},
    {"timing", SetTiming},
    {"code-blocks", SetBufferBlocks},
    {"response-blocks", SetBufferBlocks},
    {"supply", SetSupply},
    {"pullups", SetPullups},
    {"interface", SetInterface},
    {"vid", SetUsbId},
    {"pid", SetUsbId},
    {"update-pid", SetUsbId},
    {"update-mode", SetUpdateMode},
    {"fault", AddFault},
};

bool ApplyAdapterOption(const AdapterOption& option) {
  for (const auto& [key, apply] : kAdapterOptions) {
    if (key == option.key) return apply(option);
  }
  return option.Fail("unknown option '" + option.key + "'");
}

bool ParseAdapter(std::string_view text, AdapterConfig* config, std::string* error) {
  std::vector<std::string_view> words = Words(text);
  const std::string serial(words.front());
  config->serial = serial;
  auto fail = [&](const std::string& what) {
    *error = "adapter '" + serial + "': " + what;
    return false;
  };
  if (serial.size() > kMaxSerialLength ||
      !std::all_of(serial.begin(), serial.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
      }) || serial.find('=') != std::string::npos) {
    return fail("the serial number must be 1-12 letters, digits, '-', '_' or '.'");
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view item = words[i];
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      return fail("'" + std::string(item) + "' is not key=value");
    }
    const std::string key = Lower(item.substr(0, eq));
    if (!ApplyAdapterOption({serial, key, item.substr(eq + 1), config, error})) return false;
  }
  // After every option, so that the chip's own options are in place whatever their order.
  if (config->maximumTimes && config->hasChip) UseMaximumTimes(&config->chip);
  return true;
}

}  // namespace

std::optional<uint64_t> ParseConfigNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t multiplier = 1;
  char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!hex && (last == 'K' || last == 'M')) {
    multiplier = last == 'K' ? 1024 : 1024 * 1024;
    text.remove_suffix(1);
  }
  std::string s(text);
  int base = 10;
  const char* begin = s.c_str();
  if (hex) {
    base = 16;
    begin += 2;
  }
  if (*begin == '\0' || *begin == '-' || *begin == '+') return std::nullopt;
  char* end = nullptr;
  unsigned long long v = std::strtoull(begin, &end, base);
  if (*end != '\0') return std::nullopt;
  return static_cast<uint64_t>(v) * multiplier;
}

bool ApplyFaultItem(std::string_view item, FaultSettings* faults, std::string* error) {
  std::vector<std::string_view> parts = Split(item, ':');
  std::string kind = Lower(parts[0]);
  auto arg = [&](std::size_t i, uint64_t max, uint64_t* out) {
    if (parts.size() <= i) return false;
    auto v = ParseConfigNumber(parts[i]);
    if (!v || *v > max) return false;
    *out = *v;
    return true;
  };
  auto bad = [&](const char* form) {
    *error = "bad fault '" + std::string(item) + "' (" + form + ")";
    return false;
  };
  uint64_t n = 0, m = 0;
  const uint64_t kCount = 1ull << 40;
  if (kind == "clear" && parts.size() == 1) {
    *faults = FaultSettings{};
  } else if (kind == "stuck-busy" && parts.size() == 1) {
    faults->stuckBusy = true;
  } else if (kind == "no-supply" && parts.size() == 1) {
    faults->noSupply = true;
  } else if (kind == "run-again" && parts.size() == 1) {
    faults->runAgain = true;
  } else if (kind == "flood-responses" && parts.size() == 1) {
    faults->floodResponses = true;
  } else if (kind == "nack-from") {
    if (parts.size() != 2 || !arg(1, kCount, &n)) return bad("nack-from:ADDRESS");
    faults->nackFrom = static_cast<int64_t>(n);
  } else if (kind == "unplug-after-commands" || kind == "unplug-after-blocks" ||
             kind == "lose-block" || kind == "stale-block" || kind == "bad-mark" ||
             kind == "bad-opcode") {
    if (parts.size() != 2 || !arg(1, kCount, &n) || n == 0) return bad("KIND:N with N >= 1");
    int64_t v = static_cast<int64_t>(n);
    if (kind == "unplug-after-commands") faults->unplugAfterCommands = v;
    else if (kind == "unplug-after-blocks") faults->unplugAfterBlocks = v;
    else if (kind == "lose-block") faults->loseBlock = v;
    else if (kind == "stale-block") {
      if (v < 2) return bad("stale-block:N with N >= 2");
      faults->staleBlock = v;
    }
    else if (kind == "bad-mark") faults->badMarkBlock = v;
    else faults->badOpcodeBlock = v;
  } else if (kind == "slow-program-from") {
    if (parts.size() != 3 || !arg(1, kCount, &n) || !arg(2, 3600000, &m)) {
      return bad("slow-program-from:ADDRESS:MILLISECONDS");
    }
    faults->slowProgramFrom = static_cast<int64_t>(n);
    faults->slowProgramMs = static_cast<int64_t>(m);
  } else if (kind == "stretch-program") {
    if (parts.size() != 2 || !arg(1, 1000, &n) || n < 2) return bad("stretch-program:FACTOR with 2 <= FACTOR <= 1000");
    faults->programStretch = static_cast<uint32_t>(n);
  } else if (kind == "hold-report") {
    if (parts.size() != 3 || !arg(1, kCount, &n) || n == 0 || !arg(2, 3600000, &m)) {
      return bad("hold-report:N:MILLISECONDS");
    }
    faults->holdReport = static_cast<int64_t>(n);
    faults->holdReportMs = static_cast<unsigned>(m);
  } else if (kind == "end-bits") {
    if (parts.size() != 2 || !arg(1, 0xFF, &n) || n == 0 || (n & ~0xE0ull) != 0) {
      return bad("end-bits:MASK of bits 5-7, e.g. 0x40");
    }
    faults->endBits = static_cast<uint8_t>(n);
  } else if (kind == "error-word") {
    if (parts.size() != 2 || !arg(1, 0xFFFF, &n) || n == 0) return bad("error-word:VALUE");
    faults->errorWord = static_cast<uint16_t>(n);
  } else {
    *error = "unknown fault '" + std::string(item) + "'";
    return false;
  }
  return true;
}

bool ResolveChip(std::string_view description, ChipFacts* facts, std::string* error) {
  std::size_t colon = description.find(':');
  std::string_view head = description.substr(0, colon);
  std::string_view options = colon == std::string_view::npos ? std::string_view()
                                                              : description.substr(colon + 1);
  std::string kind = Lower(head);
  std::vector<std::pair<std::string, std::string_view>> items;
  if (!options.empty()) {
    for (std::string_view option : Split(options, ',')) {
      std::size_t eq = option.find('=');
      if (eq == std::string_view::npos || eq == 0) {
        *error = "chip option '" + std::string(option) + "' is not key=value";
        return false;
      }
      items.emplace_back(Lower(option.substr(0, eq)), option.substr(eq + 1));
    }
  }
  if (kind == "spi-flash" || kind == "spi-eeprom" || kind == "i2c-eeprom") {
    std::optional<uint64_t> size;
    for (auto& [key, value] : items) {
      if (key == "size") size = ParseConfigNumber(value);
    }
    if (!size || !IsPowerOfTwo(*size) || *size > (1u << 30)) {
      *error = "chip '" + std::string(head) + "' needs size=BYTES (a power of two)";
      return false;
    }
    *facts = GenericFacts(kind, static_cast<uint32_t>(*size));
  } else {
    const ChipFacts* part = FindCataloguePart(head);
    if (!part) {
      *error = "unknown chip '" + std::string(head) + "'";
      return false;
    }
    *facts = *part;
  }
  for (auto& [key, value] : items) {
    if (!ApplyChipOption(key, value, facts, error)) return false;
  }
  if (facts->pageSize > facts->size) facts->pageSize = facts->size;
  if (facts->kind == ChipKind::I2cEeprom && facts->pageSize >= facts->size) {
    facts->ferroelectric = true;
  }
  return true;
}

std::optional<SimConfig> ParseSimConfig(std::string_view text, std::string* error) {
  SimConfig config;
  std::set<std::string> serials;
  for (std::string_view part : Split(text, ';')) {
    if (Words(part).empty()) continue;
    AdapterConfig adapter;
    std::string why;
    if (!ParseAdapter(part, &adapter, &why)) {
      if (error) *error = "simulator configuration: " + why;
      return std::nullopt;
    }
    if (!serials.insert(adapter.serial).second) {
      if (error) *error = "simulator configuration: adapter '" + adapter.serial + "' is named twice";
      return std::nullopt;
    }
    config.adapters.push_back(std::move(adapter));
  }
  return config;
}

}  // namespace sim
