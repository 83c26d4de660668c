// SPDX-License-Identifier: MIT
// The device database that ships with the program, loaded with the real loader: every part
// must be usable as it stands (consistent sizes, pages, address types and set numbers), and
// every part of the tables in data/chips/ that the file format can describe must be in it with
// the facts of its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/DeviceDatabase.h"
#include "model/Records.h"

namespace chipwright {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string SourceDir() { return EnvOr("CHIPWRIGHT_SOURCE_DIR", "."); }

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// The copy beside the programs when the build made one, else the source file.
std::string ShippedDatabasePath() {
  const std::string binDir = EnvOr("CHIPWRIGHT_BIN_DIR", "");
  if (!binDir.empty() && FileExists(binDir + "/EEPROMData.ini")) {
    return binDir + "/EEPROMData.ini";
  }
  return SourceDir() + "/data/EEPROMData.ini";
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the part tables ---------------------------------------------------------------------

using CsvRow = std::map<std::string, std::string>;

// Comma-separated cells; a cell in double quotes may hold commas and doubled quotes.
std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c != '\r') {
      cells.back() += c;
    }
  }
  return cells;
}

std::vector<CsvRow> ReadCsv(const std::string& path) {
  std::ifstream in(path);
  std::vector<CsvRow> rows;
  std::string line;
  if (!std::getline(in, line)) return rows;
  const std::vector<std::string> header = SplitCsvLine(line);
  while (std::getline(in, line)) {
    if (line.empty() || line == "\r") continue;
    const std::vector<std::string> cells = SplitCsvLine(line);
    CsvRow row;
    for (size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}

// "0xD8" or "" (none) → 0xD8 or 0.
int HexCell(const std::string& cell) {
  return cell.empty() ? 0 : static_cast<int>(std::stol(cell, nullptr, 16));
}
int IntCell(const std::string& cell) { return cell.empty() ? 0 : std::stoi(cell); }

// Manufacturer names of the database: a vendor that already holds parentheses,
// "ON Semi (Catalyst)", is written "ON Semi/Catalyst"; SPI EEPROM makers get " (EEPROM)" so that
// they stand apart from the Flash entry of the same maker.
std::string DatabaseVendorName(const std::string& vendor) {
  const size_t open = vendor.find(" (");
  if (open == std::string::npos || vendor.back() != ')') return vendor;
  return vendor.substr(0, open) + "/" + vendor.substr(open + 2, vendor.size() - open - 3);
}

bool IsPowerOfTwo(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

// ---- fixture -----------------------------------------------------------------------------

struct Located {
  int manufacturer = -1;
  const MemoryDevice* part = nullptr;
};

class ShippedDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_path = new std::string(ShippedDatabasePath());
    s_db = new DeviceDatabase();
    s_loaded = s_db->Load(*s_path);
  }
  static void TearDownTestSuite() {
    delete s_db;
    delete s_path;
    s_db = nullptr;
    s_path = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_loaded) << "cannot load " << *s_path;
    ASSERT_GT(db().ManufacturerCount(kInterfaceSpi), 0) << *s_path;
  }

  static const DeviceDatabase& db() { return *s_db; }

  // Every part of the interface whose manufacturer is of the given SPI device type (any type
  // for I2C) and carries that name.
  static std::vector<Located> Find(InterfaceKind interface, DeviceType deviceType, const std::string& name) {
    std::vector<Located> found;
    for (int m = 0; m < db().ManufacturerCount(interface); ++m) {
      for (int p = 0; p < db().PartCount(interface, m); ++p) {
        const MemoryDevice* part = db().Part(interface, m, p);
        if (part == nullptr || part->name != name) continue;
        if (interface == kInterfaceSpi && part->deviceType != deviceType) continue;
        found.push_back({m, part});
      }
    }
    return found;
  }

  static const MemoryDevice& FindOne(InterfaceKind interface, DeviceType deviceType, const std::string& name) {
    static const MemoryDevice kMissing;
    const std::vector<Located> found = Find(interface, deviceType, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? kMissing : *found.front().part;
  }

  static std::string* s_path;
  static DeviceDatabase* s_db;
  static bool s_loaded;
};

std::string* ShippedDatabase::s_path = nullptr;
DeviceDatabase* ShippedDatabase::s_db = nullptr;
bool ShippedDatabase::s_loaded = false;

std::string PartLabel(const DeviceDatabase& db, InterfaceKind interface, int m, const MemoryDevice& part) {
  return std::string(interface == kInterfaceSpi ? "SPI " : "I2C ") +
         db.ManufacturerName(interface, m) + " / " + part.name;
}

// ---- the file as a whole -----------------------------------------------------------------

TEST_F(ShippedDatabase, LoadsWithEverySetTableAndRefusesNoPart) {
  EXPECT_EQ(db().Version(), 200);
  EXPECT_TRUE(db().HasEraseSets());
  EXPECT_GT(db().InstructionSetCount(), 0);
  EXPECT_GT(db().EraseSetCount(), 0);
  EXPECT_GT(db().DualQuadSetCount(), 0);
  EXPECT_GT(db().QuadModeSetCount(), 0);
  EXPECT_GT(db().ManufacturerCount(kInterfaceI2c), 0);
  for (const RejectedPart& refused : db().Rejected()) {
    ADD_FAILURE() << "refused " << refused.key << ": " << refused.reason;
  }
}

TEST_F(ShippedDatabase, BuildCopyEqualsTheSourceFile) {
  const std::string source = SourceDir() + "/data/EEPROMData.ini";
  if (*s_path == source) GTEST_SKIP() << "no copy beside the programs";
  EXPECT_EQ(ReadWholeFile(*s_path), ReadWholeFile(source))
      << *s_path << " is stale: configure the build again";
}

TEST_F(ShippedDatabase, NamesAreUniqueWithinTheirList) {
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    std::set<std::string> makers;
    for (int m = 0; m < db().ManufacturerCount(interface); ++m) {
      const std::string& maker = db().ManufacturerName(interface, m);
      EXPECT_FALSE(maker.empty());
      EXPECT_TRUE(makers.insert(maker).second) << "manufacturer twice: " << maker;
      std::set<std::string> names;
      for (int p = 0; p < db().PartCount(interface, m); ++p) {
        const MemoryDevice* part = db().Part(interface, m, p);
        if (part == nullptr) continue;  // refused; reported by the load test
        EXPECT_FALSE(part->name.empty()) << maker << " part " << p + 1;
        EXPECT_TRUE(names.insert(part->name).second) << maker << ": " << part->name << " twice";
      }
    }
  }
}

// ---- every part on its own ---------------------------------------------------------------

