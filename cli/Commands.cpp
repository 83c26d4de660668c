// SPDX-License-Identifier: MIT
#include "cli/Commands.h"

#include <fcntl.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/CustomParts.h"
#include "model/LanguageChoice.h"
#include "model/ProgramFiles.h"
#include "flows/Operations.h"
#include "flows/Simulation.h"
#include "flows/SmartWrite.h"
#include "model/ProgramState.h"
#include "model/Settings.h"
#include "flows/Adapters.h"
#include "cli/CommandLine.h"
#include "cli/Completion.h"
#include "cli/ConsoleInterface.h"
#include "cli/DisplayWidth.h"
#include "cli/Estimate.h"
#include "cli/Gang.h"
#include "model/ImageFiles.h"
#include "cli/Interrupt.h"
#include "cli/PartText.h"
#include "model/ImageChecks.h"
#include "model/ImageFormats.h"
#include "model/JedecIds.h"
#include "model/Sfdp.h"
#include "control/TarvikControl.h"
#include "model/AdapterAccess.h"
#include "platform/BuildVersion.h"
#include "platform/Language.h"
#include "platform/ProfileFile.h"
#include "platform/TextFormat.h"

namespace cli {

using namespace chipwright;

namespace {

constexpr const char* kProgram = "chipwright-cli";

using Json = nlohmann::ordered_json;

// ---- Standard output ----

// Every write to standard output is checked: the first failure (a full disk, a reader that
// has gone away) is kept, later writes are dropped, and the exit status becomes a failure.
int g_stdoutError = 0;

void Print(const std::string& text) {
  if (g_stdoutError != 0 || text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) g_stdoutError = errno ? errno : EIO;
}

__attribute__((format(printf, 1, 2))) void Printf(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  Print(text);
}

// The document of --json, as one block of text.
void PrintJson(const Json& document) { Print(document.dump(2) + "\n"); }

// What the command's exit status becomes once standard output is flushed: a failed write is
// a failure. A reader that went away (EPIPE, as after "| head -1") is told nothing more.
int FinishStandardOutput(int status) {
  if (g_stdoutError == 0 && std::fflush(stdout) != 0) g_stdoutError = errno ? errno : EIO;
  if (g_stdoutError == 0) return status;
  if (g_stdoutError != EPIPE)
    std::fprintf(stderr, "%s: %s\n", kProgram,
                 platform::Tr("cannot write to standard output: %1", {std::strerror(g_stdoutError)}).c_str());
  return kExitFailure;
}

// ---- The documents of --json ----
// Their keys are listed in the manual page and kept stable: scripts read them.

Json ChecksumsJson(const Checksums& sums) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", sums.crc32);
  return {{"crc32", crc}, {"sha256", sums.sha256}};
}

// "EF4016": the three bytes of the identification as six hex digits.
std::string JedecIdJson(const uint8_t id[3]) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", id[0], id[1], id[2]);
  return text;
}

Json RangeJson(uint64_t start, uint64_t end) { return {{"start", start}, {"end", end}}; }

Json DifferencesJson(const DifferenceSummary& differences) {
  Json ranges = Json::array();
  for (const AddressRange& range : differences.ranges) ranges.push_back(RangeJson(range.start, range.end));
  return {{"count", differences.count}, {"range_count", differences.rangeCount}, {"ranges", std::move(ranges)}};
}

// The selected part: where it comes from and its size.
Json PartJson(const ProgramState& state) {
  const bool spi = state.m_interface == kInterfaceSpi;
  const MemoryDevice& part = spi ? state.m_currentSpiDevice : state.m_currentI2cDevice;
  return {{"interface", InterfaceName(state.m_interface)},
          {"manufacturer", state.m_manufacturerName},
          {"name", part.name},
          {"type", spi ? DeviceTypeName(part.deviceType) : "EEPROM"},
          {"size", part.memorySize},
          {"page", part.pageSize}};
}

// A part's supply range, {"min": 1.7, "max": 1.95}, or "unknown".
Json SupplyJson(const std::optional<SupplyRange>& range) {
  if (!range) return "unknown";
  return {{"min", range->minVolts}, {"max", range->maxVolts}};
}

// "FF00": a parameter id as four hex digits.
std::string ParameterIdJson(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", id);
  return text;
}

// What the chip's SFDP tables say; null when the chip has none (no "SFDP" signature).
Json SfdpJson(const SfdpInfo& info) {
  if (!info.signature) return nullptr;
  const auto revision = [](uint8_t major, uint8_t minor) {
    return std::to_string(major) + "." + std::to_string(minor);
  };
  Json headers = Json::array();
  for (const SfdpParameterHeader& h : info.headers) {
    headers.push_back({{"id", ParameterIdJson(h.id)}, {"revision", revision(h.major, h.minor)},
                       {"dwords", h.lengthDwords}, {"pointer", h.pointer}});
  }
  Json sfdp = {{"revision", revision(info.major, info.minor)}, {"headers", std::move(headers)}};
  const std::optional<SfdpBasicTable>& t = info.basic;
  sfdp["size"] = t && t->densityBytes ? Json(t->densityBytes) : Json(nullptr);
  sfdp["page"] = t && t->pageSize ? Json(*t->pageSize) : Json(nullptr);
  Json erase = Json::array();
  Json reads = Json::array();
  if (t) {
    for (const SfdpEraseType& e : t->erases) {
      if (e.sizeBytes) erase.push_back({{"bytes", e.sizeBytes}, {"opcode", e.opcode}});
    }
    for (auto [mode, read] : {std::pair<const char*, const SfdpFastRead*>{"1-1-2", &t->read112},
                              {"1-2-2", &t->read122},
                              {"1-1-4", &t->read114},
                              {"1-4-4", &t->read144}}) {
      if (read->supported)
        reads.push_back({{"mode", mode}, {"opcode", read->opcode}, {"dummy_clocks", read->DummyClocks()}});
    }
  }
  sfdp["erase"] = std::move(erase);
  constexpr const char* kAddressBytes[] = {"3", "3-or-4", "4", "reserved"};
  sfdp["address_bytes"] = t ? Json(kAddressBytes[static_cast<int>(t->addressBytes)]) : Json(nullptr);
  // The ways into 4-byte addressing the table names (JESD216 DWORD 16, bits 31:24).
  Json entry = nullptr;
  if (t && t->enter4Byte) {
    entry = Json::array();
    for (auto [bit, name] : {std::pair<uint8_t, const char*>{kSfdpEnterB7, "B7"},
                             {kSfdpEnterWrenB7, "WREN B7"},
                             {kSfdpEnterExtendedRegister, "extended address register"},
                             {kSfdpEnterBankRegister, "bank register"},
                             {kSfdpEnterNonVolatile, "nonvolatile"},
                             {kSfdpEnterOwnInstructions, "4-byte instructions"},
                             {kSfdpEnterAlways, "always"}}) {
      if (*t->enter4Byte & bit) entry.push_back(name);
    }
  }
  sfdp["four_byte_entry"] = std::move(entry);
  // The opcodes the 4-byte address instruction table marks as present.
  Json fourByte = nullptr;
  if (const std::optional<SfdpFourByteTable>& f = info.fourByte) {
    fourByte = Json::array();
    for (auto [on, opcode] : {std::pair<bool, int>{f->read13, 0x13}, {f->fastRead0C, 0x0C},
                              {f->read112_3C, 0x3C}, {f->read122_BC, 0xBC}, {f->read114_6C, 0x6C},
                              {f->read144_EC, 0xEC}, {f->program12, 0x12}, {f->program114_34, 0x34},
                              {f->program144_3E, 0x3E}}) {
      if (on) fourByte.push_back(opcode);
    }
    for (int i = 0; i < 4; ++i) {
      if (f->eraseSupported[i] && t && t->erases[i].sizeBytes) fourByte.push_back(f->eraseOpcode[i]);
    }
  }
  sfdp["four_byte_opcodes"] = std::move(fourByte);
  // The quad-enable requirement as the table's three-bit number (0: no QE bit).
  sfdp["quad_enable"] = t && t->quadEnable ? Json(static_cast<int>(*t->quadEnable)) : Json(nullptr);
  sfdp["fast_reads"] = std::move(reads);
  sfdp["problems"] = info.problems;
  return sfdp;
}

Json PartInfoJson(const ProgramState& state, const PartSets& sets) {
  Json info = PartJson(state);
  info["address_type"] = FormatAddressType(state.m_interface, sets.device);
  info["supply"] = SupplyJson(SelectedPartSupplyRange(state));
  if (state.m_interface != kInterfaceSpi) {
    info["device_address"] = sets.device.deviceAddress;
    return info;
  }
  const SpiInstructionSet& op = sets.instructions;
  info["opcodes"] = {{"read", op.read}, {"write", op.write}, {"wrdi", op.wrdi}, {"wren", op.wren},
                     {"rdsr", op.rdsr}, {"wrsr", op.wrsr},
                     {"chip_erase", op.chipErase < 0 ? Json(nullptr) : Json(op.chipErase)}};
  const int mask = EraseCommandMask(sets.device, sets.instructions, sets.eraseSet);
  Json erase = Json::array();
  for (int command : EraseCommandList(mask)) {
    Json unit = {{"command", EraseCommandName(command)}};
    unit["bytes"] = command == kEraseCer ? Json(sets.device.memorySize) : Json(EraseUnitBytes(sets.eraseSet, command));
    erase.push_back(std::move(unit));
  }
  info["erase"] = std::move(erase);
  info["erase_by_fill"] = ErasesByFill(sets.device, mask);
  info["dual_quad"] = sets.device.dualQuadSetIndex >= 1;
  return info;
}

// The adapter's serial number of the state's unit; empty when it has none or cannot tell.
std::string SerialOf(ProgramState& state) {
  std::unique_ptr<CTarvikControl> control = CreateControl(state);
  char serial[64] = {0};
  if (control->GetSerial(static_cast<int>(sizeof serial), serial) != 0) return "";
  return std::string(serial, strnlen(serial, sizeof serial));
}

Json AdapterJson(const ProgramState& state, const ParsedOptions& options, const std::string& serial) {
  return {{"model", InstrumentName(state.m_instrument)},
          {"unit", state.m_instrument == kInstrumentTarvik2 ? Json(state.m_selectedUnit) : Json(nullptr)},
          {"serial", serial.empty() ? Json(nullptr) : Json(serial)},
          {"simulated", options.Has("simulate")}};
}

// ---- Help ----

constexpr const char* kMainHelp = N_(
    "Usage: chipwright-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Reads, writes, verifies and erases serial memory chips (I2C EEPROM, SPI EEPROM, SPI NOR\n"
    "Flash) through a KOR-TARVIK or KOR-TARVIK2 adapter, or through a simulated one.\n"
    "\n"
    "Commands:\n"
    "  parts [FILTER]   list the manufacturers and parts of the device database\n"
    "  info PART        show one part with all its parameter sets\n"
    "  read FILE        read the whole chip into FILE\n"
    "  write FILE       write FILE to the chip\n"
    "  verify FILE      compare the chip with FILE\n"
    "  erase            erase the whole chip, or ranges of sectors or blocks\n"
    "  detect           read the JEDEC identification of the SPI chip and name its parts\n"
    "  blank-check      tell whether the chip (or a range of it) is blank (all 0xFF)\n"
    "  checksum FILE    print the CRC-32 and SHA-256 of a file\n"
    "  adapters         list the adapters plugged in, with unit, serial number and firmware\n"
    "\n"
    "  completion SHELL print the completion script for bash or zsh\n"
    "\n"
    "Options (before or after the command):\n"
    "      --settings FILE  settings file (default: Chipwright.ini, see below)\n"
    "  -q, --quiet          no progress and no notes; errors only\n"
    "      --json           the result as one JSON document on standard output\n"
    "  -h, --help           show this help (COMMAND --help: the options of a command)\n"
    "      --version        show the version\n"
    "      --lang LANG      show the texts in ja (Japanese) or en (English); without it the\n"
    "                       settings file's [Application] Language, else the locale chooses\n"
    "\n"
    "FILE may be '-' for standard input (write, verify) or standard output (read).\n"
    "The device database EEPROMData.ini is looked for beside the program, then in the\n"
    "installed data folder. The settings file Chipwright.ini lies beside the program in a\n"
    "build folder or a writable portable copy, else in $XDG_CONFIG_HOME/Chipwright/\n"
    "(default ~/.config/Chipwright/); adapter options not given are taken from it.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  verify found a difference (its address and the byte read are printed), blank-check\n"
    "     found a byte that is not 0xFF, parts found nothing that matches\n"
    "  2  any other failure: bad input, a missing or unreadable file, an adapter or chip error,\n"
    "     a failed write to standard output or to the job log\n"
    "  130, 143  broken off by Ctrl-C or SIGTERM: the adapter's program is stopped and what\n"
    "     the chip may now hold is printed\n");

