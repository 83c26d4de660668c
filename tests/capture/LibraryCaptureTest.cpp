// SPDX-License-Identifier: MIT
// Captures made by libKORTARVIK2.so itself: the library is loaded in a child process with
// KORTARVIK2_SIMULATE and KORTARVIK2_CAPTURE (or the settings file) set, runs the control
// layer's real programs on simulated adapters, and tshark reads what it recorded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "control/Tarvik2Binding.h"
#include "control/Tarvik2Executor.h"
#include "control/Tarvik2Packet.h"
#include "control/Tarvik2Programs.h"
#include "model/Records.h"
#include "tests/capture/ChildProcess.h"
#include "tests/capture/TsharkRunner.h"
#include "wire/Tarvik2Wire.h"

namespace {

using capture_test::Hex;
using capture_test::ReadWholeFile;
using capture_test::RunInChildProcess;
using capture_test::RunTshark;
using capture_test::TempPath;
using chipwright::CTarvik2Executor;
using chipwright::CTarvik2Packet;
using chipwright::Tarvik2Binding;

constexpr std::size_t kBlockSize = chipwright::wire::kBlockSize;

std::string BinDir() {
  if (const char* bin = std::getenv("CHIPWRIGHT_BIN_DIR"); bin && *bin) return bin;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string LibraryPath() { return BinDir() + "/libKORTARVIK2.so"; }

using Environment = std::vector<std::pair<std::string, std::string>>;

// The scenario's variables plus a runtime folder of its own: the unit locks live there, and
// other test programs running at the same time must not hold them.
Environment Isolated(Environment variables) {
  static int next = 0;
  const std::string runtime = TempPath("runtime-" + std::to_string(++next));
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  variables.emplace_back("XDG_RUNTIME_DIR", runtime);
  return variables;
}

// A 64-KiB SPI NOR Flash as the device database describes it (MX25L512), and settings that
// the simulated adapter accepts.
struct FlashPart {
  chipwright::MemoryDevice device;
  chipwright::SpiInstructionSet instructions;
  chipwright::AdapterSettings settings;
  FlashPart() {
    device.name = "MX25L512";
    device.deviceType = chipwright::kDeviceFlash;
    device.instSetIndex = 1;
    device.bitWidth = 8;
    device.memorySize = 65536;
    device.addressType = 3;
    device.pageSize = 256;
    device.eraseSetIndex = 2;
    instructions = {0x03, 0x02, 0x04, 0x06, 0x05, 0x01, 0xC7};
    settings.SPI_Freq = 20000;
    settings.PowerCtrl = 1;
    settings.PowerLevel = 2;
  }
  chipwright::SpiProgramInputs Inputs() const {
    chipwright::SpiProgramInputs in;
    in.device = &device;
    in.instructions = &instructions;
    in.settings = &settings;
    return in;
  }
};

std::vector<uint8_t> Pattern(std::size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Puts the unit's adapter into program mode, as the control objects do before they build
// a program.
void RequestProgramMode(Tarvik2Binding& library, int32_t unit) {
  namespace wire = chipwright::wire;
  library.ControlTransfer(unit, wire::kVendorToDevice, wire::REQ_SET_MODE,
                          wire::mode_request::kProgramMode, 0, 0, nullptr);
}

// Runs a built packet on its unit as the control objects do. Appends every command block
// of the program and every response block received to the two files and describes the run
// in one line of the report.
void RunProgram(Tarvik2Binding& library, CTarvik2Packet& packet, const std::string& name,
                std::ofstream& commandBlocks, std::ofstream& responseBlocks,
                std::ostringstream& report) {
  packet.SelectSegment(0);
  packet.m_error = chipwright::RC_SUCCESS;
  packet.m_currentCommand = -1;
  CTarvik2Executor executor(library, packet);
  int runs = 0;
  int result;
  do {
    result = executor.Run();
    ++runs;
  } while (result == chipwright::kRunAgain && runs < 3);
  std::size_t blocks = 0, responses = 0;
  for (std::size_t s = 0; s < packet.SegmentCount(); ++s) {
    for (const auto& block : packet.SegmentAt(s).commandBlocks) {
      commandBlocks.write(reinterpret_cast<const char*>(block.bytes.get()), kBlockSize);
      ++blocks;
    }
    for (const auto& block : packet.SegmentAt(s).responseBlocks) {
      responseBlocks.write(reinterpret_cast<const char*>(block.bytes.get()), kBlockSize);
      ++responses;
    }
  }
  report << name << " result=" << result << " runs=" << runs << " error=" << packet.m_error
         << " blocks=" << blocks << " responses=" << responses << "\n";
}

// "name key=value ..." lines of a child's report.
std::map<std::string, std::map<std::string, std::string>> ParseReport(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, word;
    words >> name;
    while (words >> word) {
      const auto eq = word.find('=');
      if (eq != std::string::npos) lines[name][word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  return lines;
}

std::vector<std::vector<uint8_t>> SplitBlocks(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> blocks;
  for (std::size_t at = 0; at + kBlockSize <= bytes.size(); at += kBlockSize)
    blocks.emplace_back(bytes.begin() + at, bytes.begin() + at + kBlockSize);
  return blocks;
}

// One row per record, by field name.
struct Record {
  std::map<std::string, std::string> field;
  const std::string& operator[](const std::string& name) const { return field.at(name); }
};

const std::vector<std::string> kFields = {
    "usb.urb_type",       "usb.urb_id",        "usb.transfer_type",    "usb.endpoint_address",
    "usb.device_address", "usb.bus_id",        "usb.urb_status",       "usb.urb_len",
    "usb.data_len",       "usb.capdata",       "usb.setup_flag",       "usb.bmRequestType",
    "usb.setup.bRequest", "usb.setup.wLength", "usb.control.Response", "usb.data_fragment"};

std::vector<Record> ReadCapture(const std::string& path, std::string* warnings) {
  auto result = RunTshark(path, kFields);
  *warnings = result.warnings;
  if (result.exitCode != 0) *warnings += "tshark exit code " + std::to_string(result.exitCode);
  std::vector<Record> records;
  for (const auto& row : result.rows) {
    Record record;
    for (std::size_t i = 0; i < kFields.size(); ++i)
      record.field[kFields[i]] = i < row.size() ? row[i] : "";
    records.push_back(std::move(record));
  }
  return records;
}

// Packets that Wireshark's dissector flags (malformed, or with an expert note).
std::size_t FlaggedPackets(const std::string& path) {
  return RunTshark(path, {"frame.number"}, "_ws.malformed || _ws.expert").rows.size();
}

// Every URB is submitted once and completed once, in that order, and never refused.
void ExpectWholeTransfers(const std::vector<Record>& records) {
  std::map<std::string, int> seen;
  for (const Record& r : records) {
    int& state = seen[r["usb.urb_id"]];
    if (r["usb.urb_type"] == "'S'") {
      EXPECT_EQ(state, 0) << "URB " << r["usb.urb_id"] << " submitted twice";
      state = 1;
    } else {
      EXPECT_EQ(r["usb.urb_type"], "'C'") << "URB " << r["usb.urb_id"];
      EXPECT_EQ(state, 1) << "URB " << r["usb.urb_id"] << " completed without submission";
      state = 2;
    }
  }
  for (const auto& [id, state] : seen) EXPECT_EQ(state, 2) << "URB " << id << " never completed";
}

bool IsBulkOutSubmission(const Record& r) {
  return r["usb.urb_type"] == "'S'" && r["usb.endpoint_address"] == "0x01";
}

bool IsBulkInCompletion(const Record& r) {
  return r["usb.urb_type"] == "'C'" && r["usb.endpoint_address"] == "0x82";
}

class LibraryCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(capture_test::TsharkPath().empty()) << "tshark is needed (scripts/setup)";
    ASSERT_TRUE(std::filesystem::exists(LibraryPath())) << LibraryPath();
  }
};

// Erase, write and read back a whole Flash: the bulk-OUT payloads of the capture are the
// command blocks of the three programs, byte for byte and one transfer each; the response
// blocks arrive on bulk-IN completions; control requests carry their setup packets.
TEST_F(LibraryCapture, AWholeEraseWriteAndReadIsRecordedTransferByTransfer) {
  const std::string capture = TempPath("session.pcap");
  const std::string commandFile = TempPath("session.commands");
  const std::string responseFile = TempPath("session.responses");
  auto child = RunInChildProcess(
      Isolated(
          {{"KORTARVIK2_SIMULATE", "KT2-CAP01 chip=MX25L512"}, {"KORTARVIK2_CAPTURE", capture}}),
      [&] {
        Tarvik2Binding library(LibraryPath());
        FlashPart part;
        std::ofstream commands(commandFile, std::ios::binary);
        std::ofstream responses(responseFile, std::ios::binary);
        std::ostringstream report;
        const std::vector<uint8_t> image = Pattern(65536, 7);
        {
          CTarvik2Packet packet(0);
          RequestProgramMode(library, 0);
          chipwright::BuildSpiChipEraseProgram(packet, part.Inputs(), 0xC7);
          RunProgram(library, packet, "erase", commands, responses, report);
        }
        {
          CTarvik2Packet packet(0);
          RequestProgramMode(library, 0);
          chipwright::BuildSpiWriteProgram(packet, part.Inputs(), image.data(), 65536);
          RunProgram(library, packet, "write", commands, responses, report);
        }
        {
          CTarvik2Packet packet(0);
          RequestProgramMode(library, 0);
          chipwright::BuildSpiReadProgram(packet, part.Inputs(), 65536);
          RunProgram(library, packet, "read", commands, responses, report);
          std::vector<uint8_t> back(65536);
          std::size_t collected = 0;
          const auto code = packet.Collect(back.data(), back.size(), &collected);
          report << "collect code=" << code << " same=" << (back == image) << "\n";
        }
        return report.str();
      });
  ASSERT_TRUE(child.exited) << child.error;
  auto report = ParseReport(child.output);
  for (const char* program : {"erase", "write", "read"}) {
    ASSERT_EQ(report[program]["result"], std::to_string(chipwright::kRunEnded)) << child.output;
    ASSERT_EQ(report[program]["runs"], "1") << child.output;
  }
  ASSERT_EQ(report["collect"]["code"], "0") << child.output;
  ASSERT_EQ(report["collect"]["same"], "1") << child.output;

  std::string warnings;
  const auto records = ReadCapture(capture, &warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(FlaggedPackets(capture), 0u);
  ASSERT_FALSE(records.empty());
  ExpectWholeTransfers(records);

  const auto commandBlocks = SplitBlocks(ReadWholeFile(commandFile));
  std::size_t programBlocks = 0;
  for (const char* program : {"erase", "write", "read"})
    programBlocks += std::stoul(report[program]["blocks"]);
  ASSERT_EQ(commandBlocks.size(), programBlocks);
  std::vector<std::string> sent;
  for (const Record& r : records) {
    if (!IsBulkOutSubmission(r)) continue;
    EXPECT_EQ(r["usb.transfer_type"], "0x03");
    EXPECT_EQ(r["usb.urb_len"], std::to_string(kBlockSize));
    sent.push_back(r["usb.capdata"]);
  }
  ASSERT_EQ(sent.size(), commandBlocks.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i], Hex(commandBlocks[i])) << "command block " << i;

  // Each bulk-OUT completion reports the whole block moved and carries no data.
  for (const Record& r : records) {
    if (r["usb.urb_type"] != "'C'" || r["usb.endpoint_address"] != "0x01") continue;
    EXPECT_EQ(r["usb.urb_status"], "0");
    EXPECT_EQ(r["usb.urb_len"], std::to_string(kBlockSize));
    EXPECT_EQ(r["usb.data_len"], "0");
  }

  // The response blocks the programs received are the data of the bulk-IN completions.
  const auto responseBlocks = SplitBlocks(ReadWholeFile(responseFile));
  std::vector<std::string> received;
  for (const Record& r : records)
    if (IsBulkInCompletion(r) && r["usb.urb_status"] == "0") received.push_back(r["usb.capdata"]);
  ASSERT_EQ(received.size(), responseBlocks.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    ASSERT_FALSE(received[i].empty()) << "response " << i;
    EXPECT_EQ(received[i], Hex(responseBlocks[i]).substr(0, received[i].size()))
        << "response " << i;
  }

  // Control requests: the setup packet on every submission, its length as the URB length;
  // device-to-host answers on the completion.
  std::size_t controls = 0, answers = 0;
  for (const Record& r : records) {
    if (r["usb.transfer_type"] != "0x02") continue;
    if (r["usb.urb_type"] == "'S'") {
      ++controls;
      EXPECT_EQ(r["usb.setup_flag"], "'\\0'");
      EXPECT_FALSE(r["usb.bmRequestType"].empty());
      EXPECT_FALSE(r["usb.setup.bRequest"].empty());
      EXPECT_EQ(r["usb.setup.wLength"], r["usb.urb_len"]);
    } else if (r["usb.endpoint_address"] == "0x80" && r["usb.urb_status"] == "0") {
      EXPECT_EQ(r["usb.control.Response"].size(), 2 * std::stoul(r["usb.urb_len"]));
      ++answers;
    }
  }
  EXPECT_GT(controls, 0u);
  EXPECT_GT(answers, 0u);

  // Interrupt reports: 32-byte completions on 0x83.
  std::size_t reports = 0;
  for (const Record& r : records) {
    if (r["usb.endpoint_address"] != "0x83" || r["usb.urb_type"] != "'C'") continue;
    EXPECT_EQ(r["usb.transfer_type"], "0x01");
    if (r["usb.urb_status"] == "0") {
      EXPECT_EQ(r["usb.capdata"].size(), 64u);
      ++reports;
    }
  }
  EXPECT_GT(reports, 0u);
}

// "00 01 84 00" → bytes; blanks ignored.
std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& more) {
  out->insert(out->end(), more.begin(), more.end());
}

// A whole command block: the header of block 1 of its segment, the payload, zeros.
std::vector<uint8_t> CommandBlock(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> block = {0xDA, 0x00, static_cast<uint8_t>(payload.size() >> 8),
                                static_cast<uint8_t>(payload.size()), 0x00, 0x00,
                                static_cast<uint8_t>(payload.size() >> 8),
                                static_cast<uint8_t>(payload.size()), 0x00, 0x00, 0x00, 0x01};
  Append(&block, payload);
  block.resize(kBlockSize, 0x00);
  return block;
}

// A 32-MiB Flash above the 3-byte reach: W25Q256JV-IQ with its 4-byte opcodes (address
// type 5), and the same chip driven through its 4-byte mode (type 6).
struct LargeFlashPart {
  chipwright::MemoryDevice device;
  chipwright::SpiInstructionSet instructions;
  chipwright::AdapterSettings settings;
  explicit LargeFlashPart(int addressType) {
    device.name = "W25Q256JV-IQ";
    device.deviceType = chipwright::kDeviceFlash;
    device.bitWidth = 8;
    device.memorySize = 33554432;
    device.addressType = addressType;
    device.pageSize = 256;
    instructions = addressType == 5
                       ? chipwright::SpiInstructionSet{0x13, 0x12, 0x04, 0x06, 0x05, 0x01, 0xC7}
                       : chipwright::SpiInstructionSet{0x03, 0x02, 0x04, 0x06, 0x05, 0x01, 0xC7};
    settings.SPI_Freq = 20000;
    settings.PowerCtrl = 1;
    settings.PowerLevel = 2;
  }
  chipwright::SpiProgramInputs Inputs() const {
    chipwright::SpiProgramInputs in;
    in.device = &device;
    in.instructions = &instructions;
    in.settings = &settings;
    return in;
  }
};

// The bulk-OUT payloads of a 4-byte write, read and sector erase, as the wire format gives
// them: opcode 12h and 13h with four address bytes, and D8h with four address bytes between
// B7h and E9h.
TEST_F(LibraryCapture, FourByteAddressCommandsGoOutAsWrittenByHand) {
  const std::string capture = TempPath("four-byte.pcap");
  const std::vector<uint8_t> image = Pattern(512, 41);
  auto child = RunInChildProcess(
      Isolated({{"KORTARVIK2_SIMULATE", "KT2-CAP04 chip=W25Q256JV-IQ"},
                {"KORTARVIK2_CAPTURE", capture}}),
      [&] {
        Tarvik2Binding library(LibraryPath());
        std::ofstream commands("/dev/null"), responses("/dev/null");
        std::ostringstream report;
        const LargeFlashPart opcodes(5), mode(6);
        {
          CTarvik2Packet packet(0);
          RequestProgramMode(library, 0);
          chipwright::BuildSpiWriteProgram(packet, opcodes.Inputs(), image.data(), 512);
          RunProgram(library, packet, "write", commands, responses, report);
        }
        {
          CTarvik2Packet packet(0);
          RequestProgramMode(library, 0);
          chipwright::BuildSpiReadProgram(packet, opcodes.Inputs(), 512);
          RunProgram(library, packet, "read", commands, responses, report);
          std::vector<uint8_t> back(512);
          std::size_t collected = 0;
          const auto code = packet.Collect(back.data(), back.size(), &collected);
          report << "collect code=" << code << " same=" << (back == image) << "\n";
        }
        {
          CTarvik2Packet packet(0);
          RequestProgramMode(library, 0);
          chipwright::BuildSpiSectorEraseProgram(packet, mode.Inputs(), 0xD8, {0x01FF0000});
          RunProgram(library, packet, "erase", commands, responses, report);
        }
        return report.str();
      });
  ASSERT_TRUE(child.exited) << child.error;
  auto report = ParseReport(child.output);
  for (const char* program : {"write", "read", "erase"}) {
    ASSERT_EQ(report[program]["result"], std::to_string(chipwright::kRunEnded)) << child.output;
    ASSERT_EQ(report[program]["blocks"], "1") << child.output;
  }
  ASSERT_EQ(report["collect"]["code"], "0") << child.output;
  ASSERT_EQ(report["collect"]["same"], "1") << child.output;

  // Mode change, supply on at 3.3 V, interval 0, 20 MHz, wait 100 ms.
  const std::string setup =
      "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
      "00 04 50 00 01 31 2D 00 01 00 00 00  00 05 92 00 00 64 00 00";
  const std::string wren = "52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00";
  std::vector<uint8_t> write = HexBytes(setup);
  Append(&write, HexBytes("00 06" + wren));
  Append(&write, HexBytes("00 07 52 00 30 08 00 00 00 00 00 00 00 00 01 05  12 00 00 00 00"));
  Append(&write, std::vector<uint8_t>(image.begin(), image.begin() + 256));
  Append(&write, HexBytes("00 00 00  00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"));
  Append(&write, HexBytes("00 09" + wren));
  Append(&write, HexBytes("00 0A 52 00 30 08 00 00 00 00 00 00 00 00 01 05  12 00 00 01 00"));
  Append(&write, std::vector<uint8_t>(image.begin() + 256, image.end()));
  Append(&write, HexBytes("00 00 00  00 0B 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
                          "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                          "00 0D 83 06  00 0E 87 00"));
  std::vector<uint8_t> read = HexBytes(setup);
  Append(&read, HexBytes("00 06 52 00 20 08 00 00 00 00 01 00 00 00 00 05 13 00 00 00 00 00 00 00"
                         "00 07 52 00 20 08 00 00 00 00 01 00 00 00 00 05 13 00 00 01 00 00 00 00"
                         "00 08 83 06  00 09 87 00"));
  std::vector<uint8_t> erase = HexBytes(setup);
  Append(&erase, HexBytes("00 06" + wren + "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 01 B7 00 00 00"
                          "00 08" + wren +
                          "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 05 D8 01 FF 00 00 00 00 00"
                          "00 0A 5F 00 05 00 00 00 40 9C 00 00 0A 00 00 00"
                          "00 0B" + wren + "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 E9 00 00 00"
                          "00 0D 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                          "00 0E 83 06  00 0F 87 00"));
  ASSERT_EQ(write.size(), 696u);
  ASSERT_EQ(read.size(), 92u);
  ASSERT_EQ(erase.size(), 204u);

  std::string warnings;
  const auto records = ReadCapture(capture, &warnings);
  EXPECT_EQ(warnings, "");
  std::vector<std::string> sent;
  for (const Record& r : records) {
    if (IsBulkOutSubmission(r)) sent.push_back(r["usb.capdata"]);
  }
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], Hex(CommandBlock(write)));
  EXPECT_EQ(sent[1], Hex(CommandBlock(read)));
  EXPECT_EQ(sent[2], Hex(CommandBlock(erase)));
}

// An interrupt read that runs out of time shows -ETIMEDOUT on its completion.
TEST_F(LibraryCapture, ATimedOutTransferShowsTheTimeOutOnItsCompletion) {
  const std::string capture = TempPath("timeout.pcap");
  auto child = RunInChildProcess(
      Isolated(
          {{"KORTARVIK2_SIMULATE", "KT2-CAP01 chip=MX25L512"}, {"KORTARVIK2_CAPTURE", capture}}),
      [&] {
        Tarvik2Binding library(LibraryPath());
        uint8_t report[32];
        // No program runs, so no report comes.
        const int32_t r = library.InterruptTransferTimeOut(0, report, sizeof report, 100);
        return "interrupt result=" + std::to_string(r) + "\n";
      });
  ASSERT_TRUE(child.exited) << child.error;
  EXPECT_EQ(ParseReport(child.output)["interrupt"]["result"], "-8") << child.output;

  std::string warnings;
  const auto records = ReadCapture(capture, &warnings);
  EXPECT_EQ(warnings, "");
  ExpectWholeTransfers(records);
  std::vector<std::string> interruptOutcomes;
  for (const Record& r : records)
    if (r["usb.endpoint_address"] == "0x83" && r["usb.urb_type"] == "'C'")
      interruptOutcomes.push_back(r["usb.urb_status"]);
  EXPECT_EQ(interruptOutcomes, std::vector<std::string>{"-110"});
}

// True once the capture file holds the submission of a request on endpoint: the request is
// then pending in the transport. Reads the file by the pcap and usbmon layouts.
bool SubmissionOnFile(const std::string& path, uint8_t endpoint) {
  const std::vector<uint8_t> file = ReadWholeFile(path);
  constexpr std::size_t kFileHeader = 24, kRecordHeader = 16, kEventType = 8, kEndpoint = 10;
  std::size_t at = kFileHeader;
  while (at + kRecordHeader + 64 <= file.size()) {
    const uint8_t* record = file.data() + at;
    const uint32_t saved = record[8] | record[9] << 8 | record[10] << 16 | record[11] << 24;
    const uint8_t* usbmon = record + kRecordHeader;
    if (usbmon[kEventType] == 'S' && usbmon[kEndpoint] == endpoint) return true;
    at += kRecordHeader + saved;
  }
  return false;
}

// An adapter that leaves the bus while the host waits for its report: the pending request
// ends with -ESHUTDOWN on its completion, and the file stays readable.
TEST_F(LibraryCapture, AnUnplugShowsOnTheCompletionOfThePendingTransfer) {
  const std::string capture = TempPath("unplug.pcap");
  auto child = RunInChildProcess(
      Isolated(
          {{"KORTARVIK2_SIMULATE", "KT2-CAP01 chip=MX25L512"}, {"KORTARVIK2_CAPTURE", capture}}),
      [&] {
        Tarvik2Binding library(LibraryPath());
        using SimControl = int32_t (*)(const char*, char*, int32_t);
        auto simControl = reinterpret_cast<SimControl>(
            dlsym(dlopen(LibraryPath().c_str(), RTLD_NOW), "tarvik2_sim_control"));
        if (!simControl) return std::string("unplug sent=no\n");
        int32_t result = 0;
        // No program runs, so the report this waits for never comes.
        std::thread waiter([&] {
          uint8_t report[32];
          result = library.InterruptTransferTimeOut(0, report, sizeof report, 10000);
        });
        for (int i = 0; i < 500 && !SubmissionOnFile(capture, 0x83); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        char reply[64] = {};
        simControl("unplug KT2-CAP01", reply, sizeof reply);
        waiter.join();
        return std::string("unplug sent=") + reply + " result=" + std::to_string(result) + "\n";
      });
  ASSERT_TRUE(child.exited) << child.error;
  auto report = ParseReport(child.output);
  ASSERT_EQ(report["unplug"]["sent"], "ok") << child.output;
  EXPECT_NE(report["unplug"]["result"], "0") << child.output;

  std::string warnings;
  const auto records = ReadCapture(capture, &warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(FlaggedPackets(capture), 0u);
  std::vector<std::string> interruptOutcomes;
  for (const Record& r : records)
    if (r["usb.endpoint_address"] == "0x83" && r["usb.urb_type"] == "'C'")
      interruptOutcomes.push_back(r["usb.urb_status"]);
  EXPECT_EQ(interruptOutcomes, std::vector<std::string>{"-108"});
  // What the host tried after the adapter left is refused (or not tried at all).
  for (const Record& r : records) {
    if (r["usb.urb_type"] == "'E'") {
      EXPECT_EQ(r["usb.urb_status"], "-19");
    }
  }
}

// Two units programmed at the same time from two threads: every record is whole, and each
// adapter's bulk-OUT payloads are its own program's blocks.
TEST_F(LibraryCapture, TwoUnitsAtOnceGiveWholeRecordsForEach) {
  const std::string capture = TempPath("two-units.pcap");
  const std::string settings = TempPath("two-units.ini");
  {
    std::ofstream out(settings);
    out << "[Software\\VERAN\\KOR-TARVIK2\\Settings]\nUnitID001=KT2-CAP02\n";
  }
  const std::string commandFiles[2] = {TempPath("unit0.commands"), TempPath("unit1.commands")};
  auto child = RunInChildProcess(
      Isolated({{"KORTARVIK_SETTINGS", settings},
                {"KORTARVIK2_SIMULATE", "KT2-CAP01 chip=MX25L512; KT2-CAP02 chip=MX25L512"},
                {"KORTARVIK2_CAPTURE", capture}}),
      [&] {
        Tarvik2Binding library(LibraryPath());
        FlashPart part;
        std::ostringstream reports[2];
        std::thread threads[2];
        for (int unit = 0; unit < 2; ++unit) {
          threads[unit] = std::thread([&, unit] {
            std::ofstream commands(commandFiles[unit], std::ios::binary);
            std::ofstream responses(commandFiles[unit] + ".responses", std::ios::binary);
            const std::vector<uint8_t> image = Pattern(65536, 100 + unit);
            CTarvik2Packet packet(static_cast<uint8_t>(unit));
            RequestProgramMode(library, unit);
            chipwright::BuildSpiWriteProgram(packet, part.Inputs(), image.data(), 65536);
            RunProgram(library, packet, "unit" + std::to_string(unit), commands, responses,
                       reports[unit]);
          });
        }
        for (auto& thread : threads) thread.join();
        return reports[0].str() + reports[1].str();
      });
  ASSERT_TRUE(child.exited) << child.error;
  auto report = ParseReport(child.output);
  for (const char* unit : {"unit0", "unit1"})
    ASSERT_EQ(report[unit]["result"], std::to_string(chipwright::kRunEnded)) << child.output;

  std::string warnings;
  const auto records = ReadCapture(capture, &warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(FlaggedPackets(capture), 0u);
  ExpectWholeTransfers(records);
  // The simulated adapters are numbered in the order they are listed: unit 0 first.
  std::map<std::string, std::vector<std::string>> sentBy;
  for (const Record& r : records)
    if (IsBulkOutSubmission(r)) sentBy[r["usb.device_address"]].push_back(r["usb.capdata"]);
  ASSERT_EQ(sentBy.size(), 2u);
  const std::string addresses[2] = {"2", "3"};
  for (int unit = 0; unit < 2; ++unit) {
    const auto blocks = SplitBlocks(ReadWholeFile(commandFiles[unit]));
    const auto& sent = sentBy[addresses[unit]];
    ASSERT_EQ(sent.size(), blocks.size()) << "unit " << unit;
    for (std::size_t i = 0; i < blocks.size(); ++i)
      EXPECT_EQ(sent[i], Hex(blocks[i])) << "unit " << unit << " block " << i;
  }
}

// The capture file named by the settings file's Capture key; a set but empty
// KORTARVIK2_CAPTURE turns it off.
TEST_F(LibraryCapture, TheSettingsFileNamesTheCaptureAndTheEnvironmentOverridesIt) {
  const std::string capture = TempPath("from-settings.pcap");
  const std::string settings = TempPath("capture-settings.ini");
  {
    std::ofstream out(settings);
    out << "[KORTARVIK2]\nSimulate=KT2-CAP01 chip=MX25L512\nCapture=" << capture << "\n";
  }
  auto serialOnce = [&] {
    unsetenv("KORTARVIK2_SIMULATE");
    Tarvik2Binding library(LibraryPath());
    char serial[16] = {};
    const int32_t r = library.GetSerial(0, sizeof serial, serial);
    return "serial result=" + std::to_string(r) + " text=" + serial + "\n";
  };

  auto off = RunInChildProcess(
      Isolated({{"KORTARVIK_SETTINGS", settings}, {"KORTARVIK2_CAPTURE", ""}}), serialOnce);
  ASSERT_TRUE(off.exited) << off.error;
  EXPECT_EQ(ParseReport(off.output)["serial"]["result"], "0") << off.output;
  EXPECT_FALSE(std::filesystem::exists(capture));

  auto on = RunInChildProcess(Isolated({{"KORTARVIK_SETTINGS", settings}}), [&] {
    unsetenv("KORTARVIK2_CAPTURE");
    return serialOnce();
  });
  ASSERT_TRUE(on.exited) << on.error;
  EXPECT_EQ(ParseReport(on.output)["serial"]["text"], "CAP01") << on.output;
  std::string warnings;
  const auto records = ReadCapture(capture, &warnings);
  EXPECT_EQ(warnings, "");
  ExpectWholeTransfers(records);
  // Reading the serial number is a vendor request from the device; its text is in the answer.
  bool serialAnswer = false;
  for (const Record& r : records)
    if (r["usb.urb_type"] == "'C'" && r["usb.transfer_type"] == "0x02" &&
        r["usb.control.Response"].find(Hex(reinterpret_cast<const uint8_t*>("C\0A\0P\0"), 6)) !=
            std::string::npos)
      serialAnswer = true;
  EXPECT_TRUE(serialAnswer);
}

// A capture file that cannot be created costs one message on stderr; the library works on.
// Inside a child: the library's messages go to errors; the serial number is read count
// times. The report line "serial result=… text=…" (the results or'ed together).
std::string SerialsWithStderrIn(const std::string& errors, int count) {
  std::FILE* redirected = std::freopen(errors.c_str(), "w", stderr);
  Tarvik2Binding library(LibraryPath());
  char serial[16] = {};
  int32_t r = 0;
  for (int i = 0; i < count; ++i) r |= library.GetSerial(0, sizeof serial, serial);
  if (redirected) std::fflush(stderr);
  return "serial result=" + std::to_string(r) + " text=" + serial + "\n";
}

TEST_F(LibraryCapture, AnUncreatableCaptureFileGivesOneMessageAndTheLibraryWorksOn) {
  const std::string errors = TempPath("uncreatable.stderr");
  auto child =
      RunInChildProcess(Isolated({{"KORTARVIK2_SIMULATE", "KT2-CAP01 chip=MX25L512"},
                                  {"KORTARVIK2_CAPTURE", "/nonexistent-folder/c.pcap"}}),
                        [&] { return SerialsWithStderrIn(errors, 2); });
  ASSERT_TRUE(child.exited) << child.error;
  auto report = ParseReport(child.output);
  EXPECT_EQ(report["serial"]["result"], "0") << child.output;
  EXPECT_EQ(report["serial"]["text"], "CAP01") << child.output;
  const auto text = ReadWholeFile(errors);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "KORTARVIK2: cannot create the USB capture file \"/nonexistent-folder/c.pcap\" "
            "(No such file or directory); continuing without a capture\n");
}

// A capture stops at its size limit (CaptureLimit, here 8K) with one message, ends after its
// last whole record, and the library works on without it.
TEST_F(LibraryCapture, ACaptureStopsAtItsSizeLimitWithOneMessage) {
  const std::string capture = TempPath("limited.pcap");
  const std::string errors = TempPath("limited-capture.stderr");
  auto child =
      RunInChildProcess(Isolated({{"KORTARVIK2_SIMULATE", "KT2-CAP01 chip=MX25L512"},
                                  {"KORTARVIK2_CAPTURE", capture},
                                  {"KORTARVIK2_CAPTURE_LIMIT", "8K"}}),
                        [&] { return SerialsWithStderrIn(errors, 100); });
  ASSERT_TRUE(child.exited) << child.error;
  auto report = ParseReport(child.output);
  EXPECT_EQ(report["serial"]["result"], "0") << child.output;
  EXPECT_EQ(report["serial"]["text"], "CAP01") << child.output;
  const auto size = ReadWholeFile(capture).size();
  EXPECT_LE(size, 8192u);
  EXPECT_GT(size, 4096u) << "the capture stopped well before its limit";
  std::string warnings;
  ReadCapture(capture, &warnings);
  EXPECT_EQ(warnings, "");
  const auto text = ReadWholeFile(errors);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "the capture \"" + capture +
                "\" reached its size limit of 8192 bytes (CaptureLimit); capture stopped\n");
}

// A process that dies without any clean-up still leaves every transfer it made on file.
TEST_F(LibraryCapture, AKilledProcessLeavesEveryRecordedTransferOnFile) {
  const std::string capture = TempPath("killed.pcap");
  const std::string errors = TempPath("killed.report");
  auto child = RunInChildProcess(Isolated({{"KORTARVIK2_SIMULATE", "KT2-CAP01 chip=MX25L512"},
                                           {"KORTARVIK2_CAPTURE", capture}}),
                                 [&] {
                                   Tarvik2Binding library(LibraryPath());
                                   char serial[16] = {};
                                   int32_t r = 0;
                                   for (int i = 0; i < 5; ++i)
                                     r |= library.GetSerial(0, sizeof serial, serial);
                                   {
                                     std::ofstream out(errors);
                                     out << "serial result=" << r << "\n";
                                   }
                                   raise(SIGKILL);
                                   return std::string();
                                 });
  ASSERT_FALSE(child.exited);
  const auto text = ReadWholeFile(errors);
  ASSERT_EQ(std::string(text.begin(), text.end()), "serial result=0\n");

  std::string warnings;
  const auto records = ReadCapture(capture, &warnings);
  EXPECT_EQ(warnings, "");
  ExpectWholeTransfers(records);
  std::size_t serialAnswers = 0;
  for (const Record& r : records)
    if (r["usb.urb_type"] == "'C'" &&
        r["usb.control.Response"].find(Hex(reinterpret_cast<const uint8_t*>("C\0A\0P\0"), 6)) !=
            std::string::npos)
      ++serialAnswers;
  EXPECT_GE(serialAnswers, 5u);
}

}  // namespace