// Largest memory each SPI address type can reach.
int64_t SpiAddressReach(int addressType) {
  switch (addressType) {
    case 1: return 256;
    case 2: return 65536;
    case 3: return 16777216;
    case 4: return 512;  // A8 in the opcode
    case 5:
    case 6:
    case 7: return int64_t{1} << 32;  // four address bytes
    default: return 0;
  }
}

TEST_F(ShippedDatabase, SpiPartsAreConsistent) {
  for (int m = 0; m < db().ManufacturerCount(kInterfaceSpi); ++m) {
    for (int p = 0; p < db().PartCount(kInterfaceSpi, m); ++p) {
      const MemoryDevice* entry = db().Part(kInterfaceSpi, m, p);
      if (entry == nullptr) continue;  // refused; reported by the load test
      const MemoryDevice& part = *entry;
      SCOPED_TRACE(PartLabel(db(), kInterfaceSpi, m, part));
      EXPECT_TRUE(part.deviceType == kDeviceEeprom || part.deviceType == kDeviceFlash);
      EXPECT_EQ(part.bitWidth, 8);
      EXPECT_TRUE(IsPowerOfTwo(part.memorySize)) << part.memorySize;
      EXPECT_TRUE(IsPowerOfTwo(part.pageSize)) << part.pageSize;
      EXPECT_LE(part.pageSize, part.memorySize);
      if (part.pageSize > 0) {
        EXPECT_EQ(part.memorySize % part.pageSize, 0);
      }

      // The address must reach the whole memory; A8 in the opcode serves 512-byte parts only.
      EXPECT_LE(part.memorySize, SpiAddressReach(part.addressType)) << "type " << part.addressType;
      if (part.addressType == 4) {
        EXPECT_EQ(part.memorySize, 512);
      }
      // Flash up to 16 MiB takes three address bytes, larger Flash one of the 4-byte types.
      if (part.deviceType == kDeviceFlash && part.memorySize <= 16777216) {
        EXPECT_EQ(part.addressType, 3);
      } else if (part.deviceType == kDeviceFlash) {
        EXPECT_TRUE(part.addressType >= 5 && part.addressType <= 7) << part.addressType;
      }

      const SpiInstructionSet* inst = db().InstructionSet(part.instSetIndex);
      ASSERT_NE(inst, nullptr) << "instruction set " << part.instSetIndex;
      EXPECT_NE(inst->read, 0);
      EXPECT_NE(inst->write, 0);
      EXPECT_NE(inst->wren, 0);
      EXPECT_NE(inst->rdsr, 0);
      if (part.addressType == 4) {
        // Bit 3 of the opcode carries A8: the plain opcodes must leave it clear.
        EXPECT_EQ(inst->read & 0x08, 0);
        EXPECT_EQ(inst->write & 0x08, 0);
      }

      if (part.deviceType == kDeviceEeprom) {
        EXPECT_LE(part.eraseSetIndex, 0) << "EEPROMs are erased by writing FFh";
      } else {
        const SpiEraseSet* erase = db().EraseSet(part.eraseSetIndex);
        ASSERT_NE(erase, nullptr) << "erase set " << part.eraseSetIndex;
        const int32_t units[3][2] = {{erase->serSizeKb, erase->serOpcode},
                                     {erase->ber1SizeKb, erase->ber1Opcode},
                                     {erase->ber2SizeKb, erase->ber2Opcode}};
        bool anyErase = erase->cerOpcode > 0;
        for (const auto& unit : units) {
          // A size without its opcode (or the reverse) would offer a command that cannot run.
          EXPECT_EQ(unit[0] > 0, unit[1] > 0) << "size " << unit[0] << " opcode " << unit[1];
          if (unit[0] > 0) {
            anyErase = true;
            const int64_t bytes = int64_t{unit[0]} * 1024;
            EXPECT_TRUE(IsPowerOfTwo(unit[0])) << unit[0] << " KB";
            EXPECT_LE(bytes, part.memorySize);
            if (bytes <= part.memorySize) {
              EXPECT_EQ(part.memorySize % bytes, 0) << unit[0] << " KB";
            }
          }
        }
        EXPECT_TRUE(anyErase) << "a Flash part must offer some erase command";
      }

      // DUAL and QUAD need both sets; a part has both or neither.
      EXPECT_EQ(part.dualQuadSetIndex > 0, part.quadModeIndex > 0);
      if (part.dualQuadSetIndex > 0) {
        const SpiDualQuadSet* dq = db().DualQuadSet(part.dualQuadSetIndex);
        ASSERT_NE(dq, nullptr) << "dual/quad set " << part.dualQuadSetIndex;
        const uint8_t pairs[4][2] = {{dq->dor, dq->dorDummy}, {dq->dpp, dq->dppDummy},
                                     {dq->qor, dq->qorDummy}, {dq->qpp, dq->qppDummy}};
        for (const auto& pair : pairs) {
          // Dummy clocks go out as whole bytes; a command that is missing has none.
          EXPECT_EQ(pair[1] % 8, 0) << int{pair[1]};
          if (pair[0] == 0) {
            EXPECT_EQ(pair[1], 0);
          }
        }
        EXPECT_TRUE(dq->dor != 0 || dq->qor != 0) << "a dual/quad set with no read";
        const SpiQuadModeSet* qm = db().QuadModeSet(part.quadModeIndex);
        ASSERT_NE(qm, nullptr) << "quad-mode set " << part.quadModeIndex;
        for (bool enable : {true, false}) {
          EXPECT_LE(qm->Method(enable), kQuadCommand);
          if (qm->Method(enable) == kQuadWrsr1 || qm->Method(enable) == kQuadWrsr2) {
            EXPECT_NE(inst->wrsr, 0);
          }
        }
        // Without quad commands there is nothing to switch on.
        if (dq->qor == 0 && dq->qpp == 0) {
          EXPECT_EQ(qm->Method(true), kQuadNone);
        }
      }
    }
  }
}

// Memory size an I2C address type fits exactly (0: any size up to the reach below).
int32_t I2cExactSize(int addressType) {
  switch (addressType) {
    case 3:
    case 4: return 131072;
    case 5: return 2048;
    case 6: return 1024;
    case 7: return 512;
    default: return 0;
  }
}

// Device-byte bits that the address type fills with memory address bits.
int I2cBlockBits(int addressType) {
  switch (addressType) {
    case 3: return 0x02;
    case 4: return 0x08;
    case 5: return 0x0E;
    case 6: return 0x06;
    case 7: return 0x02;
    default: return 0;
  }
}