const std::vector<OptionSpec> kPartsOptions = {
    {"names", 0, nullptr, false, N_("part names only, one a line (for scripts and completion)")},
};

// The largest file 'checksum' reads: as large as the largest part.
constexpr uint32_t kChecksumFileLimit = 256u << 20;

const std::vector<OptionSpec> kChecksumOptions = {
    {"format", 'f', "FORMAT", false, N_("bin (default), ihex or srec: the checksum of the bytes the records give")},
    {"offset", 0, "ADDR", false, N_("ihex, srec: the address the bytes start at (default 0)")},
    {"length", 0, "N", false, N_("ihex, srec: how many bytes from there (gaps are 0xFF)")},
};

const std::vector<OptionSpec> kAdaptersOptions = {
    {"simulate", 0, nullptr, false, N_("list simulated KOR-TARVIK2 units instead of the ones plugged in")},
    {"unit", 'u', "N", false, N_("with --simulate: simulate units 0 to N (default 0)")},
    {"units", 0, "LIST", false, N_("with --simulate: simulate these units: 0-3, 0,2,5")},
};

const std::vector<OptionSpec> kInfoOptions = {
    {"manufacturer", 'm', "NAME", false, N_("manufacturer, when the part name is ambiguous")},
    {"custom-spi", 0, "NAME", false, N_("a custom SPI part of the settings file")},
    {"custom-i2c", 0, "NAME", false, N_("a custom I2C part of the settings file")},
};

std::vector<OptionSpec> DeviceOptions(const std::string& command) {
  std::vector<OptionSpec> specs = {
      {"part", 'p', "NAME", false,
       N_("part of the device database (see 'parts'); auto: the part detect names; sfdp: the part the chip's SFDP tables describe")},
      {"save-part", 0, "NAME", false, N_("with --part sfdp: keep that part as custom SPI part NAME of the settings file")},
      {"manufacturer", 'm', "NAME", false, N_("manufacturer, when the part name is ambiguous")},
      {"custom-spi", 0, "NAME", false, N_("a custom SPI part of the settings file")},
      {"custom-i2c", 0, "NAME", false, N_("a custom I2C part of the settings file")},
      {"adapter", 'a', "MODEL", false, N_("tarvik (KOR-TARVIK) or tarvik2 (KOR-TARVIK2)")},
      {"unit", 'u', "N", false, N_("KOR-TARVIK2 unit number 0-255; a list (0,1,2,3) runs a gang job")},
      {"units", 0, "LIST", false, N_("gang job on these KOR-TARVIK2 units at once: 0-3, 0,2,5")},
      {"clock", 'c', "KHZ", false, N_("bus clock in kHz")},
      {"interval", 0, "US", false, N_("interval in microseconds, 0-65535")},
      {"mode", 0, "MODE", false, N_("SPI: single, dual, quad; I2C: standard, hs, ultra")},
      {"voltage", 0, "V", false, N_("supply voltage: 1.8, 2.5, 3.3 or 5.0")},
      {"supply", 0, "on|off", false, N_("whether the adapter supplies the memory")},
      {"force-voltage", 0, nullptr, false,
       N_("go on although the supply voltage lies outside the part's range (may destroy the part)")},
  };
  if (command == "write") {
    specs.push_back({"smart", 0, nullptr, false, N_("SPI Flash: erase and program only what differs, then verify")});
    specs.push_back({"auto-erase", 0, nullptr, false, N_("SPI: erase before writing")});
    specs.push_back({"no-auto-erase", 0, nullptr, false, N_("SPI: do not erase before writing")});
    specs.push_back({"no-verify", 0, nullptr, false, N_("do not read the chip back after writing (by default it is verified)")});
  }
  if (command == "detect") {
    specs.erase(specs.begin(), specs.begin() + 5);  // no part to name, no range to check
    specs.pop_back();
    specs.push_back({"sfdp", 0, "FILE", false, N_("save the chip's SFDP tables as read (raw bytes) to FILE")});
  }
  if (command != "erase" && command != "detect") {
    specs.push_back({"offset", 0, "ADDR", false, N_("only the range from ADDR on (0x hex or decimal)")});
    specs.push_back({"length", 0, "N", false, N_("only N bytes (default: up to the end of the part)")});
  }
  if (command == "read" || command == "write" || command == "verify") {
    specs.push_back({"format", 'f', "FORMAT", false, N_("FILE is bin, ihex or srec (default: by its extension)")});
    specs.push_back({"checksum", 0, nullptr, false, N_("print the CRC-32 and SHA-256 of the bytes read, written or verified")});
  }
  if (command == "read" || command == "verify") {
    specs.push_back({"twice", 0, nullptr, false, N_("read the chip twice and fail when the two reads differ")});
  }
  if (command == "write" || command == "erase") {
    specs.push_back({"unprotect", 0, nullptr, false, N_("SPI: clear the block protection bits first instead of refusing")});
    specs.push_back({"force-part", 0, nullptr, false,
                     N_("SPI Flash: go on although the chip's SFDP table gives another size than the part")});
    specs.push_back({"unit-type", 0, "TYPE", false, N_("erase by SER, BER1 or BER2 units (SPI Flash)")});
    specs.push_back({"range", 'r', "START-END", true,
                     N_("erase this range, inclusive (repeatable; 0x hex or decimal)")});
  }
  const std::vector<OptionSpec> common = {
      {"simulate", 0, nullptr, false,
       N_("use a simulated adapter with the chosen part (KOR-TARVIK2 unless --adapter tarvik)")},
      {"image", 0, "FILE", false, N_("with --simulate: file that keeps the simulated chip")},
      {"sim-timing", 0, "TIMING", false, N_("with --simulate: instant (default), realistic or realistic:SCALE (times x SCALE)")},
      {"sim-chip", 0, "NAME", false, N_("with --simulate: the simulator's chip in the clip, or none (default: the part)")},
      {"capture", 0, "FILE", false,
       N_("record every USB transfer (KOR-TARVIK: every SCSI command as USB mass-storage "
          "transfers) to a pcap file")},
  };
  specs.insert(specs.end(), common.begin(), common.end());
  if (command != "detect")
    specs.push_back({"log", 0, "FILE", false, N_("append one JSON line per job to FILE (default: Log= of the settings file)")});
  return specs;
}

}  // namespace

// The options every command takes, also before the command's name.
const std::vector<OptionSpec> kGlobalOptionTable = {
    {"settings", 0, "FILE", false, N_("settings file (default: Chipwright.ini, see chipwright-cli --help)")},
    {"quiet", 'q', nullptr, false, N_("no progress and no notes; errors only")},
    {"json", 0, nullptr, false, N_("the result as one JSON document on standard output (see the manual)")},
    {"help", 'h', nullptr, false, N_("show this help")},
};

const std::vector<OptionSpec>& GlobalOptions() { return kGlobalOptionTable; }

std::vector<std::string> CommandNames() {
  return {"parts", "info", "read", "write", "verify", "erase", "detect", "blank-check", "checksum", "adapters"};
}

namespace {

bool IsDeviceCommand(const std::string& command) {
  return command == "read" || command == "write" || command == "verify" || command == "erase" ||
         command == "blank-check" || command == "detect";
}

}  // namespace

std::vector<OptionSpec> CommandOptions(const std::string& command) {
  std::vector<OptionSpec> specs;
  if (command == "parts") specs = kPartsOptions;
  else if (command == "info") specs = kInfoOptions;
  else if (command == "checksum") specs = kChecksumOptions;
  else if (command == "adapters") specs = kAdaptersOptions;
  else if (IsDeviceCommand(command)) specs = DeviceOptions(command);
  for (const OptionSpec& global : kGlobalOptionTable) {
    bool present = false;
    for (const OptionSpec& own : specs) present = present || std::string(own.longName) == global.longName;
    if (!present) specs.push_back(global);
  }
  return specs;
}

namespace {

// The usage of each command. A device command's is followed by the formats of FILE where it
// takes one, its options and its exit statuses; the others' end with their options.
struct CommandUsage {
  const char* command;
  const char* text;
};
const CommandUsage kCommandUsages[] = {
    {"parts",
     N_("Usage: chipwright-cli parts [--names] [FILTER]\n\n"
        "Lists the parts of the device database whose manufacturer or name contains FILTER\n"
        "(letter case ignored), with interface, type, size and page size in bytes.\n\n"
        "Options:\n")},
    {"info",
     N_("Usage: chipwright-cli info PART [--manufacturer NAME]\n"
        "       chipwright-cli info --custom-spi NAME | --custom-i2c NAME\n\n"
        "Shows a part with all its parameter sets: type, size, page, address type, the SPI\n"
        "opcodes, erase units, dual/quad opcodes and the quad enable and disable methods.\n\n"
        "Options:\n")},
    {"read",
     N_("Usage: chipwright-cli read FILE --part NAME [OPTIONS]\n\n"
        "Reads the whole chip and writes it to FILE once the read has succeeded; an existing\n"
        "FILE is replaced in one step, and kept as it was when the read fails.\n")},
    {"write",
     N_("Usage: chipwright-cli write FILE --part NAME [OPTIONS]\n\n"
        "Writes FILE to the chip from address 0. A FILE smaller than the part is followed by\n"
        "0xFF up to the part's end; a larger one is refused. With --auto-erase an SPI part is\n"
        "erased first as 'erase' would (default: AutoErase of the settings file).\n")},
    {"verify",
     N_("Usage: chipwright-cli verify FILE --part NAME [OPTIONS]\n\n"
        "Reads the chip and compares it with FILE (followed by 0xFF up to the part's end).\n"
        "A difference prints its address and the byte read, and ends with status 1.\n")},
    {"erase",
     N_("Usage: chipwright-cli erase --part NAME [--unit-type TYPE] [--range START-END]...\n\n"
        "Without ranges erases the whole chip: with CER where the part has it, else in the\n"
        "largest erase unit it offers; by writing 0xFF for EEPROM-type parts and parts\n"
        "without erase commands. With --range each range is split into erase units of\n"
        "--unit-type (default: the smallest the part offers); START and END+1 must lie on\n"
        "unit boundaries, units at or beyond the end of the part are left out.\n")},
    {"detect",
     N_("Usage: chipwright-cli detect [OPTIONS]\n\n"
        "Reads the JEDEC identification (9Fh) of the SPI chip in the clip and lists every part\n"
        "of the device database with that identification; several parts may share one. All\n"
        "00 or all FF is reported as no chip answering. --part auto on the other commands\n"
        "takes the part when exactly one has the identification.\n")},
    {"blank-check",
     N_("Usage: chipwright-cli blank-check --part NAME [--offset ADDR] [--length N] [OPTIONS]\n\n"
        "Reads the chip (or the range) and reports whether every byte is 0xFF; if not, the\n"
        "first address that is not and how many bytes are not, with status 1.\n")},
    {"checksum",
     N_("Usage: chipwright-cli checksum FILE [--format ihex|srec --length N [--offset ADDR]]\n\n"
        "Prints the CRC-32 (as zip and PNG compute it) and the SHA-256 of FILE's bytes, or of\n"
        "the bytes the records of an Intel HEX or S-record file give for the range, the gaps\n"
        "being 0xFF: the figures --checksum prints for a read, write or verify of that range.\n\n"
        "Options:\n")},
    {"adapters",
     N_("Usage: chipwright-cli adapters [--simulate [--unit N | --units LIST]]\n\n"
        "Lists every KOR-TARVIK2 unit plugged in: its unit number, serial number and firmware\n"
        "version, and whether this user may open it or another process is working with it;\n"
        "every legacy KOR-TARVIK that identifies itself; then every adapter of either model\n"
        "that is plugged in but may not be opened.\n\n"
        "Options:\n")},
};

const CommandUsage* UsageOf(const std::string& command) {
  for (const CommandUsage& u : kCommandUsages) {
    if (command == u.command) return &u;
  }
  return nullptr;
}

std::string CommandHelp(const std::string& command) {
  const CommandUsage* entry = UsageOf(command);
  if (!entry) entry = UsageOf("erase");
  const std::string usage = platform::Tr(entry->text);
  if (!IsDeviceCommand(entry->command)) return usage + FormatOptionHelp(CommandOptions(command));
  const std::string files =
      command == "read" || command == "write" || command == "verify"
          ? platform::Tr("\nFILE is raw binary, or Intel HEX (.hex, .ihex, .ihx) or S-records (.srec, .s19,\n"
            ".s28, .s37, .mot) by its extension or --format. With --offset and --length only that\n"
            "range of the part is read, written or verified, and FILE holds just that range\n"
            "(text records carry the part's addresses).\n")
          : "";
  const bool blankCheck = command == "blank-check";
  return usage + files + platform::Tr("\nOptions:\n") + FormatOptionHelp(CommandOptions(command)) +
         platform::Tr(blankCheck ? N_("\nExit status: 0 success, 1 verify difference or not blank, 2 any other failure.\n")
                                 : N_("\nExit status: 0 success, 1 verify difference, 2 any other failure.\n"));
}

// ---- Small helpers ----

// The command line reads the user's files where they lie and copies nothing: it never
// changes the settings.
ProgramFiles FilesOfThisProgram() {
  const std::string path = CurrentExecutablePath();
  const std::size_t slash = path.rfind('/');
  return LocateProgramFiles(ProgramFileFactsFor(
      slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1)));
}

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  int base = 10;
  std::size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  if (start >= text.size()) return false;
  uint64_t v = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (v > max) return false;
  }
  *value = v;
  return true;
}