TEST_F(ShippedDatabase, I2cPartsAreConsistent) {
  for (int m = 0; m < db().ManufacturerCount(kInterfaceI2c); ++m) {
    for (int p = 0; p < db().PartCount(kInterfaceI2c, m); ++p) {
      const MemoryDevice* entry = db().Part(kInterfaceI2c, m, p);
      if (entry == nullptr) continue;  // refused; reported by the load test
      const MemoryDevice& part = *entry;
      SCOPED_TRACE(PartLabel(db(), kInterfaceI2c, m, part));
      EXPECT_EQ(part.bitWidth, 8);
      EXPECT_TRUE(IsPowerOfTwo(part.memorySize)) << part.memorySize;
      EXPECT_TRUE(IsPowerOfTwo(part.pageSize)) << part.pageSize;
      EXPECT_LE(part.pageSize, part.memorySize);
      if (part.pageSize > 0) {
        EXPECT_EQ(part.memorySize % part.pageSize, 0);
      }
      EXPECT_GE(part.deviceAddress, 0);
      EXPECT_LE(part.deviceAddress, 0xFE);
      EXPECT_EQ(part.deviceAddress & 0x01, 0) << "the R/W bit belongs to the bus";
      EXPECT_EQ(part.deviceAddress & I2cBlockBits(part.addressType), 0)
          << "address bits of the memory are set in the device address";

      switch (part.addressType) {
        case 1:
          EXPECT_LE(part.memorySize, 256);
          break;
        case 2:
          EXPECT_GT(part.memorySize, 256);
          EXPECT_LE(part.memorySize, 65536);
          break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
          EXPECT_EQ(part.memorySize, I2cExactSize(part.addressType));
          break;
        default:
          ADD_FAILURE() << "address type " << part.addressType;
      }
      // The device byte is chosen once per page: a page must not cross the boundary where the
      // block bits change (256 bytes for one-byte addresses, 64 KiB for A16).
      if (part.addressType >= 5) {
        EXPECT_LE(part.pageSize, 256);
      }
      if (part.addressType == 3 || part.addressType == 4) {
        EXPECT_LE(part.pageSize, 65536);
      }
    }
  }
}

// ---- the parts against the tables --------------------------------------------------------

// I2C address type from the table's addressing columns; nothing for addressing that no type
// can express (those rows are left out of the database on purpose).
std::optional<int> I2cAddressType(const CsvRow& row) {
  static const std::map<std::pair<std::string, std::string>, int> kTypes = {
      {{"1", "none"}, 1},           {{"2", "none"}, 2},          {{"2", "bit1=A16"}, 3},
      {{"2", "bit3=A16"}, 4},       {{"1", "bits1-3=A8-A10"}, 5}, {{"1", "bits1-2=A8-A9"}, 6},
      {{"1", "bit1=A8"}, 7}};
  const auto it = kTypes.find({row.at("address_bytes"), row.at("block_select_bits")});
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

TEST_F(ShippedDatabase, HoldsEveryI2cRowThatAnAddressTypeExpresses) {
  const std::vector<CsvRow> rows = ReadCsv(SourceDir() + "/data/chips/i2c_eeprom.csv");
  ASSERT_GT(rows.size(), 50u);
  int leftOut = 0;
  for (const CsvRow& row : rows) {
    SCOPED_TRACE(row.at("vendor") + " " + row.at("part"));
    const std::optional<int> type = I2cAddressType(row);
    if (!type) {
      ++leftOut;
      EXPECT_TRUE(Find(kInterfaceI2c, kDeviceEeprom, row.at("part")).empty()) << "cannot be addressed";
      continue;
    }
    const std::vector<Located> found = Find(kInterfaceI2c, kDeviceEeprom, row.at("part"));
    ASSERT_EQ(found.size(), 1u);
    const MemoryDevice& part = *found.front().part;
    EXPECT_EQ(db().ManufacturerName(kInterfaceI2c, found.front().manufacturer),
              DatabaseVendorName(row.at("vendor")));
    const int32_t size = IntCell(row.at("size_bytes"));
    EXPECT_EQ(part.memorySize, size);
    EXPECT_EQ(part.addressType, *type);
    EXPECT_EQ(part.deviceAddress, HexCell(row.at("device_address")));
    // FRAM (page = size, no write cycle) takes writes of any length; the database gives it
    // 256-byte pages so that a transfer stays one sensible bus command.
    const bool fram = IntCell(row.at("page_size")) == size && IntCell(row.at("write_cycle_ms")) == 0;
    EXPECT_EQ(part.pageSize, fram ? std::min(256, size) : IntCell(row.at("page_size")));
  }
  EXPECT_LT(leftOut, 5) << "the addressing rule leaves out more rows than the 2-Mbit parts";
}

// A 4-Kbit part whose row leaves open how A8 is sent (in the opcode or in a second address
// byte) cannot be given an address type: either guess would write half of it to the wrong
// place.
TEST_F(ShippedDatabase, HoldsEverySpiEepromRowWhoseAddressingIsKnown) {
  const std::vector<CsvRow> rows = ReadCsv(SourceDir() + "/data/chips/spi_eeprom.csv");
  ASSERT_GT(rows.size(), 50u);
  std::set<std::string> leftOut;
  for (const CsvRow& row : rows) {
    SCOPED_TRACE(row.at("vendor") + " " + row.at("part"));
    const std::vector<Located> found = Find(kInterfaceSpi, kDeviceEeprom, row.at("part"));
    if (row.at("a8_in_opcode") != "yes" && row.at("a8_in_opcode") != "no") {
      EXPECT_TRUE(found.empty()) << "A8 is sent in a way the table does not say";
      leftOut.insert(row.at("part"));
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    const MemoryDevice& part = *found.front().part;
    EXPECT_EQ(db().ManufacturerName(kInterfaceSpi, found.front().manufacturer),
              DatabaseVendorName(row.at("vendor")) + " (EEPROM)");
    EXPECT_EQ(part.memorySize, IntCell(row.at("size_bytes")));
    EXPECT_EQ(part.pageSize, IntCell(row.at("page_size")));
    EXPECT_EQ(part.addressType,
              row.at("a8_in_opcode") == "yes" ? 4 : IntCell(row.at("address_bytes")));
    const SpiInstructionSet* inst = db().InstructionSet(part.instSetIndex);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->read, HexCell(row.at("read_op")));
    EXPECT_EQ(inst->write, HexCell(row.at("write_op")));
    EXPECT_EQ(inst->wrdi, HexCell(row.at("wrdi_op")));
    EXPECT_EQ(inst->wren, HexCell(row.at("wren_op")));
    EXPECT_EQ(inst->rdsr, HexCell(row.at("rdsr_op")));
    EXPECT_EQ(inst->wrsr, HexCell(row.at("wrsr_op")));
    EXPECT_LE(part.dualQuadSetIndex, 0);
    EXPECT_LE(part.quadModeIndex, 0);
  }
  EXPECT_EQ(leftOut, (std::set<std::string>{"IS25C04", "R1EX25004A"}));
}

// One erase unit of a table row: size in KB and opcode, 0 for none.
struct EraseUnit {
  int kb = 0;
  int opcode = 0;
};

// The instruction set of a Flash row: READ and WRITE as given, the common rest, the row's
// chip erase (-1 for none).
void ExpectFlashInstructions(const SpiInstructionSet* inst, int read, int write,
                             const CsvRow& row) {
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->read, read);
  EXPECT_EQ(inst->write, write);
  EXPECT_EQ(inst->wrdi, 0x04);
  EXPECT_EQ(inst->wren, 0x06);
  EXPECT_EQ(inst->rdsr, 0x05);
  EXPECT_EQ(inst->wrsr, 0x01);
  const int cer = HexCell(row.at("cer_op"));
  EXPECT_EQ(inst->chipErase, cer > 0 ? cer : -1);
}

// The erase set against the units expected (size 0 = left out) and the row's chip erase.
void ExpectEraseUnits(const SpiEraseSet* erase, const EraseUnit (&expected)[3],
                      const CsvRow& row) {
  ASSERT_NE(erase, nullptr);
  const EraseUnit held[3] = {{erase->serSizeKb, erase->serOpcode},
                             {erase->ber1SizeKb, erase->ber1Opcode},
                             {erase->ber2SizeKb, erase->ber2Opcode}};
  for (int u = 0; u < 3; ++u) {
    SCOPED_TRACE("erase unit " + std::to_string(u + 1));
    EXPECT_EQ(held[u].kb, expected[u].kb == 0 ? -1 : expected[u].kb);
    EXPECT_EQ(held[u].opcode, expected[u].kb == 0 ? -1 : expected[u].opcode);
  }
  const int cer = HexCell(row.at("cer_op"));
  EXPECT_EQ(erase->cerOpcode, cer > 0 ? cer : -1);
}

// Dual and quad reads with 8 dummy clocks where the table says so and the quad mode can be
// switched; a quad page program only with the address on one line. With fourByteOpcodes the
// commands are the 4-byte ones (3Ch, 6Ch, 34h), else 3Bh, 6Bh, 32h.
void ExpectMultiIo(const DeviceDatabase& db, const MemoryDevice& part, const CsvRow& row,
                   bool fourByteOpcodes) {
  const bool dual = row.at("dual_read") == "yes";
  const std::string qe = row.at("qe_method");
  const bool switchable = qe == "sr2_bit1_via_wrsr_2bytes" || qe == "sr2_bit1_via_31h" ||
                          qe == "sr1_bit6_via_wrsr_1byte" || qe == "none_needed";
  const bool quad = row.at("quad_read") == "yes" && switchable &&
                    (!fourByteOpcodes || row.at("quad_read4_op") == "0x6C");
  if (!dual && !quad) {
    EXPECT_LE(part.dualQuadSetIndex, 0);
    EXPECT_LE(part.quadModeIndex, 0);
    return;
  }
  const SpiDualQuadSet* dq = db.DualQuadSet(part.dualQuadSetIndex);
  const SpiQuadModeSet* qm = db.QuadModeSet(part.quadModeIndex);
  ASSERT_NE(dq, nullptr);
  ASSERT_NE(qm, nullptr);
  const bool qpp = quad && (fourByteOpcodes ? row.at("quad_pp4_op") == "0x34"
                                            : row.at("quad_pp_op") == "0x32");
  EXPECT_EQ(dq->dor, dual ? (fourByteOpcodes ? 0x3C : 0x3B) : 0);
  EXPECT_EQ(dq->dorDummy, dual ? 8 : 0);
  EXPECT_EQ(dq->dpp, 0);
  EXPECT_EQ(dq->qor, quad ? (fourByteOpcodes ? 0x6C : 0x6B) : 0);
  EXPECT_EQ(dq->qorDummy, quad ? 8 : 0);
  EXPECT_EQ(dq->qpp, qpp ? (fourByteOpcodes ? 0x34 : 0x32) : 0);
  EXPECT_EQ(dq->qppDummy, 0);

  uint8_t on[3] = {kQuadNone, 0, 0}, off[3] = {kQuadNone, 0, 0};
  if (quad && (qe == "sr2_bit1_via_wrsr_2bytes" || qe == "sr2_bit1_via_31h")) {
    const uint8_t enable[3] = {kQuadWrsr2, 0x00, 0x02}, disable[3] = {kQuadWrsr2, 0x00, 0x00};
    std::copy(enable, enable + 3, on);
    std::copy(disable, disable + 3, off);
  } else if (quad && qe == "sr1_bit6_via_wrsr_1byte") {
    on[0] = kQuadWrsr1;
    on[1] = 0x40;
    off[0] = kQuadWrsr1;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(qm->bytes[SpiQuadModeSet::kEnableOffset + i], on[i]) << "enable byte " << i;
    EXPECT_EQ(qm->bytes[SpiQuadModeSet::kDisableOffset + i], off[i]) << "disable byte " << i;
  }
}

TEST_F(ShippedDatabase, HoldsEverySpiFlashRowWithItsCommands) {
  const std::vector<CsvRow> rows = ReadCsv(SourceDir() + "/data/chips/spi_nor.csv");
  ASSERT_GT(rows.size(), 400u);
  bool has8MiB = false, has16MiB = false;
  for (const CsvRow& row : rows) {
    SCOPED_TRACE(row.at("vendor") + " " + row.at("part"));
    const std::vector<Located> found = Find(kInterfaceSpi, kDeviceFlash, row.at("part"));
    ASSERT_EQ(found.size(), 1u);
    const MemoryDevice& part = *found.front().part;
    EXPECT_EQ(db().ManufacturerName(kInterfaceSpi, found.front().manufacturer),
              DatabaseVendorName(row.at("vendor")));
    EXPECT_EQ(part.memorySize, IntCell(row.at("size_bytes")));
    EXPECT_EQ(part.pageSize, IntCell(row.at("page_size")));
    EXPECT_EQ(part.addressType, 3);
    has8MiB |= part.memorySize == 8 * 1024 * 1024;
    has16MiB |= part.memorySize == 16 * 1024 * 1024;

    ExpectFlashInstructions(db().InstructionSet(part.instSetIndex), 0x03, 0x02, row);

    // Each erase unit is the table's, or left out by one of two rules: a block whose D8h
    // erase covers blocks of several sizes (a fixed-step range erase cannot serve it), or a
    // block larger than the 255 KB an erase set can state.
    const bool mixedBlocks = row.at("notes").find("non-uniform") != std::string::npos;
    EraseUnit expected[3] = {{IntCell(row.at("ser_kb")), HexCell(row.at("ser_op"))},
                             {IntCell(row.at("ber1_kb")), HexCell(row.at("ber1_op"))},
                             {IntCell(row.at("ber2_kb")), HexCell(row.at("ber2_op"))}};
    for (EraseUnit& unit : expected) {
      if (unit.kb > 255 || (mixedBlocks && unit.opcode == 0xD8)) unit = {};
    }
    ExpectEraseUnits(db().EraseSet(part.eraseSetIndex), expected, row);
    ExpectMultiIo(db(), part, row, false);
  }
  EXPECT_TRUE(has8MiB);
  EXPECT_TRUE(has16MiB);
}