std::string Hex32(uint64_t value) {
  return platform::Format("0x%llX", static_cast<unsigned long long>(value));
}

// The message, and where a command is named a pointer to its help; kExitFailure.
int Fail(ConsoleInterface& ui, const std::string& message, const std::string& command = "") {
  ui.Error(message);
  if (!command.empty()) {
    std::fprintf(stderr, "%s\n", platform::Tr("Try '%1 %2 --help'.", {kProgram, command}).c_str());
  }
  return kExitFailure;
}

bool LoadDatabase(ProgramState& state, std::string* error) {
  state.m_deviceDbPath = FilesOfThisProgram().deviceDatabase;
  if (!state.m_deviceDatabase.Load(state.m_deviceDbPath) ||
      (state.m_deviceDatabase.ManufacturerCount(kInterfaceSpi) == 0 &&
       state.m_deviceDatabase.ManufacturerCount(kInterfaceI2c) == 0)) {
    *error = platform::Tr("cannot read the device database '%1'", {std::string(state.m_deviceDbPath)});
    return false;
  }
  return true;
}

// The settings file: --settings must exist; the default one (model/ProgramFiles.h) may be
// missing (all defaults).
bool LoadSettingsFile(const ParsedOptions& options, ProgramState& state,
                      platform::ProfileFile* file, std::string* error) {
  const ProgramFiles files = FilesOfThisProgram();
  state.m_settingsPath = options.Has("settings") ? options.Value("settings")
                                                 : UserFilePath(files, kSettingsFileName);
  state.m_sectorFilePath = UserFilePath(files, kSectorFileName);
  int errorNumber = 0;
  if (!file->Load(state.m_settingsPath, &errorNumber)) {
    if (options.Has("settings") || errorNumber != ENOENT) {
      *error = platform::Tr("cannot read the settings file '%1': %2", {std::string(state.m_settingsPath), std::strerror(errorNumber)});
      return false;
    }
  }
  return true;
}

std::string Suggestions(const DeviceDatabase& db, const std::string& name) {
  std::vector<std::string> close;
  const std::string wanted = Lowercase(name);
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < db.ManufacturerCount(interface); ++m) {
      for (int p = 0; p < db.PartCount(interface, m); ++p) {
        const std::string& part = db.PartName(interface, m, p);
        if (!wanted.empty() && Lowercase(part).find(wanted) != std::string::npos) close.push_back(part);
      }
    }
  }
  if (close.empty()) return "";
  std::string text = platform::Tr("; similar: ");
  for (std::size_t i = 0; i < close.size() && i < 6; ++i) text += (i ? ", " : "") + close[i];
  if (close.size() > 6) text += platform::Tr(", …");
  return text;
}

// Selects the part the options name into the state. False with *error.
bool SelectPart(const ParsedOptions& options, const std::string& partName, ProgramState& state,
                UserInterface& ui, std::string* error) {
  const bool customSpi = options.Has("custom-spi"), customI2c = options.Has("custom-i2c");
  const int ways = (!partName.empty() ? 1 : 0) + (customSpi ? 1 : 0) + (customI2c ? 1 : 0);
  if (ways == 0) {
    *error = N_("no part chosen: give --part NAME, --custom-spi NAME or --custom-i2c NAME");
    return false;
  }
  if (ways > 1) {
    *error = N_("choose one part only (--part, --custom-spi or --custom-i2c)");
    return false;
  }
  if (customSpi || customI2c) {
    const InterfaceKind interface = customSpi ? kInterfaceSpi : kInterfaceI2c;
    const std::string name = options.Value(customSpi ? "custom-spi" : "custom-i2c");
    const int entry = FindCustomEntry(state, interface, name);
    if (entry < 1) {
      *error = platform::Tr("no custom %1 part '%2' in the settings file '%3'", {std::string(InterfaceName(interface)), name, std::string(state.m_settingsPath)});
      return false;
    }
    state.m_interface = interface;
    state.m_manufacturerIndex = -1;
    state.m_partIndex = entry;
    // The restore of the window's start-up reads the entry and checks it.
    RestoreSelectedPart(state, ui);
    if (state.m_interface != interface) {
      *error = platform::Tr("the custom part '%1' cannot be used", {name});
      return false;
    }
    return true;
  }
  const DeviceDatabase& db = state.m_deviceDatabase;
  const std::string manufacturer = options.Value("manufacturer");
  std::vector<PartPlace> found = FindParts(db, partName, manufacturer);
  if (found.empty()) {
    if (!manufacturer.empty() && !FindParts(db, partName, "").empty()) {
      *error = platform::Tr("manufacturer '%1' has no part '%2'", {manufacturer, partName});
    } else {
      *error = platform::Tr("unknown part '%1'%2", {partName, std::string(Suggestions(db, partName))});
    }
    return false;
  }
  if (found.size() > 1) {
    std::string makers;
    for (const PartPlace& f : found) {
      makers += (makers.empty() ? "" : ", ") + std::string(InterfaceName(f.interface)) + " " +
                db.ManufacturerName(f.interface, f.manufacturer);
    }
    *error = platform::Tr("part name '%1' is ambiguous (%2); choose one with --manufacturer", {partName, makers});
    return false;
  }
  std::string reason;
  if (!SelectDatabasePart(state, found[0].interface, found[0].manufacturer, found[0].part, &reason)) {
    *error = reason;
    return false;
  }
  return true;
}

// ---- Adapter options ----

// The units of --unit or --units; {unit} when neither is given.
bool ChosenUnits(const ParsedOptions& options, int unit, std::vector<int>* units, std::string* error) {
  *units = {unit};
  if (options.Has("unit") && options.Has("units")) {
    *error = N_("--unit and --units exclude each other");
    return false;
  }
  if (!options.Has("unit") && !options.Has("units")) return true;
  const std::string name = options.Has("unit") ? "unit" : "units";
  std::string why;
  if (ParseUnitList(options.Value(name), units, &why)) return true;
  *error = platform::Tr("--%1: %2", {name, why});
  return false;
}

bool ApplyAdapterOptions(const ParsedOptions& options, ProgramState& state, std::string* error) {
  const bool tarvik2 = state.m_instrument == kInstrumentTarvik2;
  const bool spi = state.m_interface == kInterfaceSpi;
  AdapterSettings& s = state.m_adapterSettings;
  auto bad = [&](const std::string& text) {
    *error = text;
    return false;
  };
  uint64_t value = 0;
  std::vector<int> units;
  if (!ChosenUnits(options, state.m_selectedUnit, &units, error)) return false;
  if (options.Has("unit") || options.Has("units")) {
    if (!tarvik2) return bad(platform::Tr("%1 applies to the KOR-TARVIK2 only", {std::string(options.Has("unit") ? "--unit" : "--units")}));
    state.m_selectedUnit = units.front();
  }
  if (options.Has("clock")) {
    const ClockRangeKhz range = AdapterClockRange(state.m_instrument, state.m_interface);
    const uint64_t low = static_cast<uint64_t>(range.low), high = static_cast<uint64_t>(range.high);
    if (!ParseUnsigned(options.Value("clock"), 1u << 30, &value) || value < low || value > high) {
      return bad(platform::Tr("--clock for %1 on the %2 must be %3-%4 kHz, not '%5'", {std::string(InterfaceName(state.m_interface)), std::string(InstrumentName(state.m_instrument)), std::to_string(low), std::to_string(high), std::string(options.Value("clock"))}));
    }
    (spi ? s.SPI_Freq : s.I2C_Freq) = static_cast<int32_t>(value);
  }
  if (options.Has("interval")) {
    if (!ParseUnsigned(options.Value("interval"), 65535, &value))
      return bad(platform::Tr("--interval must be 0-65535 microseconds, not '%1'", {std::string(options.Value("interval"))}));
    (spi ? s.SPI_Interval : s.I2C_Interval) = static_cast<int32_t>(value);
  }
  if (options.Has("mode")) {
    const std::string mode = Lowercase(options.Value("mode"));
    const std::optional<SpiMode> spiMode = SpiModeOfName(mode);
    const std::optional<I2cMode> i2cMode = I2cModeOfName(mode);
    if (spi ? !spiMode : !i2cMode) {
      return bad(platform::Tr("--mode for %1 must be %2, not '%3'", {std::string(InterfaceName(state.m_interface)), platform::Tr(spi ? N_("single, dual or quad") : N_("standard, hs or ultra")), std::string(options.Value("mode"))}));
    }
    if (!tarvik2 && (spi ? *spiMode != kSpiSingle : *i2cMode != kI2cStandardFast))
      return bad(platform::Tr("the KOR-TARVIK works in %1 mode only", {std::string(spi ? "single" : "standard")}));
    if (spi) s.SPI_Mode = *spiMode;
    else s.I2C_Mode = *i2cMode;
  }
  if (options.Has("voltage")) {
    const std::string v = options.Value("voltage");
    int code = v == "1.8" ? 16 : v == "2.5" ? 32 : (v == "3.3") ? 2 : (v == "5.0" || v == "5") ? 4 : -1;
    if (code < 0) return bad(platform::Tr("--voltage must be 1.8, 2.5, 3.3 or 5.0, not '%1'", {v}));
    if (!tarvik2 && (code == 16 || code == 32)) return bad(N_("the KOR-TARVIK supplies 3.3 V or 5.0 V only"));
    s.PowerLevel = code;
  }
  if (options.Has("supply")) {
    const std::string v = Lowercase(options.Value("supply"));
    if (v != "on" && v != "off") return bad(platform::Tr("--supply must be on or off, not '%1'", {std::string(options.Value("supply"))}));
    s.PowerCtrl = v == "on" ? 1 : 0;
  }
  if (options.Has("auto-erase") && options.Has("no-auto-erase"))
    return bad(N_("--auto-erase and --no-auto-erase exclude each other"));
  if (options.Has("auto-erase")) state.m_autoErase = 1;
  if (options.Has("no-auto-erase")) state.m_autoErase = 0;
  return true;
}

// ---- Erase choice ----

bool ParseRange(const std::string& text, SectorRange* range, std::string* error) {
  const std::size_t dash = text.find('-');
  uint64_t start = 0, end = 0;
  if (dash == std::string::npos || !ParseUnsigned(text.substr(0, dash), 0xFFFFFFFFu, &start) ||
      !ParseUnsigned(text.substr(dash + 1), 0xFFFFFFFFu, &end)) {
    *error = platform::Tr("malformed range '%1': write START-END, e.g. 0x10000-0x1FFFF", {text});
    return false;
  }
  if (end < start) {
    *error = platform::Tr("malformed range '%1': its end lies before its start", {text});
    return false;
  }
  range->start = static_cast<uint32_t>(start);
  range->end = static_cast<uint32_t>(end);
  return true;
}

// The erase the options ask for on the selected part; notes go to ui. A write of only part
// of the chip (jobRange) erases by units that cover just that range, never the chip.
bool ChooseErase(const ParsedOptions& options, ProgramState& state, ConsoleInterface& ui,
                 const std::optional<SectorRange>& jobRange, EraseChoice* choice,
                 std::string* error) {
  EraseWish wish;
  wish.unitType = options.Value("unit-type");
  wish.jobRange = jobRange;
  for (const std::string& text : options.All("range")) {
    SectorRange range;
    if (!ParseRange(text, &range, error)) return false;
    wish.ranges.push_back(range);
  }
  std::vector<std::string> notes;
  if (!chipwright::ChooseErase(state, wish, choice, &notes, error)) return false;
  for (const std::string& note : notes) ui.Note(note);
  return true;
}

// ---- The device commands ----

bool CheckOutputPath(const std::string& path, std::string* error) {
  if (path == "-") return true;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      *error = platform::Tr("cannot write '%1': it is a folder", {path});
      return false;
    }
    if (::access(path.c_str(), W_OK) != 0) {
      *error = platform::Tr("cannot write '%1': %2", {path, std::strerror(errno)});
      return false;
    }
    return true;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = platform::Tr("cannot write '%1': the folder '%2' does not exist", {path, folder});
    return false;
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    *error = platform::Tr("cannot write '%1': %2", {path, std::strerror(errno)});
    return false;
  }
  return true;
}