// Parts of spi_nor_4byte.csv that are not in the database, and why.
const std::map<std::string, std::string> kFourByteLeftOut = {
    {"W25M512JV", "two dice selected with C2h, each addressed on its own"},
    {"W25M512JW", "two dice selected with C2h, each addressed on its own"},
    {"S25HL02GT", "256 KiB blocks (beyond an erase set) and no chip erase: nothing to erase with"},
    {"S25HS02GT", "256 KiB blocks (beyond an erase set) and no chip erase: nothing to erase with"},
};

bool HasNote(const CsvRow& row, const std::string& note) {
  return row.at("notes").find(note) != std::string::npos;
}

// Parts above 16 MiB: with their complete 4-byte opcode set (13h, 12h and the 4-byte form of
// every erase they have) as address type 5, with only the 4-byte mode as type 6, and as type 7
// where the part also has an extended address register written with C5h. Type 5 parts lose
// the erase units without a 4-byte form; the dual/quad set of type 5 holds 3Ch, 6Ch and 34h.
TEST_F(ShippedDatabase, HoldsEveryFourByteRowWithItsCommands) {
  const std::vector<CsvRow> rows = ReadCsv(SourceDir() + "/data/chips/spi_nor_4byte.csv");
  ASSERT_EQ(rows.size(), 179u);
  std::set<int> types;
  std::set<int32_t> sizes;
  for (const CsvRow& row : rows) {
    SCOPED_TRACE(row.at("vendor") + " " + row.at("part"));
    const std::vector<Located> found = Find(kInterfaceSpi, kDeviceFlash, row.at("part"));
    if (kFourByteLeftOut.count(row.at("part"))) {
      EXPECT_TRUE(found.empty()) << kFourByteLeftOut.at(row.at("part"));
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    const MemoryDevice& part = *found.front().part;
    EXPECT_EQ(db().ManufacturerName(kInterfaceSpi, found.front().manufacturer), row.at("vendor"));
    EXPECT_EQ(part.memorySize, IntCell(row.at("size_bytes")));
    EXPECT_EQ(part.pageSize, IntCell(row.at("page_size")));
    sizes.insert(part.memorySize);

    const std::string& method = row.at("addr4_method");
    const bool opcodes = method.find("opcodes") != std::string::npos &&
                         row.at("read4_op") == "0x13" && row.at("pp4_op") == "0x12";
    const bool ear = method.find("ear") != std::string::npos &&
                     HasNote(row, "extended address register written with C5h");
    const int type = opcodes ? 5 : ear ? 7 : 6;
    ASSERT_TRUE(opcodes || method.find("en4b") != std::string::npos);
    EXPECT_EQ(part.addressType, type);
    types.insert(type);

    ExpectFlashInstructions(db().InstructionSet(part.instSetIndex), opcodes ? 0x13 : 0x03,
                            opcodes ? 0x12 : 0x02, row);

    // Type 5 erases with the 4-byte forms: 21h for 4 KB, 5Ch or 53h for 32 KB (named in the
    // notes), DCh for the large block; a unit without one is left out.
    int ber1Four = 0;
    if (HasNote(row, "0x5C erases 32 KiB with a 4-byte address")) ber1Four = 0x5C;
    if (HasNote(row, "0x53 erases 32 KiB with a 4-byte address") ||
        HasNote(row, "4-byte 32 KiB erase 0x53")) {
      ber1Four = 0x53;
    }
    const auto opcodeCell = [](const std::string& cell) {
      return cell.rfind("0x", 0) == 0 ? HexCell(cell) : 0;
    };
    const int fourByteOps[3] = {opcodeCell(row.at("se4_op")), ber1Four,
                                opcodeCell(row.at("be4_op"))};
    EraseUnit expected[3] = {{IntCell(row.at("ser_kb")), HexCell(row.at("ser_op"))},
                             {IntCell(row.at("ber1_kb")), HexCell(row.at("ber1_op"))},
                             {IntCell(row.at("ber2_kb")), HexCell(row.at("ber2_op"))}};
    for (int u = 0; u < 3; ++u) {
      if (opcodes) expected[u].opcode = fourByteOps[u];
      if (expected[u].kb > 255 || expected[u].opcode == 0) expected[u] = {};
    }
    ExpectEraseUnits(db().EraseSet(part.eraseSetIndex), expected, row);
    ExpectMultiIo(db(), part, row, opcodes);
  }
  EXPECT_EQ(types, (std::set<int>{5, 6, 7}));
  EXPECT_EQ(sizes, (std::set<int32_t>{33554432, 67108864, 134217728, 268435456}));
}

// The parts whose programs and erases end on the flag status register are the Micron rows of
// the table above 16 MiB (their notes ask for 70h, but for the MT35X, which has it as well)
// and no other part.
TEST_F(ShippedDatabase, MicronPartsAboveSixteenMiBEndOnTheFlagStatusRegister) {
  std::set<std::string> micron;
  for (const CsvRow& row : ReadCsv(SourceDir() + "/data/chips/spi_nor_4byte.csv")) {
    if (row.at("vendor") != "Micron") continue;
    micron.insert(row.at("part"));
    if (row.at("part").rfind("MT35X", 0) != 0) {
      EXPECT_TRUE(HasNote(row, "flag status register 70h")) << row.at("part");
    }
  }
  ASSERT_EQ(micron.size(), 15u);
  std::set<std::string> flagged;
  for (int m = 0; m < db().ManufacturerCount(kInterfaceSpi); ++m) {
    for (int p = 0; p < db().PartCount(kInterfaceSpi, m); ++p) {
      const MemoryDevice* part = db().Part(kInterfaceSpi, m, p);
      if (part && part->flagStatusRegister) flagged.insert(part->name);
    }
  }
  EXPECT_EQ(flagged, micron);
}

// Parts are appended to their manufacturer's list: the numbers that the settings keep for a
// selected part name the same part as before the larger parts came.
TEST_F(ShippedDatabase, PartsOfEarlierFilesKeepTheirNumbers) {
  struct Place {
    int manufacturer, part;  // 1-based, as in the keys
    const char* maker;
    const char* name;
  };
  const Place places[] = {{1, 1, "Adesto", "AT25DL081"},
                          {11, 46, "GigaDevice", "GD25WQ80E"},
                          {26, 46, "Winbond", "W25Q128JV-IQ"},
                          {30, 1, "Zetta", nullptr}};
  for (const Place& p : places) {
    SCOPED_TRACE(p.maker);
    ASSERT_GE(db().ManufacturerCount(kInterfaceSpi), p.manufacturer);
    EXPECT_EQ(db().ManufacturerName(kInterfaceSpi, p.manufacturer - 1), p.maker);
    if (p.name != nullptr) {
      EXPECT_EQ(db().PartName(kInterfaceSpi, p.manufacturer - 1, p.part - 1), p.name);
    }
  }
}

// ---- the file read without the program's loader ------------------------------------------

// The file as sections of key/value lines, read here with none of the program's code: key
// names compared in lower case, ';' lines and blank lines skipped, values trimmed.
struct PlainIni {
  std::map<std::string, std::map<std::string, std::string>> sections;

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  static std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  }
  explicit PlainIni(const std::string& text) {
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
      line = Trimmed(line);
      if (line.empty() || line[0] == ';') continue;
      if (line.front() == '[' && line.back() == ']') {
        section = Lower(line.substr(1, line.size() - 2));
        continue;
      }
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      sections[section].emplace(Lower(Trimmed(line.substr(0, equals))),
                                Trimmed(line.substr(equals + 1)));
    }
  }
  const std::string* Get(const std::string& section, const std::string& key) const {
    const auto s = sections.find(Lower(section));
    if (s == sections.end()) return nullptr;
    const auto k = s->second.find(Lower(key));
    return k == s->second.end() || k->second.empty() ? nullptr : &k->second;
  }
};