// What a job broken off by Ctrl-C or SIGTERM may have left on the chip.
std::string InterruptedText(const std::string& command, const JobRequest& request, bool ended) {
  if (command == "read") return N_("interrupted: the chip is unchanged; no file was written");
  if (command == "verify" || command == "blank-check")
    return platform::Tr("interrupted: the chip is unchanged; the %1 did not end", {command});
  if (ended) return platform::Tr("interrupted after the %1 had ended", {command});
  auto text = [](const SectorRange& range) { return Hex32(range.start) + "-" + Hex32(range.end); };
  const std::string whole = text(WrittenRange(request));
  std::string erased;
  for (const SectorRange& range : ErasedRanges(request)) erased += (erased.empty() ? "" : ", ") + text(range);
  if (command == "erase") return platform::Tr("interrupted: the chip may now be partly erased (%1)", {erased});
  if (Erases(request))
    return platform::Tr("interrupted: the chip may now be partly erased (%1) and written (%2)", {erased, whole});
  return platform::Tr("interrupted: the chip may now be partly written (%1)", {whole});
}

// The part of the chip a job covers: --offset and --length, else the whole part.
struct JobRange {
  uint32_t start = 0;
  uint32_t length = 0;
  bool partial = false;  // --offset or --length given
};

bool ChooseJobRange(const ParsedOptions& options, uint32_t partBytes, JobRange* range,
                    std::string* error) {
  uint64_t start = 0, length = 0;
  if (options.Has("offset") && !ParseUnsigned(options.Value("offset"), 0xFFFFFFFFu, &start)) {
    *error = platform::Tr("--offset must be an address (0x hex or decimal), not '%1'", {std::string(options.Value("offset"))});
    return false;
  }
  if (start >= partBytes) {
    *error = platform::Tr("--offset %1 lies beyond the part's last address %2", {std::string(Hex32(start)), std::string(Hex32(partBytes - 1))});
    return false;
  }
  length = partBytes - start;
  if (options.Has("length")) {
    if (!ParseUnsigned(options.Value("length"), 0xFFFFFFFFu, &length) || length == 0) {
      *error = platform::Tr("--length must be a number of bytes above 0, not '%1'", {std::string(options.Value("length"))});
      return false;
    }
    if (start + length > partBytes) {
      *error = platform::Tr("--offset %1 --length %2 reaches beyond the part's last address %3", {std::string(Hex32(start)), std::string(Hex32(length)), std::string(Hex32(partBytes - 1))});
      return false;
    }
  }
  range->start = static_cast<uint32_t>(start);
  range->length = static_cast<uint32_t>(length);
  range->partial = options.Has("offset") || options.Has("length");
  return true;
}

// Reports that are not progress go to standard output, unless the image goes there.
void Report(const std::string& file, const std::string& text) {
  if (file == "-") std::fputs(text.c_str(), stderr);
  else Print(text);
}

void PrintChecksums(ConsoleInterface& ui, const std::string& file, const std::vector<uint8_t>& bytes) {
  Checksums sums;
  if (!ComputeChecksums(bytes.data(), bytes.size(), &sums)) {
    ui.Error(N_("cannot compute the checksums"));
    return;
  }
  Report(file, FormatChecksums(sums) + "\n");
}

// What a smart write erased and programmed.
void PrintSmartWrite(const SmartWritePlan& plan) {
  std::string erased;
  for (const SmartWritePlan::Erase& erase : plan.erases) {
    erased += (erased.empty() ? " (" : ", ") + std::to_string(erase.ranges.size()) + " " +
              EraseCommandName(erase.command);
  }
  if (!erased.empty()) erased += ")";
  const char* text = plan.erasedUnits == 1
                         ? (plan.programmedPages == 1 ? N_("smart write: %1 erase unit erased%2, %3 page programmed")
                                                      : N_("smart write: %1 erase unit erased%2, %3 pages programmed"))
                         : (plan.programmedPages == 1 ? N_("smart write: %1 erase units erased%2, %3 page programmed")
                                                      : N_("smart write: %1 erase units erased%2, %3 pages programmed"));
  Print(platform::Tr(text, {std::to_string(plan.erasedUnits), erased, std::to_string(plan.programmedPages)}) + "\n");
}

// The simulated adapter's configuration, made once for the job: the chip is --sim-chip,
// else the selected part's. Empty when the job does not simulate.
bool SimulatorConfiguration(const ParsedOptions& options, const ProgramState& state, ConsoleInterface& ui,
                            bool identifying, std::string* config, std::string* error) {
  config->clear();
  if (!options.Has("simulate")) return true;
  std::string chip = options.Value("sim-chip"), note;
  if (chip.empty() && identifying) {
    // The part is not known yet: there is no chip of its own to put in the clip.
    *error = platform::Tr("the simulator needs the chip to put in the clip: give --sim-chip NAME (a part of "
                          "the device database, e.g. --sim-chip W25Q32JV-IQ), or --sim-chip none for an empty clip");
    return false;
  }
  if (chip.empty()) {
    if (!SimulatedChipFor(state, &chip, &note, error)) return false;
    if (!note.empty()) ui.Note(note);
  }
  const bool noChip = Lowercase(chip) == "none";
  const std::string timing = options.Value("sim-timing", "instant");
  std::vector<int> units;
  if (!ChosenUnits(options, state.m_selectedUnit, &units, error)) return false;
  // Each unit of a gang keeps its chip in a file of its own.
  std::vector<SimulatedUnit> simulated;
  const std::string image = noChip ? "" : options.Value("image");
  for (int unit : units) {
    simulated.push_back({unit, units.size() > 1 && !image.empty() ? PerUnitFileName(image, unit) : image});
    // The chip's contents are saved there after the job: a place that cannot take them
    // fails the job before anything is sent, not after it has changed the chip.
    if (!simulated.back().imagePath.empty() && !CheckOutputPath(simulated.back().imagePath, error)) {
      *error = platform::Tr("--image: %1", {std::string(*error)});
      return false;
    }
  }
  return BuildSimulatorConfig(chip, simulated, timing, config, error);
}

// Where the dynamic loader looked for a library that it could not open, for the line after
// the message of the missing library; empty when the library opens (it is there but refused).
std::string MissingLibraryText(const char* library) {
  if (void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL)) {
    dlclose(handle);
    return "";
  }
  // The folders this program's loader searches: LD_LIBRARY_PATH, the program's own search
  // path, then the system's.
  std::string folders;
  if (void* self = dlopen(nullptr, RTLD_LAZY)) {
    Dl_serinfo size;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
      std::vector<unsigned char> buffer(size.dls_size);
      auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
      *info = size;
      if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt; ++i)
          folders += (folders.empty() ? "" : ", ") + std::string(info->dls_serpath[i].dls_name);
      }
    }
    dlclose(self);
  }
  return platform::Tr("the adapter library '%1' was not found; searched %2 and the folders of /etc/ld.so.cache. "
                      "Install the chipwright-adapters package, or set LD_LIBRARY_PATH to the folder that holds it",
                      {std::string(library), folders.empty() ? platform::Tr("the system's library folders") : folders});
}

// The adapter library of the chosen model, set up for the job (capture, simulation) and
// checked: once per process, before its first call.
bool PrepareAdapter(const ParsedOptions& options, const ProgramState& state, ConsoleInterface& ui,
                    bool identifying, std::string* error) {
  static bool prepared = false;
  if (!prepared) {
    AdapterAttachment attachment;
    attachment.instrument = state.m_instrument;
    attachment.capturePath = options.Value("capture");
    if (!SimulatorConfiguration(options, state, ui, identifying, &attachment.simulatorConfig, error) ||
        !AttachAdapter(attachment, error))
      return false;
    prepared = true;
  }
  if (state.m_instrument == kInstrumentTarvik2 && !CheckAdapterLibraryVersion(ui)) {
    *error = MissingLibraryText(kAdapterLibraryName);
    return false;
  }
  return true;
}

// Whether this process attached simulated KOR-TARVIK2 adapters, or was given them.
bool SimulatesTarvik2(const ProgramState& state, const ParsedOptions& options) {
  const char* configured = std::getenv(kSimulateVariable);
  return (options.Has("simulate") && state.m_instrument == kInstrumentTarvik2) || (configured && *configured);
}

std::string PartNames(const std::vector<JedecPart>& parts) {
  std::string text;
  for (const JedecPart& p : parts) text += (text.empty() ? "" : ", ") + std::string(p.manufacturer) + " " + p.part;
  return text;
}

// Reads the identification through the adapter the options and settings choose.
bool Identify(const ParsedOptions& options, ProgramState& state, ConsoleInterface& ui,
              Identification* found, std::string* error, bool readSfdp = false) {
  const MemoryDevice kept = state.m_currentSpiDevice;
  SelectIdentificationPart(state);
  if (!ApplyAdapterOptions(options, state, error) || !PrepareAdapter(options, state, ui, true, error)) return false;
  ui.SetTotalBytes(3);
  const IdentifyResult result = IdentifyChip(state, ui, found, readSfdp);
  if (result == IdentifyResult::kUnreadable) {
    *error = N_("the identification could not be read");
    return false;
  }
  if (result == IdentifyResult::kNoChip) {
    *error = platform::Tr("no chip answers (the identification reads %1): is a chip in the clip and supplied?", {std::string(FormatJedecId(found->id))});
    return false;
  }
  state.m_currentSpiDevice = kept;
  return true;
}

// Every disagreement of a database part with the chip's table; nothing when the table has
// no basic table to compare with or the part is no SPI part of the database.
std::optional<std::vector<std::string>> SfdpDisagreements(const SfdpInfo& info, const JedecPart& p,
                                                          ProgramState& state) {
  if (!info.basic) return std::nullopt;
  for (const PartPlace& place : FindParts(state.m_deviceDatabase, p.part, p.manufacturer)) {
    if (place.interface != kInterfaceSpi ||
        !SelectDatabasePart(state, kInterfaceSpi, place.manufacturer, place.part))
      continue;
    return CompareSfdpWithSelectedPart(info, state);
  }
  return std::nullopt;
}

// The chip's SFDP summary, and every disagreement of each database part with the id.
void PrintSfdp(const Identification& found, ProgramState& state) {
  const SfdpInfo info = ParseSfdp(found.sfdp);
  Print(SfdpSummary(info));
  for (const JedecPart& p : found.inDatabase) {
    const std::optional<std::vector<std::string>> differences = SfdpDisagreements(info, p, state);
    if (!differences) continue;
    Print(platform::Tr(differences->empty() ? N_("%1 %2 against the chip's table: no disagreement")
                                            : N_("%1 %2 against the chip's table: disagrees"),
                       {std::string(p.manufacturer), std::string(p.part)}) +
          "\n");
    for (const std::string& difference : *differences) Print("  " + difference + "\n");
  }
}

// detect: the identification and the parts that have it, then the chip's SFDP tables.
int RunDetect(const ParsedOptions& options, ProgramState& state, ConsoleInterface& ui) {
  Identification found;
  std::string error;
  const std::string sfdpFile = options.Value("sfdp");
  if (!sfdpFile.empty() && !CheckOutputPath(sfdpFile, &error)) return Fail(ui, "--sfdp: " + error);
  if (!Identify(options, state, ui, &found, &error, true)) {
    if (!error.empty()) ui.Error(error);
    return kExitFailure;
  }
  if (!sfdpFile.empty()) {
    if (!SaveImageFile(sfdpFile, ImageFileFormat(), 0, found.sfdp, &error)) return Fail(ui, "--sfdp: " + error);
    ui.Note(platform::Tr("saved %1 bytes of SFDP to '%2'", {std::to_string(found.sfdp.size()), sfdpFile}));
  }
  const std::string id = FormatJedecId(found.id);
  if (options.Has("json")) {
    const SfdpInfo sfdp = ParseSfdp(found.sfdp);
    Json parts = Json::array();
    for (const auto* list : {&found.inDatabase, &found.elsewhere}) {
      for (const JedecPart& p : *list) {
        Json part = {{"manufacturer", p.manufacturer}, {"name", p.part}, {"size", p.sizeBytes},
                     {"in_database", list == &found.inDatabase}};
        part["supply"] = SupplyJson(DatabasePartSupplyRange(kInterfaceSpi, p.manufacturer, p.part));
        // null: not compared (no basic table, or not a part of the database).
        const std::optional<std::vector<std::string>> differences =
            list == &found.inDatabase ? SfdpDisagreements(sfdp, p, state) : std::nullopt;
        part["sfdp_disagreements"] = differences ? Json(*differences) : Json(nullptr);
        parts.push_back(std::move(part));
      }
    }
    PrintJson({{"command", "detect"},
               {"adapter", AdapterJson(state, options, SerialOf(state))},
               {"jedec_id", JedecIdJson(found.id)},
               {"status", found.inDatabase.empty() ? kExitFailure : kExitSuccess},
               {"parts", std::move(parts)},
               {"sfdp", SfdpJson(sfdp)}});
    return found.inDatabase.empty() ? kExitFailure : kExitSuccess;
  }
  if (found.inDatabase.empty() && found.elsewhere.empty()) {
    Print(platform::Tr("JEDEC ID %1: no known part", {id}) + "\n");
    PrintSfdp(found, state);
    return kExitFailure;
  }
  Print(platform::Tr(found.inDatabase.size() == 1 ? N_("JEDEC ID %1: %2 part of the device database")
                                                   : N_("JEDEC ID %1: %2 parts of the device database"),
                     {id, std::to_string(found.inDatabase.size())}) + "\n");
  for (const JedecPart& p : found.inDatabase) {
    Printf("  %-12s %-16s %s\n", p.manufacturer, p.part,
                platform::Tr("%1 bytes", {std::to_string(p.sizeBytes)}).c_str());
  }
  for (const JedecPart& p : found.elsewhere) {
    Printf("  %-12s %-16s %s\n", p.manufacturer, p.part,
                platform::Tr("%1 bytes (not in the device database)", {std::to_string(p.sizeBytes)}).c_str());
  }
  PrintSfdp(found, state);
  return found.inDatabase.empty() ? kExitFailure : kExitSuccess;
}

// --part auto: the one part of the database with the chip's identification.
bool SelectIdentifiedPart(const ParsedOptions& options, ProgramState& state, ConsoleInterface& ui,
                          std::string* error) {
  Identification found;
  if (!Identify(options, state, ui, &found, error)) return false;
  const std::string id = FormatJedecId(found.id);
  if (found.inDatabase.size() != 1) {
    *error = found.inDatabase.empty()
                 ? platform::Tr("--part auto: no part of the device database has the identification %1", {id})
                 : platform::Tr("--part auto: the identification %1 is shared by %2; choose one with --part",
                                {id, PartNames(found.inDatabase)});
    return false;
  }
  const JedecPart& part = found.inDatabase.front();
  ui.Note(platform::Tr("the chip identifies as %1 %2 (JEDEC ID %3)", {std::string(part.manufacturer), std::string(part.part), id}));
  // The part's name alone may be shared by makers.
  ParsedOptions chosen = options;
  chosen.values["manufacturer"] = {part.manufacturer};
  return SelectPart(chosen, part.part, state, ui, error);
}

// --part sfdp: the part the chip's SFDP tables describe, as a custom SPI part; with
// --save-part NAME it is kept in the settings file under that name (replacing a custom SPI
// part of the name), so that later jobs take it with --custom-spi NAME without reading the
// tables again.
bool SelectChipsOwnPart(const ParsedOptions& options, ProgramState& state, ConsoleInterface& ui,
                        std::string* error) {
  const bool save = options.Has("save-part");
  const std::string savedName = options.Value("save-part");
  // A name that cannot be kept is refused before the chip is read.
  if (save) {
    *error = CustomNameProblem(savedName);
    if (!error->empty()) return false;
  }
  Identification found;
  if (!Identify(options, state, ui, &found, error, true)) return false;
  const std::string name = save ? savedName : "SFDP " + FormatJedecId(found.id);
  if (!SelectSfdpPart(state, found.sfdp, name, save, error)) {
    *error = platform::Tr("--part sfdp: %1", {*error});
    return false;
  }
  if (save)
    ui.Note(platform::Tr("the chip's SFDP part is kept as custom SPI part '%1' of '%2'", {name, state.m_settingsPath}));
  const MemoryDevice& part = state.m_currentSpiDevice;
  ui.Note(platform::Tr("the chip's SFDP tables describe a part of %1 bytes (JEDEC ID %2)",
                       {std::to_string(part.memorySize), FormatJedecId(found.id)}));
  return true;
}

// An SPI write or erase: the jobs that --unprotect applies to.
bool ChangesSpiChip(const std::string& command, const ProgramState& state) {
  return (command == "write" || command == "erase") && state.m_interface == kInterfaceSpi;
}

JobKind KindOf(const std::string& command) {
  if (command == "read") return JobKind::kRead;
  if (command == "write") return JobKind::kWrite;
  if (command == "verify") return JobKind::kVerify;
  if (command == "blank-check") return JobKind::kBlankCheck;
  return JobKind::kErase;
}

// The text of a job's own failure (one that is not the operation's result-code box), with
// the options that let it go on.
std::string FailureText(const JobResult& result) {
  JobFailureWords words;
  words.forceVoltageHint = platform::Tr(" --force-voltage goes on anyway; --supply off if the board powers it.");
  words.forcePartHint = platform::Tr(" Choose the part the chip is, or --force-part goes on.");
  return JobFailureText(result, words);
}

// The command line's side of a job's events: progress totals, notes, and Ctrl-C. A unit of
// a gang reports its own failure as it ends, among its progress lines.
class ConsoleJobEvents : public JobEvents {
 public:
  explicit ConsoleJobEvents(ConsoleInterface& ui, bool reportsFailure = false)
      : m_ui(ui), m_reportsFailure(reportsFailure) {}
  void Ended(const JobResult& result) override {
    const std::string failure = FailureText(result);
    if (m_reportsFailure && !failure.empty()) m_ui.Error(failure);
  }
  void ControlRunning(CTarvikControl* control) override {
    if (control) m_ui.SetStopAction([control] { control->Stop(); });
    else m_ui.SetStopAction(nullptr);
  }
  void StepBytes(uint64_t bytes) override { m_ui.SetTotalBytes(bytes); }
  void ProtectionCleared(uint8_t before) override {
    m_ui.Note(platform::Tr("block protection cleared (was %1)", {ProtectionStatusText(before)}));
  }
  void BlocksUnlocked() override { m_ui.Note(N_("every block unlocked (block protection register cleared)")); }
  void SupplyWarning(const std::string& text) override { m_ui.Warning(text); }

 private:
  ConsoleInterface& m_ui;
  bool m_reportsFailure;
};

// A device command as the options give it, before the chip is touched.
struct DeviceJob {
  std::string command;
  std::string file;
  JobRequest request;
  bool partial = false;  // --offset or --length given
  std::vector<int> units;
  std::vector<uint8_t> image;
  // The job log, opened before the chip is touched; -1 when there is none.
  std::string logPath;
  int logFd = -1;
};

// The operands and the options that need --simulate.
bool CheckOperands(const std::string& command, const ParsedOptions& options, ConsoleInterface& ui,
                   std::string* file) {
  const bool needsFile = command != "erase" && command != "blank-check" && command != "detect";
  if (needsFile && options.operands.size() != 1) {
    Fail(ui, platform::Tr(options.operands.empty() ? N_("missing FILE") : N_("too many arguments")), command);
    return false;
  }
  if (!needsFile && !options.operands.empty()) {
    Fail(ui, platform::Tr("%1 takes no FILE", {command}), command);
    return false;
  }
  *file = needsFile ? options.operands[0] : std::string();
  for (const char* option : {"image", "sim-timing", "sim-chip"}) {
    if (options.Has(option) && !options.Has("simulate")) {
      Fail(ui, platform::Tr("--%1 needs --simulate", {std::string(option)}), command);
      return false;
    }
  }
  return true;
}

// Database, settings and the adapter model, as the window reads them.
bool LoadProgramState(const std::string& command, const ParsedOptions& options, ProgramState& state,
                      ConsoleInterface& ui, std::string* logPath) {
  platform::ProfileFile settings;
  std::string error;
  // A custom part needs no device database: without one the program starts with none.
  const bool customPart = options.Has("custom-spi") || options.Has("custom-i2c");
  if (!LoadDatabase(state, &error) && !customPart) return Fail(ui, error), false;
  if (!LoadSettingsFile(options, state, &settings, &error)) return Fail(ui, error), false;
  if (options.Has("adapter")) {
    const std::string model = Lowercase(options.Value("adapter"));
    if (model != "tarvik" && model != "tarvik2")
      return Fail(ui, platform::Tr("--adapter must be tarvik or tarvik2, not '%1'", {std::string(options.Value("adapter"))}), command), false;
    settings.SetInt("KOR_TARVIK", "Instrument",
                    SettingOfInstrument(model == "tarvik2" ? kInstrumentTarvik2 : kInstrumentTarvik));
  }
  // --simulate alone simulates a KOR-TARVIK2; with --adapter tarvik, the legacy adapter.
  if (options.Has("simulate") && !options.Has("adapter"))
    settings.SetInt("KOR_TARVIK", "Instrument", SettingOfInstrument(kInstrumentTarvik2));
  // The settings as the window reads them, with the legacy limits of the chosen model.
  ApplySettings(settings, state, ui);
  // The job log of a production run: one JSON line per job.
  *logPath = settings.GetString("KOR_TARVIK", "Log", "");
  return true;
}

// The request's options that follow from the part: smart write, units, range, format.
bool ChooseJobOptions(const ParsedOptions& options, ProgramState& state, ConsoleInterface& ui,
                      DeviceJob* job) {
  const std::string& command = job->command;
  std::string error;
  if (!ApplyAdapterOptions(options, state, &error)) return Fail(ui, error, command), false;
  JobRequest& request = job->request;
  request.kind = KindOf(command);
  request.smart = options.Has("smart");
  if (request.smart) {
    if (options.Has("auto-erase") || options.Has("offset") || options.Has("length") || options.Has("range"))
      return Fail(ui, N_("--smart erases what it must itself, over the whole part: no --auto-erase, --offset, --length or --range"), command), false;
    if (state.m_interface != kInterfaceSpi || state.m_currentSpiDevice.deviceType != kDeviceFlash)
      return Fail(ui, N_("--smart writes SPI Flash"), command), false;
    state.m_autoErase = 0;
  }
  if (!ChosenUnits(options, state.m_selectedUnit, &job->units, &error)) return Fail(ui, error, command), false;
  const bool gang = job->units.size() > 1;
  if (gang && job->file == "-") return Fail(ui, N_("a gang job reads and writes files, not '-'"), command), false;
  if (gang && (command == "blank-check" || options.Has("twice") || options.Has("checksum") || request.smart))
    return Fail(ui, N_("a gang job reads, writes, verifies or erases (without --twice and --checksum)"), command), false;
  if (options.Has("unprotect") && !ChangesSpiChip(command, state))
    return Fail(ui, N_("--unprotect applies to writes and erases of SPI parts"), command), false;
  request.unprotect = options.Has("unprotect");
  request.readTwice = options.Has("twice");
  request.forceVoltage = options.Has("force-voltage");
  request.forcePart = options.Has("force-part");

  const bool spi = state.m_interface == kInterfaceSpi;
  const MemoryDevice& part = spi ? state.m_currentSpiDevice : state.m_currentI2cDevice;
  const uint32_t partBytes = static_cast<uint32_t>(part.memorySize);
  JobRange range;
  range.length = partBytes;
  if (command != "erase" && !ChooseJobRange(options, partBytes, &range, &error))
    return Fail(ui, error, command), false;
  request.start = range.start;
  request.length = range.length;
  job->partial = range.partial;
  ui.SetTotalBytes(range.length);
  request.file = job->file;
  if (!job->file.empty() && !ChooseImageFormat(job->file, options.Value("format"), &request.fileFormat, &error))
    return Fail(ui, error, command), false;
  if ((command == "read" || command == "verify" || command == "blank-check") && !ReadVerifyAllowed(state))
    return Fail(ui, N_("I2C Ultra Fast-mode only writes; read and verify need standard or hs mode")), false;

  request.autoErase = command == "write" && spi && state.m_autoErase == 1;
  // The command line reads back what it wrote unless told not to; a smart write verifies
  // by itself.
  if (command == "write" && request.smart && options.Has("no-verify"))
    return Fail(ui, platform::Tr("--smart verifies what it writes; --no-verify does not apply"), command), false;
  request.verifyAfterWrite = command == "write" && !request.smart && !options.Has("no-verify");
  if (request.verifyAfterWrite && !ReadVerifyAllowed(state)) {
    ui.Note(platform::Tr("I2C Ultra Fast-mode only writes: the write is not verified"));
    request.verifyAfterWrite = false;
  }
  const bool erases = command == "erase" || request.autoErase;
  if (command == "erase" || command == "write") {
    if (!erases && (options.Has("unit-type") || options.Has("range")))
      return Fail(ui, N_("--unit-type and --range choose how an erase works: use them with erase or write --auto-erase"), command), false;
    std::optional<SectorRange> jobErase;
    if (range.partial) jobErase = SectorRange{range.start, range.start + range.length - 1};
    if (erases && !ChooseErase(options, state, ui, jobErase, &request.erase, &error)) return Fail(ui, error), false;
  }
  return true;
}