std::string Numbered(const char* prefix, int number, int width) {
  std::string digits = std::to_string(number);
  return prefix + std::string(width > static_cast<int>(digits.size()) ? width - digits.size() : 0, '0') +
         digits;
}

int CountRun(const PlainIni& ini, const std::string& section, const char* prefix, int width) {
  int n = 0;
  while (ini.Get(section, Numbered(prefix, n + 1, width))) ++n;
  return n;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(PlainIni::Trimmed(field));
  return fields;
}

// Decimal, or hexadecimal with an "h" suffix; nothing for anything else.
std::optional<int64_t> PlainNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.back() == 'h' || text.back() == 'H';
  const std::string digits = hex ? text.substr(0, text.size() - 1) : text;
  if (digits.empty()) return std::nullopt;
  size_t used = 0;
  const int64_t value = std::stoll(digits, &used, hex ? 16 : 10);
  if (used != digits.size()) return std::nullopt;
  return value;
}

// The address type reaches the whole memory; A8 in the opcode is for 512 bytes exactly, and
// four address bytes are for parts above 16 MiB (a 256-byte part may take two address bytes:
// CAT25C03 does).
bool SpiTypeFitsSize(int64_t type, int64_t size) {
  switch (type) {
    case 1: return size <= 256;
    case 2: return size <= 65536;
    case 3: return size <= 16777216;
    case 4: return size == 512;
    case 5:
    case 6:
    case 7: return size > 16777216 && size <= (int64_t{1} << 32);
    default: return false;
  }
}

TEST(ShippedDatabaseFile, AnIndependentReaderFindsNoProblem) {
  const PlainIni ini(ReadWholeFile(ShippedDatabasePath()));
  const char* kSpi = "SPI_Device";
  const char* kSpiMore = "SPI_Device_Ext";
  const char* kI2c = "I2C_Device";
  ASSERT_NE(ini.Get("Header", "Version"), nullptr);
  EXPECT_EQ(*ini.Get("Header", "Version"), "200");
  const int instSets = CountRun(ini, kSpi, "SPI_Inst", 2);
  const int eraseSets = CountRun(ini, kSpi, "SPI_Erase", 2);
  const int dualQuadSets = CountRun(ini, kSpi, "SPI_Quad", 2);
  const int quadModeSets = CountRun(ini, kSpi, "SPI_QuadEnable_", 3);
  EXPECT_EQ(CountRun(ini, kSpi, "SPI_QuadDisable_", 3), quadModeSets);
  ASSERT_GT(instSets, 0);
  ASSERT_GT(eraseSets, 0);

  std::set<std::string> keysRead;  // "section/key", lower case
  const auto read = [&](const std::string& section, const std::string& key) {
    const std::string* value = ini.Get(section, key);
    if (value) keysRead.insert(PlainIni::Lower(section) + "/" + PlainIni::Lower(key));
    return value;
  };
  std::map<std::string, int> names;  // per interface, "SPI name" / "I2C name" → count
  int parts = 0;
  for (const char* section : {kSpi, kI2c}) {
    const bool spi = section == kSpi;
    for (int k = 1; read(section, Numbered("Manufacturer", k, 2)); ++k) {
      const std::string maker = *ini.Get(section, Numbered("Manufacturer", k, 2));
      const std::string* typeText = spi ? read(section, Numbered("DeviceType", k, 2)) : nullptr;
      const int deviceType = typeText ? std::stoi(*typeText) : 0;
      EXPECT_TRUE(deviceType == 0 || deviceType == 1) << maker;
      const std::string prefix = Numbered("Device", k, 2) + "_";
      int m = 1;
      for (const char* partSection : {section, spi ? kSpiMore : section}) {
        for (; read(partSection, Numbered(prefix.c_str(), m, 3)); ++m) {
          const std::string line = *ini.Get(partSection, Numbered(prefix.c_str(), m, 3));
          SCOPED_TRACE(std::string(partSection) + " " + maker + ": " + line);
          const std::vector<std::string> f = SplitFields(line);
          ASSERT_EQ(f.size(), spi ? 9u : 6u);
          ++parts;
          EXPECT_EQ(++names[std::string(spi ? "SPI " : "I2C ") + f[0]], 1) << "name twice";
          std::vector<int64_t> v;
          for (size_t i = 1; i < f.size(); ++i) {
            const std::optional<int64_t> n = PlainNumber(f[i]);
            ASSERT_TRUE(n) << "field " << i + 1;
            v.push_back(*n);
          }
          const int64_t size = v[2], type = v[3], page = v[4];
          EXPECT_EQ(v[1], 8) << "bit width";
          EXPECT_TRUE(IsPowerOfTwo(static_cast<int32_t>(size))) << size;
          EXPECT_TRUE(IsPowerOfTwo(static_cast<int32_t>(page))) << page;
          EXPECT_LE(page, size);
          if (spi) {
            EXPECT_TRUE(SpiTypeFitsSize(type, size)) << "type " << type << " size " << size;
            // Four address bytes only outside the section a reader of the plain list reads.
            if (partSection == kSpi) {
              EXPECT_LE(type, 4) << "four address bytes in [SPI_Device]";
            }
            EXPECT_GE(v[0], 1);
            EXPECT_LE(v[0], instSets) << "instruction set";
            EXPECT_GE(v[5], 0);
            EXPECT_LE(v[5], eraseSets) << "erase set";
            EXPECT_EQ(v[5] > 0, deviceType == 1) << "Flash erases with a set, EEPROM never";
            EXPECT_GE(v[6], 0);
            EXPECT_LE(v[6], dualQuadSets) << "dual/quad set";
            EXPECT_GE(v[7], 0);
            EXPECT_LE(v[7], quadModeSets) << "quad-mode set";
          } else {
            const int64_t address = v[0];
            EXPECT_EQ(address & 1, 0) << "device address";
            EXPECT_LE(address, 0xFE);
            const int32_t exact = I2cExactSize(static_cast<int>(type));
            if (type == 1) {
              EXPECT_LE(size, 256);
            } else if (type == 2) {
              EXPECT_TRUE(size > 256 && size <= 65536) << size;
            } else if (type >= 3 && type <= 7) {
              EXPECT_EQ(size, exact);
            } else {
              ADD_FAILURE() << "address type " << type;
            }
            EXPECT_EQ(address & I2cBlockBits(static_cast<int>(type)), 0);
          }
        }
      }
    }
  }
  // Every key of the part sections is one that the reading above reached: no line lies
  // beyond a gap, under a maker that is not listed, or below the number where its list went
  // on in the continuation.
  for (const char* section : {kSpi, kSpiMore, kI2c}) {
    const auto s = ini.sections.find(PlainIni::Lower(section));
    ASSERT_NE(s, ini.sections.end()) << section;
    for (const auto& [key, value] : s->second) {
      if (key.rfind("device", 0) != 0 && key.rfind("manufacturer", 0) != 0) continue;
      EXPECT_TRUE(keysRead.count(PlainIni::Lower(section) + "/" + key))
          << "[" << section << "] " << key << " is never read";
    }
  }

  // At least 97 % of the tables' rows, and 1,000 parts.
  int rows = 0, held = 0;
  for (const char* table : {"spi_nor", "spi_nor_4byte", "spi_eeprom", "i2c_eeprom"}) {
    const bool i2c = std::string(table) == "i2c_eeprom";
    for (const CsvRow& row : ReadCsv(SourceDir() + "/data/chips/" + table + ".csv")) {
      ++rows;
      held += names.count(std::string(i2c ? "I2C " : "SPI ") + row.at("part")) > 0;
    }
  }
  EXPECT_GE(parts, 1000);
  EXPECT_GE(held * 100, rows * 97) << held << " of " << rows << " rows";
  EXPECT_EQ(rows, 1024);
  EXPECT_EQ(held, 1016);
  EXPECT_EQ(parts, 1016);
}