// The image: loaded whole before the chip is touched; a read's buffer of 0xFF.
bool LoadJobImage(const ProgramState& state, ConsoleInterface& ui, DeviceJob* job) {
  const std::string& command = job->command;
  const std::string& file = job->file;
  const JobRequest& request = job->request;
  std::string error;
  if (command == "write" || command == "verify") {
    LoadedImage loaded;
    if (!LoadImageFile(file, request.fileFormat, request.start, request.length, &loaded, &error))
      return Fail(ui, error), false;
    const bool writes = command == "write";
    const std::string fileBytes = std::to_string(loaded.fileBytes), length = std::to_string(request.length);
    if (request.fileFormat.format == ImageFormat::kBinary && loaded.fileBytes < request.length) {
      const std::string rest = std::to_string(request.length - loaded.fileBytes);
      const char* text =
          file == "-" ? (job->partial ? (writes ? N_("image from standard input is %2 bytes, the range %3: the last %4 bytes are written as 0xFF")
                                                : N_("image from standard input is %2 bytes, the range %3: the last %4 bytes are compared with 0xFF"))
                                      : (writes ? N_("image from standard input is %2 bytes, the part %3: the last %4 bytes are written as 0xFF")
                                                : N_("image from standard input is %2 bytes, the part %3: the last %4 bytes are compared with 0xFF")))
                      : (job->partial ? (writes ? N_("image '%1' is %2 bytes, the range %3: the last %4 bytes are written as 0xFF")
                                                : N_("image '%1' is %2 bytes, the range %3: the last %4 bytes are compared with 0xFF"))
                                      : (writes ? N_("image '%1' is %2 bytes, the part %3: the last %4 bytes are written as 0xFF")
                                                : N_("image '%1' is %2 bytes, the part %3: the last %4 bytes are compared with 0xFF")));
      ui.Note(platform::Tr(text, {file, fileBytes, length, rest}));
    } else if (request.fileFormat.format != ImageFormat::kBinary && loaded.fileBytes < request.length) {
      const char* text =
          job->partial ? (writes ? N_("%1 image '%2' gives %3 of the range's %4 bytes: the others are written as 0xFF")
                                 : N_("%1 image '%2' gives %3 of the range's %4 bytes: the others are compared with 0xFF"))
                       : (writes ? N_("%1 image '%2' gives %3 of the part's %4 bytes: the others are written as 0xFF")
                                 : N_("%1 image '%2' gives %3 of the part's %4 bytes: the others are compared with 0xFF"));
      ui.Note(platform::Tr(text, {ImageFormatName(request.fileFormat.format), file, fileBytes, length}));
    }
    job->image = std::move(loaded.bytes);
  } else {
    job->image.assign(request.length, 0xFF);
  }
  if (command == "read" && !CheckOutputPath(file, &error)) return Fail(ui, error), false;
  const bool spi = state.m_interface == kInterfaceSpi;
  if (command == "write" && spi && !request.autoErase && !request.smart &&
      state.m_currentSpiDevice.deviceType == kDeviceFlash) {
    ui.Note(N_("the Flash is not erased first (see --auto-erase): programming only clears bits"));
  }
  return true;
}

// The end of every job: the simulated chips' images saved, then what a Ctrl-C left.
int FinishJob(const DeviceJob& job, const ProgramState& state, const ParsedOptions& options,
              ConsoleInterface& ui, bool operationEnded, int status) {
  std::string error;
  if (SimulatesTarvik2(state, options) && !SaveSimulatedImage(&error)) {
    ui.Error(error);
    status = kExitFailure;
  }
  if (const int signal = InterruptWatch::Signal()) {
    ui.Error(InterruptedText(job.command, job.request, operationEnded));
    return 128 + signal;
  }
  return status;
}

// Before a job over a minute: its time at this clock, and at the fastest the adapter allows.
void NoteJobCost(const JobRequest& request, const ProgramState& state, ConsoleInterface& ui) {
  const bool spi = state.m_interface == kInterfaceSpi;
  const uint32_t clock = static_cast<uint32_t>(spi ? state.m_adapterSettings.SPI_Freq : state.m_adapterSettings.I2C_Freq);
  const double seconds = EstimateJobSeconds(request, state, clock);
  if (seconds <= 60) return;
  const auto fastest = static_cast<uint32_t>(AdapterClockRange(state.m_instrument, state.m_interface).high);
  auto duration = [](double s) {
    char text[32];
    if (s < 10) std::snprintf(text, sizeof text, "%.1f", s);
    else if (s < 90) std::snprintf(text, sizeof text, "%.0f", s);
    else if (s < 5400) std::snprintf(text, sizeof text, "%.1f", s / 60);
    else std::snprintf(text, sizeof text, "%.1f", s / 3600);
    return platform::Tr(s < 90 ? N_("%1 seconds") : s < 5400 ? N_("%1 minutes") : N_("%1 hours"), {text});
  };
  std::string text = platform::Tr("this job takes about %1 at %2 kHz", {duration(seconds), std::to_string(clock)});
  if (fastest > clock) {
    text += platform::Tr("; the %1 runs %2 up to %3 kHz: --clock %3 (or %4=%3 in the settings file) takes about %5",
                         {InstrumentName(state.m_instrument), InterfaceName(state.m_interface), std::to_string(fastest),
                          spi ? "SPI_Freq" : "I2C_Freq", duration(EstimateJobSeconds(request, state, fastest))});
  }
  ui.Note(text);
}

// What ended a unit's job that did not succeed, in words; empty when it succeeded.
std::string WhatFailed(const JobResult& r) {
  if (r.Succeeded()) return "";
  if (InterruptWatch::Signal()) return platform::Tr("interrupted");
  if (r.outcome.mismatch)
    return platform::Tr("verify difference at %1", {Hex32(static_cast<uint32_t>(r.outcome.mismatchAddress))});
  if (r.failure != JobFailure::kNone && r.failure != JobFailure::kOperation) return FailureText(r);
  return ResultCodeMessage(r.Code());
}

int ExitStatusOf(const JobResult& r) {
  return r.Succeeded() ? kExitSuccess : r.outcome.mismatch ? kExitVerifyDifference : kExitFailure;
}

std::string Sha256Of(const std::vector<uint8_t>& bytes) {
  Checksums sums;
  return ComputeChecksums(bytes.data(), bytes.size(), &sums) ? sums.sha256 : "";
}

// What one unit's job did to the chip, as the summary, the JSON document and the log tell it.
struct JobAccount {
  int unit = 0;
  std::string serial;
  int status = kExitSuccess;
  ResultCode code = RC_SUCCESS;
  std::string message;  // empty: success
  double seconds = 0;
  std::string file;     // the read's file of a gang unit
  uint64_t erased = 0, written = 0, verified = 0, read = 0;
  // The SHA-256 of the image the job used and of what the chip holds over the job's range
  // afterwards (empty when that is not known: a failed job, a write without verify).
  std::string imageSha256, chipSha256;
};

JobAccount AccountFor(const DeviceJob& job, const JobResult& r, double seconds) {
  JobAccount a;
  a.status = ExitStatusOf(r);
  a.code = r.Succeeded() ? RC_SUCCESS : r.Code();
  a.message = WhatFailed(r);
  a.seconds = seconds;
  const JobRequest& request = job.request;
  if (!job.file.empty() && job.command != "read") a.imageSha256 = Sha256Of(job.image);
  if (!r.Succeeded()) return a;
  const uint64_t length = request.length;
  if (Erases(request)) {
    for (const SectorRange& range : ErasedRanges(request)) a.erased += uint64_t{range.end} - range.start + 1;
  }
  if (request.kind == JobKind::kWrite) a.written = length;
  if (request.kind == JobKind::kVerify || (request.kind == JobKind::kWrite && (request.verifyAfterWrite || request.smart)))
    a.verified = length;
  if (request.kind == JobKind::kRead || request.kind == JobKind::kBlankCheck) a.read = length;
  if (request.kind == JobKind::kRead) a.imageSha256 = Sha256Of(job.image);
  if (request.kind != JobKind::kErase && (request.kind != JobKind::kWrite || a.verified != 0) &&
      (request.kind != JobKind::kBlankCheck || r.blank.blank))
    a.chipSha256 = Sha256Of(job.image);
  return a;
}

// The summary of a write: what was erased, written and verified.
std::string WriteSummary(const JobRequest& request, const JobAccount& a) {
  std::string erased = platform::Tr("not erased");
  if (Erases(request)) {
    std::string ranges;
    for (const SectorRange& range : ErasedRanges(request))
      ranges += (ranges.empty() ? "" : ", ") + Hex32(range.start) + "-" + Hex32(range.end);
    erased = platform::Tr("erased %1", {ranges});
  }
  return platform::Tr("%1; wrote %2 bytes from %3; %4",
                      {erased, std::to_string(a.written), Hex32(request.start),
                       a.verified ? platform::Tr("verified %1 bytes", {std::to_string(a.verified)})
                                  : platform::Tr("not verified (--no-verify)")});
}

Json AccountJson(const DeviceJob& job, const JobAccount& a, const JobResult& r) {
  Json unit = {{"status", a.status},
               {"result_code", a.code},
               {"message", a.message.empty() ? "ok" : a.message},
               {"seconds", a.seconds},
               {"bytes", {{"erased", a.erased}, {"written", a.written}, {"verified", a.verified}, {"read", a.read}}}};
  if (r.outcome.mismatch) unit["differences"] = DifferencesJson(r.outcome.differences);
  if (r.failure == JobFailure::kReadsDiffer) unit["reads_differ"] = DifferencesJson(r.readsDiffer);
  if (job.request.kind == JobKind::kBlankCheck && r.Succeeded())
    unit["blank"] = {{"blank", r.blank.blank},
                     {"first_used", r.blank.blank ? Json(nullptr) : Json(r.blank.firstUsed)},
                     {"used_bytes", r.blank.usedBytes}};
  if (r.smartWritten) unit["smart"] = {{"erased_units", r.smartPlan.erasedUnits}, {"programmed_pages", r.smartPlan.programmedPages}};
  if (!a.chipSha256.empty() || !a.imageSha256.empty()) {
    Checksums sums;
    if (r.Succeeded() && job.request.kind != JobKind::kErase && ComputeChecksums(job.image.data(), job.image.size(), &sums))
      unit["checksums"] = ChecksumsJson(sums);
  }
  return unit;
}

// The document of a job: the part, the adapter, the operation, then the unit's account (a
// gang job: one account per unit under "units").
Json JobJson(const DeviceJob& job, const ProgramState& state) {
  Json document = {{"command", job.command},
                   {"part", PartJson(state)},
                   {"file", job.file.empty() ? Json(nullptr) : Json(job.file)},
                   {"range", {{"start", job.request.start}, {"length", job.request.length}}}};
  if (job.request.kind == JobKind::kWrite)
    document["verify_after_write"] = job.request.verifyAfterWrite || job.request.smart;
  return document;
}

std::string UtcTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Opens the job log for appending before the chip is touched: --log, else Log= of the
// settings file. False with the failure reported.
bool OpenJobLog(const ParsedOptions& options, ConsoleInterface& ui, DeviceJob* job) {
  if (options.Has("log")) job->logPath = options.Value("log");
  if (job->logPath.empty()) return true;
  job->logFd = ::open(job->logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (job->logFd < 0) return Fail(ui, platform::Tr("cannot open the job log '%1': %2", {job->logPath, std::strerror(errno)})), false;
  return true;
}

// One line of the job log, written with one write() so that processes and workers that
// append to the same file never mix their lines, then flushed to the disk.
bool AppendJobLog(const DeviceJob& job, const ProgramState& state, const JobAccount& a, ConsoleInterface& ui) {
  if (job.logFd < 0) return true;
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  const bool spi = state.m_interface == kInterfaceSpi;
  const Json line = {{"time", UtcTimeText()},
                     {"host", host},
                     {"part", (spi ? state.m_currentSpiDevice : state.m_currentI2cDevice).name},
                     {"manufacturer", state.m_manufacturerName},
                     {"adapter", InstrumentName(state.m_instrument)},
                     {"serial", a.serial.empty() ? Json(nullptr) : Json(a.serial)},
                     {"unit", state.m_instrument == kInstrumentTarvik2 ? Json(a.unit) : Json(nullptr)},
                     {"operation", job.command},
                     {"file", job.file.empty() ? Json(nullptr) : Json(a.file.empty() ? job.file : a.file)},
                     {"image_sha256", a.imageSha256.empty() ? Json(nullptr) : Json(a.imageSha256)},
                     {"chip_sha256", a.chipSha256.empty() ? Json(nullptr) : Json(a.chipSha256)},
                     {"start", job.request.start},
                     {"length", job.request.length},
                     {"result_code", a.code},
                     {"status", a.status},
                     {"seconds", a.seconds}};
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  const ssize_t written = ::write(job.logFd, text.data(), text.size());
  if (written != static_cast<ssize_t>(text.size()) || ::fsync(job.logFd) != 0) {
    ui.Error(platform::Tr("cannot write the job log '%1': %2",
                          {job.logPath, written < 0 || written == static_cast<ssize_t>(text.size())
                                            ? std::string(std::strerror(errno))
                                            : platform::Tr("short write")}));
    return false;
  }
  return true;
}

// The job on every unit at once, each with its progress lines ("unit N: …"); then the
// summary table. A read saves FILE-uN for each unit that succeeded.
int RunGangCommand(DeviceJob& job, ProgramState& state, const ParsedOptions& options,
                   ConsoleInterface& ui) {
  const bool quiet = options.Has("quiet");
  std::vector<std::unique_ptr<ConsoleInterface>> consoles;
  std::vector<std::unique_ptr<ConsoleJobEvents>> events;
  std::vector<GangUnitIo> io;
  for (int unit : job.units) {
    consoles.push_back(std::make_unique<ConsoleInterface>(
        stderr, quiet ? ConsoleInterface::Style::kQuiet : ConsoleInterface::Style::kLines));
    consoles.back()->SetLinePrefix(platform::Tr("unit %1: ", {std::to_string(unit)}));
    events.push_back(std::make_unique<ConsoleJobEvents>(*consoles.back(), true));
    io.push_back({consoles.back().get(), events.back().get()});
  }
  std::vector<UnitJobResult> units;
  {
    // Ctrl-C and SIGTERM stop every unit's program.
    InterruptWatch interrupts;
    units = RunGangJob(job.request, state, job.image, job.units, io, [] { return !InterruptWatch::Signal(); });
  }
  std::vector<GangResult> results;
  Json unitsJson = Json::array();
  bool logged = true;
  const int selected = state.m_selectedUnit;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const UnitJobResult& unit = units[i];
    const JobResult& r = unit.job;
    GangResult row;
    row.unit = unit.unit;
    row.seconds = unit.seconds;
    row.file = unit.file;
    row.resultCode = r.Succeeded() ? 0 : r.Code();
    row.exitStatus = ExitStatusOf(r);
    row.what = WhatFailed(r);
    // Broken off: the unit's job ended by the stop, not by what its adapter answered then.
    if (!r.Succeeded() && InterruptWatch::Signal()) row.resultCode = RC_CANCELLED;
    if (!unit.saveError.empty()) {
      row.exitStatus = kExitFailure;
      row.what = unit.saveError;
    }
    results.push_back(row);
    state.m_selectedUnit = unit.unit;
    JobAccount account = AccountFor(job, r, unit.seconds);
    account.unit = unit.unit;
    // The serial costs a request to the adapter: asked only where it is reported.
    if (options.Has("json") || job.logFd >= 0) account.serial = SerialOf(state);
    account.file = unit.file;
    account.status = row.exitStatus;
    account.code = static_cast<ResultCode>(row.resultCode);
    account.message = row.what;
    if (job.request.kind == JobKind::kRead && !r.Succeeded()) account.imageSha256.clear();
    logged = AppendJobLog(job, state, account, ui) && logged;
    Json entry = {{"unit", unit.unit}, {"serial", account.serial.empty() ? Json(nullptr) : Json(account.serial)},
                  {"file", unit.file.empty() ? Json(nullptr) : Json(unit.file)}};
    entry.update(AccountJson(job, account, r));
    unitsJson.push_back(std::move(entry));
  }
  state.m_selectedUnit = selected;
  if (!options.Has("json")) std::fputs(FormatGangTable(results).c_str(), stderr);
  int status = GangExitStatus(results);
  if (!logged) status = kExitFailure;
  status = FinishJob(job, state, options, ui, false, status);
  if (options.Has("json")) {
    Json document = JobJson(job, state);
    document["adapter"] = {{"model", InstrumentName(state.m_instrument)}, {"simulated", options.Has("simulate")}};
    document["status"] = status;
    document["failed_units"] = static_cast<int>(std::count_if(results.begin(), results.end(),
                                                              [](const GangResult& g) { return g.exitStatus != 0; }));
    document["units"] = std::move(unitsJson);
    PrintJson(document);
  }
  return status;
}

// One unit: the job, then its report, the checksums and the read's file.
int RunSingleJob(DeviceJob& job, ProgramState& state, const ParsedOptions& options, ConsoleInterface& ui) {
  const bool json = options.Has("json");
  std::unique_ptr<CTarvikControl> control = CreateControl(state);
  ConsoleJobEvents events(ui);
  JobRunner runner(state, *control, ui, events);
  // Every image buffer of a job is the job's own, and a failed job saves none of them.
  runner.Flows().SetImageDroppedOnFailedRead(true);
  // Nobody watches the command line's window settle; the write starts at once.
  runner.Flows().SetWriteStartDelay(std::chrono::milliseconds(0));
  // Ctrl-C and SIGTERM stop the adapter's program as a failure does, instead of leaving
  // it running on an adapter that runs whole programs by itself; and they stop the wait of
  // a read's save for a reader of its named pipe.
  InterruptWatch interrupts;
  const auto began = std::chrono::steady_clock::now();
  const JobResult result = runner.Run(job.request, job.image);
  if (InterruptWatch::Signal()) {
    JobAccount account = AccountFor(job, result, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    account.unit = state.m_selectedUnit;
    account.code = RC_CANCELLED;
    account.status = kExitFailure;
    AppendJobLog(job, state, account, ui);
    return FinishJob(job, state, options, ui, result.operationEnded, kExitFailure);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  control.reset();
  const OperationOutcome& outcome = result.outcome;
  if (result.failure == JobFailure::kNoChip) ui.ShowMessage(FormatResultCodeBox(result.Code()), kProgramCaption, MessageIcon::kError);
  const std::string failure = FailureText(result);
  if (!failure.empty()) ui.Error(failure);
  // Beside the first difference, on its stream, even when quiet.
  if (outcome.mismatch && !outcome.differences.Empty())
    std::fprintf(stderr, "%s\n", FormatDifferenceSummary(outcome.differences).c_str());
  if (result.smartWritten && !json) PrintSmartWrite(result.smartPlan);
  int status = ExitStatusOf(result);
  if (job.command == "blank-check" && status == kExitSuccess) {
    const BlankCheck& blank = result.blank;
    if (blank.blank) {
      if (!json)
        Print(platform::Tr("blank: %1 bytes from %2 are 0xFF", {std::to_string(job.image.size()), Hex32(job.request.start)}) + "\n");
    } else {
      if (!json)
        Print(platform::Tr("not blank: first byte not 0xFF at %1; %2 of %3 bytes are not 0xFF",
                           {Hex32(blank.firstUsed), std::to_string(blank.usedBytes), std::to_string(job.image.size())}) + "\n");
      status = kExitVerifyDifference;
    }
  }
  JobAccount account = AccountFor(job, result, seconds);
  account.unit = state.m_selectedUnit;
  if (json || job.logFd >= 0) account.serial = SerialOf(state);
  account.status = status;
  if (job.command == "write" && result.Succeeded()) ui.Note(WriteSummary(job.request, account));
  if (options.Has("checksum") && status == kExitSuccess && !json) PrintChecksums(ui, job.file, job.image);
  status = FinishJob(job, state, options, ui, result.operationEnded, status);
  if (job.command == "read" && status == kExitSuccess) {
    std::string error;
    const auto stopped = [] { return InterruptWatch::Signal() != 0; };
    if (!SaveImageFile(job.file, job.request.fileFormat, job.request.start, job.image, &error, stopped)) {
      account.message = error;
      account.chipSha256.clear();
      if (const int signal = InterruptWatch::Signal()) {
        ui.Error(platform::Tr("interrupted: the chip is unchanged; %1", {error}));
        account.code = RC_CANCELLED;
        account.status = 128 + signal;
        AppendJobLog(job, state, account, ui);
        return 128 + signal;
      }
      Fail(ui, error);
      status = kExitFailure;
    } else if (job.file != "-") {
      ui.Note(platform::Tr("saved %1 bytes to '%2'", {std::to_string(job.image.size()), job.file}));
    }
  }
  account.status = status;
  if (!AppendJobLog(job, state, account, ui)) status = kExitFailure;
  if (json) {
    Json document = JobJson(job, state);
    document["adapter"] = AdapterJson(state, options, account.serial);
    Json unit = AccountJson(job, account, result);
    unit["status"] = status;
    document.update(unit);
    // The image itself goes to standard output: the document goes to standard error.
    if (job.file == "-" && job.command == "read") std::fputs((document.dump(2) + "\n").c_str(), stderr);
    else PrintJson(document);
  }
  return status;
}

int RunDeviceCommand(const std::string& command, const ParsedOptions& options) {
  ConsoleInterface ui(stderr, ConsoleInterface::StyleFor(stderr, options.Has("quiet")));
  DeviceJob job;
  job.command = command;
  if (!CheckOperands(command, options, ui, &job.file)) return kExitFailure;
  ProgramState state;
  if (!LoadProgramState(command, options, state, ui, &job.logPath)) return kExitFailure;
  std::string error;
  if (command == "detect") return RunDetect(options, state, ui);
  const std::string partName = options.Value("part");
  if (options.Has("save-part") && Lowercase(partName) != "sfdp")
    return Fail(ui, platform::Tr("--save-part keeps the part of --part sfdp"), command);
  const bool selected = Lowercase(partName) == "auto"   ? SelectIdentifiedPart(options, state, ui, &error)
                        : Lowercase(partName) == "sfdp" ? SelectChipsOwnPart(options, state, ui, &error)
                                                        : SelectPart(options, partName, state, ui, &error);
  if (!selected) {
    if (!error.empty()) ui.Error(error);
    return kExitFailure;
  }
  if (!ChooseJobOptions(options, state, ui, &job) || !LoadJobImage(state, ui, &job)) return kExitFailure;
  if (!PrepareAdapter(options, state, ui, false, &error)) return error.empty() ? kExitFailure : Fail(ui, error);
  if (!OpenJobLog(options, ui, &job)) return kExitFailure;
  NoteJobCost(job.request, state, ui);
  struct LogCloser {
    int& fd;
    ~LogCloser() { if (fd >= 0) ::close(fd); }
  } closeLog{job.logFd};
  if (job.units.size() > 1) return RunGangCommand(job, state, options, ui);
  return RunSingleJob(job, state, options, ui);
}

// ---- parts, info and checksum ----

// completion bash|zsh: the completion script, made from the option tables.
int RunCompletion(const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "bash" && args[0] != "zsh")) {
    std::fprintf(stderr, "%s: %s\n", kProgram, platform::Tr("completion takes bash or zsh"));
    return kExitFailure;
  }
  Print(args[0] == "bash" ? BashCompletion() : ZshCompletion());
  return kExitSuccess;
}