// ---- a few parts written out by hand -----------------------------------------------------

struct SpiSample {
  const char* name;
  DeviceType deviceType;
  int32_t size, page, addressType;
  uint8_t inst[6];
  int32_t chipErase;
  int32_t erase[7];       // sizes SER, BER1, BER2 (KB), opcodes SER, BER1, BER2, CER; -1 none
  uint8_t dualQuad[8];    // DOR, DPP, QOR, QPP, dummy clocks; all 0 = no set
  uint8_t quadOn[3], quadOff[3];
};

const SpiSample kSpiSamples[] = {
    {"W25Q128JV-IQ", kDeviceFlash, 16777216, 256, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {4, 32, 64, 0x20, 0x52, 0xD8, 0xC7}, {0x3B, 0, 0x6B, 0x32, 8, 0, 8, 0}, {2, 0x00, 0x02},
     {2, 0x00, 0x00}},
    // Quad page program 38h sends the address on four lines: not used.
    {"MX25V1635F", kDeviceFlash, 2097152, 256, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0x60,
     {4, 32, 64, 0x20, 0x52, 0xD8, 0x60}, {0x3B, 0, 0x6B, 0, 8, 0, 8, 0}, {1, 0x40, 0},
     {1, 0x00, 0}},
    // Quad always on: the mode switch does nothing.
    {"N25Q128A13E", kDeviceFlash, 16777216, 256, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {4, -1, 64, 0x20, -1, 0xD8, 0xC7}, {0x3B, 0, 0x6B, 0x32, 8, 0, 8, 0}, {0, 0, 0}, {0, 0, 0}},
    {"M45PE80", kDeviceFlash, 1048576, 256, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, -1,
     {-1, -1, 64, -1, -1, 0xD8, -1}, {}, {}, {}},
    {"AT25F512A", kDeviceFlash, 65536, 128, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0x62,
     {-1, 32, -1, -1, 0x52, -1, 0x62}, {}, {}, {}},
    // 256 KB blocks cannot be stated: chip erase only.
    {"S25FL128S-256K", kDeviceFlash, 16777216, 512, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {-1, -1, -1, -1, -1, -1, 0xC7}, {0x3B, 0, 0x6B, 0x32, 8, 0, 8, 0}, {2, 0x00, 0x02},
     {2, 0x00, 0x00}},
    // Boot blocks of several sizes under D8h: chip erase only.
    {"EN25B16", kDeviceFlash, 2097152, 256, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {-1, -1, -1, -1, -1, -1, 0xC7}, {}, {}, {}},
    {"SST25VF040B", kDeviceFlash, 524288, 1, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {4, 32, 64, 0x20, 0x52, 0xD8, 0xC7}, {}, {}, {}},
    // Above 16 MiB with 4-byte opcodes: the 32 KB erase has no 4-byte form in the table.
    {"W25Q256JV-IQ", kDeviceFlash, 33554432, 256, 5, {0x13, 0x12, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {4, -1, 64, 0x21, -1, 0xDC, 0xC7}, {0x3C, 0, 0x6C, 0x34, 8, 0, 8, 0}, {2, 0x00, 0x02},
     {2, 0x00, 0x00}},
    {"MX66U51235F", kDeviceFlash, 67108864, 256, 5, {0x13, 0x12, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {4, -1, 64, 0x21, -1, 0xDC, 0xC7}, {0x3C, 0, 0x6C, 0, 8, 0, 8, 0}, {1, 0x40, 0},
     {1, 0x00, 0}},
    // Only the 4-byte mode: the 3-byte opcodes take four address bytes there.
    {"MX25L25635E", kDeviceFlash, 33554432, 256, 6, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {4, 32, 64, 0x20, 0x52, 0xD8, 0xC7}, {0x3B, 0, 0x6B, 0, 8, 0, 8, 0}, {1, 0x40, 0},
     {1, 0x00, 0}},
    {"W25Q256FV", kDeviceFlash, 33554432, 256, 7, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {4, 32, 64, 0x20, 0x52, 0xD8, 0xC7}, {0x3B, 0, 0x6B, 0x32, 8, 0, 8, 0}, {2, 0x00, 0x02},
     {2, 0x00, 0x00}},
    // Two dice and no whole-chip erase.
    {"MT25QL01G", kDeviceFlash, 134217728, 256, 5, {0x13, 0x12, 0x04, 0x06, 0x05, 0x01}, -1,
     {4, 32, 64, 0x21, 0x5C, 0xDC, -1}, {0x3C, 0, 0x6C, 0x34, 8, 0, 8, 0}, {0, 0, 0}, {0, 0, 0}},
    {"S25FL512S", kDeviceFlash, 67108864, 256, 5, {0x13, 0x12, 0x04, 0x06, 0x05, 0x01}, 0xC7,
     {-1, -1, -1, -1, -1, -1, 0xC7}, {0x3C, 0, 0x6C, 0x34, 8, 0, 8, 0}, {2, 0x00, 0x02},
     {2, 0x00, 0x00}},
    {"25AA040A", kDeviceEeprom, 512, 16, 4, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, -1, {}, {}, {},
     {}},
    {"25LC1024", kDeviceEeprom, 131072, 256, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, 0xC7, {}, {},
     {}, {}},
    {"M95M04", kDeviceEeprom, 524288, 512, 3, {0x03, 0x02, 0x04, 0x06, 0x05, 0x01}, -1, {}, {}, {},
     {}},
};

TEST_F(ShippedDatabase, SpiPartsWrittenOutByHand) {
  for (const SpiSample& sample : kSpiSamples) {
    SCOPED_TRACE(sample.name);
    const MemoryDevice& part = FindOne(kInterfaceSpi, sample.deviceType, sample.name);
    EXPECT_EQ(part.memorySize, sample.size);
    EXPECT_EQ(part.pageSize, sample.page);
    EXPECT_EQ(part.addressType, sample.addressType);
    const SpiInstructionSet* inst = db().InstructionSet(part.instSetIndex);
    ASSERT_NE(inst, nullptr);
    const uint8_t ops[6] = {inst->read, inst->write, inst->wrdi, inst->wren, inst->rdsr, inst->wrsr};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ops[i], sample.inst[i]) << "opcode " << i;
    EXPECT_EQ(inst->chipErase, sample.chipErase);

    if (sample.deviceType == kDeviceFlash) {
      const SpiEraseSet* erase = db().EraseSet(part.eraseSetIndex);
      ASSERT_NE(erase, nullptr);
      const int32_t held[7] = {erase->serSizeKb, erase->ber1SizeKb, erase->ber2SizeKb,
                               erase->serOpcode, erase->ber1Opcode, erase->ber2Opcode,
                               erase->cerOpcode};
      for (int i = 0; i < 7; ++i) EXPECT_EQ(held[i], sample.erase[i]) << "erase value " << i;
    } else {
      EXPECT_LE(part.eraseSetIndex, 0);
    }

    const bool hasDualQuad = sample.dualQuad[0] != 0 || sample.dualQuad[2] != 0;
    if (!hasDualQuad) {
      EXPECT_LE(part.dualQuadSetIndex, 0);
      EXPECT_LE(part.quadModeIndex, 0);
      continue;
    }
    const SpiDualQuadSet* dq = db().DualQuadSet(part.dualQuadSetIndex);
    const SpiQuadModeSet* qm = db().QuadModeSet(part.quadModeIndex);
    ASSERT_NE(dq, nullptr);
    ASSERT_NE(qm, nullptr);
    const uint8_t held[8] = {dq->dor,      dq->dpp,      dq->qor,      dq->qpp,
                             dq->dorDummy, dq->dppDummy, dq->qorDummy, dq->qppDummy};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(held[i], sample.dualQuad[i]) << "dual/quad value " << i;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(qm->bytes[SpiQuadModeSet::kEnableOffset + i], sample.quadOn[i]);
      EXPECT_EQ(qm->bytes[SpiQuadModeSet::kDisableOffset + i], sample.quadOff[i]);
    }
  }
}

struct I2cSample {
  const char* name;
  int32_t deviceAddress, size, page, addressType;
};

const I2cSample kI2cSamples[] = {
    {"24LC01B", 0xA0, 128, 8, 1},     {"AT24C04C", 0xA0, 512, 16, 7},
    {"M24C08", 0xA0, 1024, 16, 6},    {"24LC16B", 0xA0, 2048, 16, 5},
    {"24LC256", 0xA0, 32768, 64, 2},  {"24LC1025", 0xA0, 131072, 128, 4},
    {"24LC1026", 0xA0, 131072, 128, 3}, {"AT24CM01", 0xA0, 131072, 256, 3},
    {"FM24V10", 0xA0, 131072, 256, 3},  {"FM24C04B", 0xA0, 512, 256, 7},
};

TEST_F(ShippedDatabase, I2cPartsWrittenOutByHand) {
  for (const I2cSample& sample : kI2cSamples) {
    SCOPED_TRACE(sample.name);
    const MemoryDevice& part = FindOne(kInterfaceI2c, kDeviceEeprom, sample.name);
    EXPECT_EQ(part.deviceAddress, sample.deviceAddress);
    EXPECT_EQ(part.memorySize, sample.size);
    EXPECT_EQ(part.pageSize, sample.page);
    EXPECT_EQ(part.addressType, sample.addressType);
  }
  EXPECT_TRUE(Find(kInterfaceI2c, kDeviceEeprom, "AT24CM02").empty());
  EXPECT_TRUE(Find(kInterfaceI2c, kDeviceEeprom, "M24M02").empty());
}

TEST_F(ShippedDatabase, MakersOfBothKindsHaveOneEntryPerKind) {
  struct Expected {
    const char* name;
    DeviceType deviceType;
  };
  for (const Expected& e : {Expected{"Atmel", kDeviceFlash}, Expected{"Atmel (EEPROM)", kDeviceEeprom},
                            Expected{"ST (EEPROM)", kDeviceEeprom},
                            Expected{"Micron/Numonyx/ST", kDeviceFlash}}) {
    SCOPED_TRACE(e.name);
    int found = 0;
    for (int m = 0; m < db().ManufacturerCount(kInterfaceSpi); ++m) {
      if (db().ManufacturerName(kInterfaceSpi, m) != e.name) continue;
      ++found;
      ASSERT_GT(db().PartCount(kInterfaceSpi, m), 0);
      for (int p = 0; p < db().PartCount(kInterfaceSpi, m); ++p) {
        const MemoryDevice* part = db().Part(kInterfaceSpi, m, p);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->deviceType, e.deviceType);
      }
    }
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
}  // namespace chipwright