int RunAdapters(const ParsedOptions& options) {
  ConsoleInterface ui(stderr, ConsoleInterface::Style::kLines);
  if (!options.operands.empty()) return Fail(ui, platform::Tr("adapters takes no arguments"), "adapters");
  std::string error;
  if (options.Has("simulate")) {
    std::vector<int> chosen, units;
    if (!ChosenUnits(options, 0, &chosen, &error)) return Fail(ui, error, "adapters");
    // --unit N: units 0 to N; --units: those named (the simulation fills the gaps).
    if (options.Has("unit")) for (int unit = 0; unit <= chosen.front(); ++unit) units.push_back(unit);
    else units = chosen;
    std::vector<SimulatedUnit> simulated;
    for (int unit : units) simulated.push_back({unit, ""});
    std::string config;
    if (!BuildSimulatorConfig("none", simulated, "instant", &config, &error) ||
        !AttachSimulatedAdapter(config, &error))
      return Fail(ui, error);
    // And one legacy adapter with an empty clip.
    AdapterAttachment legacy;
    legacy.instrument = kInstrumentTarvik;
    if (!BuildSimulatorConfig("none", "", "instant", &legacy.simulatorConfig, &error) || !AttachAdapter(legacy, &error))
      return Fail(ui, error);
  } else if (options.Has("unit") || options.Has("units")) {
    return Fail(ui, platform::Tr("--unit and --units choose the simulated units: use them with --simulate"), "adapters");
  }
  std::vector<Tarvik2Unit> units;
  const bool loaded = Tarvik2LibraryLoaded();
  if (loaded) units = ListTarvik2Units();
  else ui.Error(MissingLibraryText(kAdapterLibraryName));
  const std::vector<TarvikAdapter> legacy = ListTarvikAdapters();
  std::vector<std::pair<Instrument, platform::DeniedDevice>> denied;
  if (!options.Has("simulate")) {
    for (Instrument instrument : {kInstrumentTarvik2, kInstrumentTarvik})
      for (const platform::DeniedDevice& d : FindAdaptersWithoutAccess(instrument)) denied.push_back({instrument, d});
  }
  if (options.Has("json")) {
    Json list = Json::array();
    for (const Tarvik2Unit& u : units) {
      list.push_back({{"unit", u.unit}, {"serial", u.serial},
                      {"firmware", u.firmware.empty() ? Json(nullptr) : Json(u.firmware)},
                      {"may_open", u.mayOpen}, {"held_elsewhere", u.heldElsewhere},
                      {"problem", u.problem.empty() ? Json(nullptr) : Json(u.problem)}});
    }
    Json without = Json::array();
    for (const auto& [instrument, d] : denied) {
      without.push_back({{"model", InstrumentName(instrument)}, {"place", d.place}, {"node", d.node},
                         {"error", std::strerror(d.error)}});
    }
    Json legacyList = Json::array();
    for (const TarvikAdapter& a : legacy) {
      legacyList.push_back({{"node", a.node}, {"firmware", a.firmware.empty() ? Json(nullptr) : Json(a.firmware)},
                            {"may_open", a.opened},
                            {"result_code", a.opened ? Json(nullptr) : Json(a.openResult)}});
    }
    PrintJson({{"library_loaded", loaded}, {"simulated", options.Has("simulate")},
               {"tarvik2", std::move(list)}, {"tarvik", std::move(legacyList)},
               {"without_access", std::move(without)}});
  } else {
    // The columns are as wide as their widest text (at least the English header's), so that
    // they stay aligned under a Japanese header too.
    const std::string unitHeader = platform::Tr("unit"), serialHeader = platform::Tr("serial"),
                      firmwareHeader = platform::Tr("firmware");
    const int unitWidth = std::max(4, DisplayWidth(unitHeader));
    int serialWidth = std::max(11, DisplayWidth(serialHeader));
    const int firmwareWidth = std::max(8, DisplayWidth(firmwareHeader));
    for (const Tarvik2Unit& u : units) serialWidth = std::max(serialWidth, DisplayWidth(u.serial));
    if (units.empty()) Print(loaded ? platform::Tr("no KOR-TARVIK2 is plugged in\n") : "");
    else
      Print(PadRight(unitHeader, unitWidth) + "  " + PadRight(serialHeader, serialWidth) + "  " +
            PadRight(firmwareHeader, firmwareWidth) + "  " + platform::Tr("access") + "\n");
    for (const Tarvik2Unit& u : units) {
      const std::string access = u.mayOpen            ? platform::Tr("free")
                                 : u.heldElsewhere ? platform::Tr("held by another process")
                                                   : platform::Tr("cannot be opened: %1", {platform::Tr(u.problem)});
      Print(PadLeft(std::to_string(u.unit), unitWidth) + "  " + PadRight(u.serial, serialWidth) + "  " +
            PadRight(u.firmware.empty() ? "-" : u.firmware, firmwareWidth) + "  " + access + "\n");
    }
    for (const TarvikAdapter& a : legacy) {
      const std::string access = a.opened ? platform::Tr("free") : platform::Tr("cannot be opened: result code %1", {std::to_string(a.openResult)});
      Print(platform::Tr("KOR-TARVIK at node %1: firmware %2, %3\n",
                         {std::to_string(a.node), a.firmware.empty() ? "-" : a.firmware, access}));
    }
    for (const auto& [instrument, d] : denied) {
      Print(platform::Tr("%1 at %2 (%3) is plugged in but this user may not open it: %4; see %5\n",
                         {InstrumentName(instrument), d.place, d.node, std::strerror(d.error), kUdevRuleName}));
    }
  }
  return loaded ? kExitSuccess : kExitFailure;
}

int RunChecksum(const ParsedOptions& options) {
  ConsoleInterface ui(stderr, ConsoleInterface::Style::kLines);
  if (options.operands.size() != 1)
    return Fail(ui, platform::Tr(options.operands.empty() ? N_("missing FILE") : N_("checksum takes one FILE")),
                "checksum");
  const std::string& file = options.operands[0];
  ImageFileFormat format;
  std::string error;
  if (!ChooseImageFormat(file, options.Value("format", "bin"), &format, &error)) return Fail(ui, error, "checksum");
  uint64_t size = 0;
  if (format.format != ImageFormat::kBinary &&
      (!options.Has("length") || !ParseUnsigned(options.Value("length"), 0xFFFFFFFFu, &size) || size == 0))
    return Fail(ui, N_("the checksum of an Intel HEX or S-record file needs --length N: the bytes it stands for"), "checksum");
  LoadedImage loaded;
  if (format.format == ImageFormat::kBinary) {
    if (!LoadImage(file, kChecksumFileLimit, &loaded, &error)) return Fail(ui, error);
    loaded.bytes.resize(loaded.fileBytes);
  } else {
    uint64_t base = 0;
    if (options.Has("offset") && !ParseUnsigned(options.Value("offset"), 0xFFFFFFFFu, &base))
      return Fail(ui, platform::Tr("--offset must be an address (0x hex or decimal), not '%1'", {std::string(options.Value("offset"))}), "checksum");
    if (base + size > 0x100000000ull) return Fail(ui, N_("--offset and --length reach beyond 4 GiB"), "checksum");
    if (!LoadImageFile(file, format, static_cast<uint32_t>(base), static_cast<uint32_t>(size), &loaded, &error))
      return Fail(ui, error);
  }
  Checksums sums;
  if (!ComputeChecksums(loaded.bytes.data(), loaded.bytes.size(), &sums)) return Fail(ui, N_("cannot compute the checksums"));
  if (options.Has("json")) {
    PrintJson({{"file", file}, {"format", ImageFormatName(format.format)}, {"bytes", loaded.bytes.size()},
               {"checksums", ChecksumsJson(sums)}});
  } else {
    Print(FormatChecksums(sums) + "  " + file + "\n");
  }
  return kExitSuccess;
}

int RunParts(const ParsedOptions& options) {
  ConsoleInterface ui(stderr, ConsoleInterface::Style::kLines);
  if (options.operands.size() > 1) return Fail(ui, N_("parts takes one FILTER at most"), "parts");
  ProgramState state;
  std::string error;
  if (!LoadDatabase(state, &error)) return Fail(ui, error);
  int count = 0;
  const std::string filter = options.operands.empty() ? "" : options.operands[0];
  if (options.Has("json")) {
    Json parts = Json::array();
    for (const PartRow& row : ListParts(state.m_deviceDatabase, filter)) {
      Json part = {{"interface", row.interface}, {"manufacturer", row.manufacturer}, {"name", row.name}};
      part["type"] = row.refused ? Json(nullptr) : Json(row.type);
      part["size"] = row.refused ? Json(nullptr) : Json(std::stoull(row.size));
      part["page"] = row.refused ? Json(nullptr) : Json(std::stoull(row.page));
      part["refused"] = row.refused;
      parts.push_back(std::move(part));
    }
    count = static_cast<int>(parts.size());
    PrintJson({{"filter", filter}, {"parts", std::move(parts)}});
  } else {
    Print(FormatPartList(state.m_deviceDatabase, filter, &count, options.Has("names")));
  }
  if (count == 0) {
    ui.Error(platform::Tr("no part or manufacturer matches '%1'", {std::string(filter)}));
    return kExitNothingMatches;
  }
  return kExitSuccess;
}

int RunInfo(const ParsedOptions& options) {
  ConsoleInterface ui(stderr, ConsoleInterface::Style::kLines);
  if (options.operands.size() > 1) return Fail(ui, N_("info takes one PART"), "info");
  ProgramState state;
  platform::ProfileFile settings;
  std::string error;
  if (!LoadDatabase(state, &error) || !LoadSettingsFile(options, state, &settings, &error))
    return Fail(ui, error);
  const std::string name = options.operands.empty() ? "" : options.operands[0];
  if (!SelectPart(options, name, state, ui, &error)) return Fail(ui, error);
  PartSets sets;
  if (state.m_interface == kInterfaceSpi) {
    sets.device = state.m_currentSpiDevice;
    sets.instructions = state.m_currentSpiInstructions;
    sets.eraseSet = state.m_currentEraseSet;
    sets.dualQuad = state.m_currentDualQuadSet;
    sets.quadMode = state.m_currentQuadModeSet;
  } else {
    sets.device = state.m_currentI2cDevice;
  }
  if (options.Has("json")) {
    PrintJson(PartInfoJson(state, sets));
  } else {
    Print(FormatPartInfo(state.m_interface, state.m_manufacturerName, sets));
    Print(SupplyRangeInfo(SelectedPartSupplyRange(state)) + "\n");
  }
  return kExitSuccess;
}

// Splits the words into the global options given before the command, the command and the
// words after it. False with *error for a word before the command that is no global option.
bool SplitCommand(const std::vector<std::string>& args, std::vector<std::string>* leading,
                  std::string* command, std::vector<std::string>* rest, std::string* error) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-' || word == "--") break;
    if (word == "-h" || word == "--help" || word == "--version" || word == "-V") break;
    const std::string name = word.rfind("--", 0) == 0 ? word.substr(2, word.find('=') - 2) : "";
    const OptionSpec* global = nullptr;
    for (const OptionSpec& entry : kGlobalOptionTable) {
      if (name == entry.longName || (name.empty() && word.size() == 2 && entry.shortName == word[1])) global = &entry;
    }
    if (!global || std::string(global->longName) == "help") {
      *error = platform::Tr("unknown option '%1' before the command", {word});
      return false;
    }
    leading->push_back(word);
    if (global->valueName && word.find('=') == std::string::npos && i + 1 < args.size()) leading->push_back(args[++i]);
  }
  if (i < args.size() && args[i] == "--") ++i;
  *command = i < args.size() ? args[i] : "";
  if (i < args.size()) rest->assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  return true;
}

int RunCommand(const std::vector<std::string>& args);

// Takes --lang LANG (or --lang=LANG) off the line, wherever it stands, and shows every later
// text in the language it, the settings file or the environment chooses.
bool SetUpLanguage(std::vector<std::string>* args, std::string* error) {
  std::string option, settings;
  for (std::size_t i = 0; i < args->size();) {
    const std::string& arg = (*args)[i];
    if (arg == "--lang" || arg.rfind("--lang=", 0) == 0) {
      bool joined = arg != "--lang";
      // A missing value is reported as a bad one.
      option = joined ? arg.substr(7) : i + 1 < args->size() ? (*args)[i + 1] : "";
      if (option.empty()) option = "?";
      if (!joined && i + 1 >= args->size()) joined = true;
      args->erase(args->begin() + static_cast<std::ptrdiff_t>(i),
                  args->begin() + static_cast<std::ptrdiff_t>(i + (joined ? 1 : 2)));
      continue;
    }
    if (arg == "--settings" && i + 1 < args->size()) settings = (*args)[i + 1];
    if (arg.rfind("--settings=", 0) == 0) settings = arg.substr(11);
    ++i;
  }
  const std::string path = CurrentExecutablePath();
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  if (settings.empty()) settings = UserFilePath(FilesOfThisProgram(), kSettingsFileName);
  platform::Language language = platform::Language::kUntranslated;
  const bool chosen = ChooseLanguage(option, settings, &language);
  // A bad --lang is itself reported in the language of the environment.
  platform::UseLanguage(chosen ? language : platform::LanguageFromEnvironment(), LocaleFolder(folder));
  if (!chosen) *error = platform::Tr("--lang must be ja or en, not '%1'", {option});
  return chosen;
}


int RunCommand(const std::vector<std::string>& args) {
  std::vector<std::string> leading, rest;
  std::string command, error;
  if (!SplitCommand(args, &leading, &command, &rest, &error)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
    return kExitFailure;
  }
  if (command.empty()) {
    std::fputs(platform::Tr(kMainHelp), stderr);
    return kExitFailure;
  }
  if (command == "-h" || command == "--help" || command == "help") {
    if (command == "help" && !rest.empty()) return RunCommand({rest[0], "--help"});
    Print(platform::Tr(kMainHelp));
    return kExitSuccess;
  }
  if (command == "--version" || command == "-V") {
    Printf("%s %s\n%s", kProgram, CHIPWRIGHT_VERSION_TEXT, CHIPWRIGHT_LICENCE_TEXT);
    return kExitSuccess;
  }
  const std::vector<std::string> commands = CommandNames();
  if (command == "completion") return RunCompletion(rest);
  if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
    std::fprintf(stderr, "%s\n", platform::Tr("%1: unknown command '%2'\nTry '%1 --help'.", {kProgram, command}).c_str());
    return kExitFailure;
  }
  ParsedOptions options;
  rest.insert(rest.begin(), leading.begin(), leading.end());
  if (!ParseOptions(CommandOptions(command), rest, &options, &error)) {
    std::fprintf(stderr, "%s %s: %s\n%s\n", kProgram, command.c_str(), platform::Tr(error).c_str(),
                 platform::Tr("Try '%1 %2 --help'.", {kProgram, command}).c_str());
    return kExitFailure;
  }
  if (options.Has("help")) {
    Print(CommandHelp(command));
    return kExitSuccess;
  }
  if (command == "parts") return RunParts(options);
  if (command == "info") return RunInfo(options);
  if (command == "checksum") return RunChecksum(options);
  if (command == "adapters") return RunAdapters(options);
  return RunDeviceCommand(command, options);
}

}  // namespace

int RunCommandLine(std::vector<std::string> args) {
  std::string languageError;
  if (!SetUpLanguage(&args, &languageError)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, languageError.c_str());
    return kExitFailure;
  }
  g_stdoutError = 0;
  return FinishStandardOutput(RunCommand(args));
}

}  // namespace cli
