// SPDX-License-Identifier: MIT
// chipwright-cli end to end: the built program run as a child process on the simulated
// KOR-TARVIK2, with its outputs, exit statuses and the files it leaves behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Completion.h"
#include "cli/PartText.h"
#include "dialogs/I2cCustomModel.h"
#include "dialogs/SpiCustomModel.h"
#include "flows/Operations.h"
#include "flows/Simulation.h"
#include "model/ProgramState.h"
#include "model/ResultCode.h"
#include "tests/cli/CliRunner.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

namespace cli::testing {
namespace {

using chipwright::test_support::FileExists;
using chipwright::test_support::FolderNames;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::TempFolder;

constexpr const char* kFlash = "W25X40";  // 512 KiB SPI Flash: SER 4 KB, BER2 64 KB, CER
// 0x80000 is 524288 bytes: 8 blocks of 64 KB, 128 sectors of 4 KB or 2048 pages of 256 bytes. The
// ranges and the erase and page counts expected in the tests below follow from these figures.
constexpr std::size_t kFlashSize = 0x80000;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Cli : public ::testing::Test {
 protected:
  Cli() {
    m_runtime = m_folder.File("run");
    mkdir(m_runtime.c_str(), 0700);
    // The work folder starts empty, and the settings file and runtime folder lie outside it. Tests
    // can therefore compare the complete list of its names to show that a run left nothing else
    // behind.
    mkdir(m_work.c_str(), 0700);
    // An empty settings file of the test's own, whatever lies beside the program.
    m_settings = m_folder.Write("Chipwright.ini", "");
  }

  std::string Work(const std::string& name) const { return m_work + "/" + name; }

  // Runs the program in the work folder, so plain file names in the arguments refer to files
  // there. The caller's environment is taken by value because the runtime folder is added to it.
  CliResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                const std::string& input = "") const {
    CliCall call;
    call.args = std::move(args);
    call.env = std::move(env);
    // A private runtime folder: the unit lock of other tests running now is not in the way.
    call.env["XDG_RUNTIME_DIR"] = m_runtime;
    // A simulator or a capture set up in the shell that started the tests must not reach the
    // program, or a run could use another chip than the test describes.
    call.unset = {"KORTARVIK2_SIMULATE", "KORTARVIK2_CAPTURE", "TARVIKAPI_SIMULATE",
                  "TARVIKAPI_CAPTURE"};
    // A variable that the test itself passes is taken off the removal list, so each name is either
    // set or removed. A test that passes KORTARVIK2_SIMULATE, for example, still has the three
    // other names removed.
    for (const auto& [name, value] : call.env) {
      call.unset.erase(std::remove(call.unset.begin(), call.unset.end(), name), call.unset.end());
    }
    call.input = input;
    call.workFolder = m_work;
    return RunCli(call);
  }

  // A device command on a simulated part whose chip lives in chip.bin.
  CliResult Sim(const std::string& command, const std::string& file, const std::string& part,
                std::vector<std::string> extra = {}) const {
    // The extra arguments come last and the file is left out when empty. Sim("erase", "",
    // "W25X40", {"-q"}) runs "erase --part W25X40 --simulate --image .../chip.bin --settings
    // .../Chipwright.ini -q". As the image path is the same for each call in a test, a read sees
    // what an earlier write left.
    std::vector<std::string> args = {command};
    if (!file.empty()) args.push_back(file);
    for (const std::string& a : {std::string("--part"), part, std::string("--simulate"),
                                 std::string("--image"), Work("chip.bin"),
                                 std::string("--settings"), m_settings}) {
      args.push_back(a);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }

  // A call that is sent the signal once the job's first progress line of bytes is out.
  CliCall InterruptedCall(std::vector<std::string> args, int signal = SIGINT) const {
    CliCall call;
    call.args = std::move(args);
    call.env = {{"XDG_RUNTIME_DIR", m_runtime}};
    call.unset = {"KORTARVIK2_SIMULATE", "KORTARVIK2_CAPTURE"};
    call.workFolder = m_work;
    call.signalAfterError = "KiB of";
    call.signalNumber = signal;
    return call;
  }

  // Shared by the tests of both adapters. It returns void because the ASSERT macros need that; a
  // failed ASSERT inside leaves this helper only, and the calling test goes on with its next line.
  void CheckSmartWrites(bool legacy) const;

  TempFolder m_folder;
  std::string m_runtime;
  // Uses m_folder in its initializer, so it must stay declared after it: members are initialized
  // in the order of their declaration.
  std::string m_work = m_folder.File("work");
  std::string m_settings;
};

// ---- Help and usage ----

TEST_F(Cli, HelpNamesEveryCommandAndTheExitStatuses) {
  const CliResult main = Run({"--help"});
  EXPECT_EQ(main.status, 0);
  // The list holds the command names and also a line of the exit status table, because scripts
  // depend on the difference between status 1 and status 2.
  for (const char* text : {"parts", "info", "read", "write", "verify", "erase", "Exit status",
                           "1  verify found a difference"}) {
    EXPECT_TRUE(Contains(main.out, text)) << text;
  }
  for (const char* command : {"parts", "info", "read", "write", "verify", "erase"}) {
    const CliResult help = Run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    // The usage line must carry the name of the command asked about, which shows that each command
    // has its own help instead of the general one.
    EXPECT_TRUE(Contains(help.out, std::string("Usage: chipwright-cli ") + command)) << command;
  }
  EXPECT_TRUE(Contains(Run({"erase", "-h"}).out, "--range START-END"));
  const CliResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Contains(version.out, "chipwright-cli "));
}

TEST_F(Cli, BadCommandLinesFailClearlyAndLeaveNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each row pairs a command line with a part of the message it must give. The clock limit depends
  // on the adapter: 20000 kHz is refused for the legacy one, which ends at 12000, while the other
  // goes up to 50000. The image in.bin of the last row does not exist, so the answer about
  // --auto-erase must come before the image is opened.
  const Case cases[] = {
      {{}, "Usage:"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"read", "out.bin", "--bogus"}, "unknown option '--bogus'"},
      {{"read", "out.bin", "-Z"}, "unknown option '-Z'"},
      {{"read", "out.bin", "--part"}, "option '--part' needs a value"},
      {{"read", "--part", kFlash, "--simulate"}, "missing FILE"},
      {{"read", "a.bin", "b.bin", "--part", kFlash}, "too many arguments"},
      {{"read", "out.bin", "--simulate"}, "no part chosen"},
      {{"read", "out.bin", "--part", "NOPE-123", "--simulate"}, "unknown part 'NOPE-123'"},
      {{"read", "out.bin", "--part", kFlash, "--part", kFlash}, "given more than once"},
      {{"read", "out.bin", "--part", kFlash, "--simulate", "--adapter", "tarvik", "--unit", "1"},
       "--unit applies to the KOR-TARVIK2 only"},
      {{"read", "out.bin", "--part", kFlash, "--simulate", "--adapter", "tarvik", "--clock", "20000"},
       "1-12000 kHz"},
      {{"read", "out.bin", "--part", kFlash, "--image", "chip.bin"}, "--image needs --simulate"},
      {{"read", "out.bin", "--part", kFlash, "--simulate", "--clock", "60000"}, "1-50000 kHz"},
      {{"read", "out.bin", "--part", kFlash, "--simulate", "--mode", "octal"}, "single, dual or quad"},
      {{"read", "out.bin", "--part", kFlash, "--simulate", "--voltage", "12"}, "1.8, 2.5, 3.3 or 5.0"},
      {{"read", "out.bin", "--part", kFlash, "--simulate", "--unit", "300"}, "0-255"},
      {{"read", "out.bin", "--part", "24LC256", "--simulate", "--mode", "ultra"}, "Ultra Fast-mode"},
      {{"write", "in.bin", "--part", kFlash, "--simulate", "--range", "0x0-0xFFF"}, "--auto-erase"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The settings option goes right behind the command. The empty command line has no such place,
    // and begin() + 1 would lie past its end; the unknown command is run just as it stands.
    if (!args.empty() && args[0] != "frobnicate") {
      args.insert(args.begin() + 1, {"--settings", m_settings});
    }
    const CliResult r = Run(args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(Contains(r.err, c.message)) << c.message << "\n" << r.err;
  }
  // Several rows name an output file, so an empty folder shows that the arguments are checked
  // before an output file is made.
  EXPECT_TRUE(FolderNames(m_work).empty());
}

// ---- parts and info ----

TEST_F(Cli, PartsListsWhatTheFilterMatches) {
  const CliResult r = Run({"parts", "24lc25"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "24LC256"));
  EXPECT_FALSE(Contains(r.out, kFlash));
  std::size_t lines = 0;
  for (std::size_t start = 0; start < r.out.size();) {
    const std::size_t end = r.out.find('\n', start);
    const std::string line = r.out.substr(start, end - start);
    if (lines > 0) {
      EXPECT_TRUE(Contains(line, "24LC25") && Contains(line, "I2C")) << line;
    }
    ++lines;
    start = end + 1;
  }
  EXPECT_GE(lines, 2u);

  const CliResult maker = Run({"parts", "WINBOND"});
  EXPECT_TRUE(Contains(maker.out, "W25Q32JV-IQ"));
  const CliResult none = Run({"parts", "no-such-part"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(Contains(none.err, "no part or manufacturer matches"));
}

TEST_F(Cli, PartNamesAloneAreNamesThatInfoKnows) {
  const CliResult r = Run({"parts", "--names", "24lc25"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (std::size_t start = 0; start < r.out.size();) {
    const std::size_t end = r.out.find('\n', start);
    // This must be an ASSERT, which ends the test: npos + 1 wraps round to 0, and the loop would
    // start again at the first line without end.
    ASSERT_NE(end, std::string::npos) << "last line unterminated";
    names.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "24LC256"), names.end()) << r.out;
  for (const std::string& name : names) {
    EXPECT_TRUE(Contains(cli::Lowercase(name), "24lc25")) << name;
    // Starts the program once for each listed name. A name that is printed here but not accepted
    // by info would be useless for scripts or for completing a command line.
    EXPECT_EQ(Run({"info", name, "--settings", m_settings}).status, 0) << name;
  }
}

TEST_F(Cli, InfoShowsThePartsSetsAsThePanelDoes) {
  const CliResult flash = Run({"info", kFlash, "--settings", m_settings});
  ASSERT_EQ(flash.status, 0) << flash.err;
  // The texts include their spacing, so a shifted column fails too. The erase table has the
  // columns SER, BER1, BER2 and CER; this part has no BER1, which gives the dash between 20 and D8
  // and between 4 KB and 64 KB. The chip erase has an opcode but no size.
  for (const char* line : {"W25X40  (FLASH)", "524288 x 8 bit", "256 byte",
                           "READ  WRITE  WRDI  WREN  RDSR  WRSR ",
                           "  03        02         04        06       05       01",
                           "INST :      20         -           D8         C7",
                           "SIZE :       4 KB      -          64 KB     -", "CER SER BER2"}) {
    EXPECT_TRUE(Contains(flash.out, line)) << line << "\n" << flash.out;
  }
  // The part name is given in lower case and must still be found. This part also has the quad
  // enable entry and the opcodes for dual and quad transfers.
  const CliResult quad = Run({"info", "w25q32jv-iq", "--settings", m_settings});
  EXPECT_TRUE(Contains(quad.out, "QE :         WRSR 00 02")) << quad.out;
  EXPECT_TRUE(Contains(quad.out, "INST :      3B        00         6B        32")) << quad.out;
  const CliResult i2c = Run({"info", "24LC256", "--settings", m_settings});
  EXPECT_TRUE(Contains(i2c.out, "A0h"));
  EXPECT_TRUE(Contains(i2c.out, "32768 x 8 bit"));
  // An I2C part has a device address in place of opcodes, so no opcode row may appear.
  EXPECT_FALSE(Contains(i2c.out, "INST"));
  EXPECT_EQ(Run({"info", "NOPE", "--settings", m_settings}).status, 2);
}

// ---- The main job ----

TEST_F(Cli, SpiFlashJobWriteReadVerifyEraseRange) {
  const std::string image = RandomBytes(kFlashSize, 1);
  m_folder.Write("work/image.bin", image);
  const CliResult write = Sim("write", "image.bin", kFlash, {"--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_TRUE(Contains(write.err, chipwright::kStatusWriteDone));
  // The chip is compared through the simulator's own image file and not through the program's
  // read, so a mistake shared by write and read cannot hide here.
  EXPECT_EQ(ReadFileText(Work("chip.bin")), image);

  const CliResult read = Sim("read", "out.bin", kFlash);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ReadFileText(Work("out.bin")), image);

  const CliResult same = Sim("verify", "image.bin", kFlash);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(Contains(same.err, chipwright::kVerifyOkMessage));

  std::string changed = image;
  // The complement of a byte differs from it in all 8 bits, so this is a difference whatever the
  // random image holds at 0x100.
  changed[0x100] = static_cast<char>(~changed[0x100]);
  m_folder.Write("work/changed.bin", changed);
  const CliResult differs = Sim("verify", "changed.bin", kFlash);
  // Status 1 means that the comparison ran and found a difference. Failures, bad arguments
  // included, give 2.
  EXPECT_EQ(differs.status, 1);
  // The value reported is the byte read from the chip, which is the one in the original image, and
  // not the byte of the changed file.
  EXPECT_TRUE(Contains(differs.err, chipwright::FormatVerifyError(0x100, static_cast<uint8_t>(image[0x100]))))
      << differs.err;

  // Both ends of a range belong to it: 0x10000-0x1FFFF is 0x10000 bytes, exactly the second 64 KB
  // block.
  const CliResult erase = Sim("erase", "", kFlash, {"--range", "0x10000-0x1FFFF"});
  ASSERT_EQ(erase.status, 0) << erase.err;
  ASSERT_EQ(Sim("read", "after.bin", kFlash).status, 0);
  const std::string after = ReadFileText(Work("after.bin"));
  ASSERT_EQ(after.size(), kFlashSize);
  EXPECT_EQ(after.substr(0x10000, 0x10000), std::string(0x10000, '\xFF'));
  // The data before and after the block must have survived; an erase in too large a unit or at a
  // wrong address would show here.
  EXPECT_EQ(after.substr(0, 0x10000), image.substr(0, 0x10000));
  EXPECT_EQ(after.substr(0x20000), image.substr(0x20000));
}

TEST_F(Cli, WholeChipEraseAndBlockRanges) {
  m_folder.Write("work/image.bin", RandomBytes(kFlashSize, 2));
  ASSERT_EQ(Sim("write", "image.bin", kFlash, {"--auto-erase"}).status, 0);
  // Two blocks of 64 KB; the second reaches past the end, so only its first block counts.
  const CliResult blocks =
      Sim("erase", "", kFlash, {"--unit-type", "BER2", "-r", "0x0-0xFFFF", "-r", "0x70000-0x8FFFF"});
  // A range that is only partly outside is cut to the part, with a remark, and the job still
  // succeeds. Here 0x70000-0x8FFFF leaves 0x70000-0x7FFFF, the last block of the chip.
  ASSERT_EQ(blocks.status, 0) << blocks.err;
  EXPECT_TRUE(Contains(blocks.err, "reaches beyond the end"));
  const std::string chip = ReadFileText(Work("chip.bin"));
  EXPECT_EQ(chip.substr(0, 0x10000), std::string(0x10000, '\xFF'));
  EXPECT_EQ(chip.substr(0x70000), std::string(0x10000, '\xFF'));
  // The six blocks in between must still hold data, which tells the two block erases from an erase
  // of the whole chip.
  EXPECT_NE(chip.substr(0x10000, 0x60000), std::string(0x60000, '\xFF'));

  // Without a range or a unit type the whole chip is erased, the six blocks spared above included.
  ASSERT_EQ(Sim("erase", "", kFlash).status, 0);
  EXPECT_EQ(ReadFileText(Work("chip.bin")), std::string(kFlashSize, '\xFF'));
}

TEST_F(Cli, I2cEepromJob) {
  const std::string image = RandomBytes(32768, 3);
  m_folder.Write("work/image.bin", image);
  // No --auto-erase is needed: an EEPROM byte can be written over whatever it holds.
  ASSERT_EQ(Sim("write", "image.bin", "24LC256").status, 0);
  ASSERT_EQ(Sim("read", "out.bin", "24LC256").status, 0);
  EXPECT_EQ(ReadFileText(Work("out.bin")), image);
  EXPECT_EQ(Sim("verify", "image.bin", "24LC256").status, 0);
  ASSERT_EQ(Sim("erase", "", "24LC256").status, 0);
  // The erase of an EEPROM must leave the same blank state as that of a Flash, 0xFF in each of its
  // 32768 bytes.
  EXPECT_EQ(ReadFileText(Work("chip.bin")), std::string(32768, '\xFF'));
}

TEST_F(Cli, StandardInputAndOutput) {
  const std::string image = RandomBytes(32768, 4);
  // The name "-" stands for standard input here and for standard output in the read below, so the
  // whole image passes through the pipes of RunCli in both directions.
  const CliResult write = Run({"write", "-", "-p", "24LC256", "--simulate", "--image",
                               Work("chip.bin"), "--settings", m_settings},
                              {}, image);
  ASSERT_EQ(write.status, 0) << write.err;
  const CliResult read = Run({"read", "-", "-p", "24LC256", "--simulate", "--image",
                              Work("chip.bin"), "--settings", m_settings, "-q"});
  ASSERT_EQ(read.status, 0) << read.err;
  // The output must equal the image byte for byte: one line of text mixed into standard output
  // would spoil data that is piped on.
  EXPECT_EQ(read.out, image);
  EXPECT_TRUE(read.err.empty()) << read.err;
}

// ---- Images ----

TEST_F(Cli, SmallerImageIsFollowedByBlankBytes) {
  const std::string image = RandomBytes(1000, 5);
  m_folder.Write("work/small.bin", image);
  const CliResult write = Sim("write", "small.bin", kFlash, {"--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  // The numbers follow from the sizes: 524288 - 1000 = 523288 bytes of fill.
  EXPECT_TRUE(Contains(write.err, "is 1000 bytes, the part 524288: the last 523288 bytes are written as 0xFF"))
      << write.err;
  const std::string chip = ReadFileText(Work("chip.bin"));
  EXPECT_EQ(chip.substr(0, 1000), image);
  EXPECT_EQ(chip.substr(1000), std::string(kFlashSize - 1000, '\xFF'));
  // The verify must fill the short file the same way. Otherwise a write of a small image could not
  // be verified with the same file.
  const CliResult verify = Sim("verify", "small.bin", kFlash);
  EXPECT_EQ(verify.status, 0);
  EXPECT_TRUE(Contains(verify.err, "compared with 0xFF"));
}

TEST_F(Cli, UnusableImagesAreRefusedBeforeTheChipIsTouched) {
  // One byte more than the part holds, the smallest size that must be refused.
  m_folder.Write("work/large.bin", RandomBytes(kFlashSize + 1, 6));
  mkdir(Work("folder.bin").c_str(), 0700);
  struct Case {
    std::string command, file, message;
  };
  // Covers images that are too large, missing or a folder, and output paths that cannot be
  // written. Each must be refused with a message that fits its cause, so the message is compared
  // as well as the status.
  std::vector<Case> cases = {
      {"write", "large.bin", "is 524289 bytes, larger than the part's 524288 bytes"},
      {"verify", "large.bin", "larger than the part"},
      {"write", "missing.bin", "cannot open image 'missing.bin': No such file or directory"},
      {"verify", "missing.bin", "cannot open image 'missing.bin'"},
      {"write", "folder.bin", "image 'folder.bin' is a folder"},
      {"read", "folder.bin", "it is a folder"},
      {"read", "no/such/folder/out.bin", "does not exist"},
  };
  if (geteuid() != 0) {
    // Root reads every file whatever its mode.
    m_folder.Write("work/locked.bin", "x");
    // With mode 0 the file exists but its owner may not open it, which has to be told apart from a
    // missing file.
    chmod(Work("locked.bin").c_str(), 0);
    cases.push_back({"write", "locked.bin", "Permission denied"});
  }
  for (const Case& c : cases) {
    const CliResult r = Sim(c.command, c.file, kFlash);
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_TRUE(Contains(r.err, c.message)) << c.message << "\n" << r.err;
  }
  // The simulated chip was never attached, so its image was never made.
  EXPECT_FALSE(FileExists(Work("chip.bin")));
  // The refused commands must not have left an output file either.
  EXPECT_FALSE(FileExists(Work("out.bin")));
}

TEST_F(Cli, SimulatedImageOfAnotherSizeIsRefused) {
  // An image of 1000 bytes under the name that Sim uses stands for a file that belongs to
  // something else. It must be refused, not stretched or cut to the size of the chip.
  m_folder.Write("work/chip.bin", std::string(1000, '\0'));
  const CliResult r = Sim("read", "out.bin", kFlash);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "holds 1000 bytes, the simulated chip 524288")) << r.err;
  // The output file must not appear when the simulated chip cannot be set up.
  EXPECT_FALSE(FileExists(Work("out.bin")));
  const CliResult blank = Run({"read", "out.bin", "-p", kFlash, "--simulate", "--image",
                               "with space.bin", "--settings", m_settings});
  EXPECT_EQ(blank.status, 2);
  EXPECT_TRUE(Contains(blank.err, "cannot hold blanks")) << blank.err;
}

// A read that fails part-way leaves an existing file as it was, and makes no new one.
TEST_F(Cli, FailedReadLeavesTheOutputFileAsItWas) {
  const std::string before = "the previous contents";
  m_folder.Write("work/keep.bin", before);
  // The fault takes the adapter away after 200 commands, when the read has already begun. It is
  // set through the environment, so the test calls Run: Sim would add --simulate and its own chip
  // image.
  const std::map<std::string, std::string> unplugging = {
      {"KORTARVIK2_SIMULATE", "CWSIM-0001 chip=W25X40 timing=instant fault=unplug-after-commands:200"}};
  // The first name exists already and must keep its contents; the second does not exist and must
  // not be created.
  for (const char* file : {"keep.bin", "new.bin"}) {
    const CliResult r = Run({"read", file, "-p", kFlash, "-a", "tarvik2", "--settings", m_settings}, unplugging);
    EXPECT_EQ(r.status, 2) << r.err;
    // Which code the lost adapter gives depends on the moment it goes; the box shows it.
    EXPECT_TRUE(Contains(r.err, "KOR-TARVIK エラー: -")) << r.err;
    EXPECT_TRUE(Contains(r.err, chipwright::kStatusReadFailed));
  }
  EXPECT_EQ(ReadFileText(Work("keep.bin")), before);
  // The complete list also rules out a temporary file left beside the output.
  EXPECT_EQ(FolderNames(m_work), std::vector<std::string>{"keep.bin"});
}

TEST_F(Cli, AdapterFailureShowsTheResultCodeBox) {
  // An adapter with an empty socket: the chip never answers.
  const CliResult r = Run({"verify", "-", "-p", "24LC256", "-a", "tarvik2", "--settings", m_settings},
                          {{"KORTARVIK2_SIMULATE", "CWSIM-0001 chip=none timing=instant"}},
                          std::string(100, '\xFF'));
  // Status 2 and not 1: with no answer from a chip nothing was compared, so this must not look
  // like a difference.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "KOR-TARVIK エラー: -")) << r.err;
  EXPECT_TRUE(Contains(r.err, chipwright::kStatusVerifyFailed));
}

// ---- Sector ranges ----

TEST_F(Cli, BadSectorRangesAreRefused) {
  struct Case {
    std::string part;
    std::vector<std::string> extra;
    std::string message;
  };
  // For the unaligned row, 0x800 rounds down to 0x0 and 0x17FF rounds up to the end of its 4 KB
  // sector, 0x1FFF; the message offers this widened range. 0x1FFFFFFFF needs 33 bits and has to be
  // refused, not cut to 32. The last two rows are parts that have no sector erase command for a
  // range.
  const Case cases[] = {
      {kFlash, {"--range", "0x1000"}, "malformed range '0x1000'"},
      {kFlash, {"--range", "zz-0x1FFF"}, "malformed range 'zz-0x1FFF'"},
      {kFlash, {"--range", "0x2000-0x1FFF"}, "its end lies before its start"},
      {kFlash, {"--range", "0x0-0x1FFFFFFFF"}, "malformed range"},
      {kFlash, {"--range", "0x800-0x17FF"}, "does not lie on SER boundaries of 4 KB; the units it touches are 0x0-0x1FFF"},
      {kFlash, {"--unit-type", "BER1"}, "has no BER1; it offers SER, BER2"},
      {kFlash, {"--unit-type", "CER"}, "--unit-type must be SER, BER1 or BER2"},
      {"24LC256", {"--range", "0x0-0xFFF"}, "I2C parts are erased whole"},
      {"25LC512", {"--range", "0x0-0xFFF"}, "is erased by writing 0xFF"},
  };
  for (const Case& c : cases) {
    const CliResult r = Sim("erase", "", c.part, c.extra);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(Contains(r.err, c.message)) << c.message << "\n" << r.err;
  }
  // Each refusal must come before the chip is attached, since attaching it would have made the
  // image file.
  EXPECT_FALSE(FileExists(Work("chip.bin")));
}

TEST_F(Cli, RangeWhollyBeyondThePartFailsWithItsResultCode) {
  // 0x80000 is the first address after the part, so nothing is left once the range is cut. This
  // must fail, unlike a range that still covers some of the chip.
  const CliResult r = Sim("erase", "", kFlash, {"--range", "0x80000-0x8FFFF"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, chipwright::FormatResultCodeBox(chipwright::RC_SECTOR_RANGE_INVALID)))
      << r.err;
}

// ---- Custom parts of the settings file ----

TEST_F(Cli, CustomPartsOfTheSettingsFile) {
  // One file defines a part in each of the two sections, both as Device001, so the sections must
  // be looked up separately. InstErase lists four erase opcodes and then the sizes 4, 32 and 64 of
  // the first three units in KB.
  const std::string settings = m_folder.Write(
      "custom.ini",
      "[SPICustomDevice]\n"
      "Device001_Name=MYFLASH\nDevice001_MemorySize=65536\nDevice001_PageSize=256\n"
      "Device001_AddressType=3\nDevice001_Inst=03h,02h,04h,06h,05h,01h\nDevice001_Type=1\n"
      "Device001_InstErase=20h,52h,D8h,C7h,4,32,64\n"
      "[I2CCustomDevice]\n"
      "Device001_Name=MYEEPROM\nDevice001_MemorySize=4096\nDevice001_PageSize=32\n"
      "Device001_AddressType=2\nDevice001_DeviceAddress=A0h\n");
  const std::string image = RandomBytes(65536, 7);
  m_folder.Write("work/image.bin", image);
  // Each job uses the name image.bin but takes its chip file as a parameter. The two parts differ
  // in size, 65536 and 4096 bytes, and a chip file of another size would be refused.
  auto custom = [&](const std::string& command, const std::string& kind, const std::string& name,
                    const std::string& chip, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {command, "image.bin", kind, name, "--settings", settings,
                                     "--simulate", "--image", Work(chip)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };
  const CliResult write = custom("write", "--custom-spi", "MYFLASH", "spi.bin", {"--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(ReadFileText(Work("spi.bin")), image);
  EXPECT_EQ(custom("verify", "--custom-spi", "MYFLASH", "spi.bin").status, 0);

  // Replaces the image by its first 4096 bytes, the whole size of the I2C part, so the same jobs
  // can be run on it.
  m_folder.Write("work/image.bin", image.substr(0, 4096));
  ASSERT_EQ(custom("write", "--custom-i2c", "MYEEPROM", "i2c.bin").status, 0);
  EXPECT_EQ(ReadFileText(Work("i2c.bin")), image.substr(0, 4096));
  EXPECT_EQ(custom("verify", "--custom-i2c", "MYEEPROM", "i2c.bin").status, 0);

  // The name must be looked up among the custom parts, and the message says which kind was
  // searched.
  const CliResult unknown = custom("verify", "--custom-spi", "NOPE", "spi.bin");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(Contains(unknown.err, "no custom SPI part 'NOPE'"));
}

// The custom parts as the window's dialogs keep them are the command line's parts.
TEST_F(Cli, CustomPartsKeptByTheDialogsAreTheCommandLinesParts) {
  // The path only; the file is not written by the test. What it holds later comes from the two
  // Save calls, which is the point of the test.
  const std::string settings = m_folder.File("dialogs.ini");
  chipwright::test_support::RecordingUserInterface ui;
  chipwright::SpiCustomModel spi(settings, ui);
  chipwright::SpiCustomForm flash = spi.Open();
  flash.name = "DialogFlash";
  flash.capacityIndex = chipwright::MemorySizeIndexOf(128 * 1024);
  // Called right after the capacity is chosen and before the page size and address type are set,
  // so the values below stand whatever this call does to the form.
  chipwright::SpiCustomModel::CapacityChanged(&flash);
  flash.pageSizeIndex = 7;  // 256 bytes
  flash.addressTypeIndex = 2;
  flash.instructions = {"03h", "02h", "04h", "06h", "05h", "01h"};
  flash.flash = true;
  flash.eraseOpcodes = {"20h", "52h", "D8h", "C7h"};
  // The form must be accepted, as the rest of the test works with the saved part.
  ASSERT_TRUE(spi.Save(&flash));
  chipwright::I2cCustomModel i2c(settings, ui);
  chipwright::I2cCustomForm eeprom = i2c.Open();
  eeprom.name = "DialogEeprom";
  eeprom.capacityIndex = chipwright::MemorySizeIndexOf(8192);
  chipwright::I2cCustomModel::CapacityChanged(&eeprom);
  // The index counts differently here than in the SPI form, where 7 stands for 256 bytes, so the
  // two must not be exchanged.
  eeprom.pageSizeIndex = 4;  // 32 bytes
  eeprom.addressTypeIndex = 1;
  ASSERT_TRUE(i2c.Save(&eeprom));

  const std::string image = RandomBytes(128 * 1024, 9);
  // The part is named on the command line just as it was typed into the form. The chip file is a
  // parameter because the two parts have different sizes.
  auto job = [&](const std::string& command, const std::string& kind, const std::string& name,
                 const std::string& file, const std::string& chip) {
    return Run({command, file, kind, name, "--settings", settings, "--simulate", "--image",
                Work(chip)});
  };
  m_folder.Write("work/flash.bin", image);
  const CliResult written = job("write", "--custom-spi", "DialogFlash", "flash.bin", "spi.bin");
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(ReadFileText(Work("spi.bin")), image);
  EXPECT_EQ(job("verify", "--custom-spi", "DialogFlash", "flash.bin", "spi.bin").status, 0);
  // The first 8192 bytes of the same random data fill the EEPROM exactly, so no fill bytes take
  // part in the comparison.
  m_folder.Write("work/eeprom.bin", image.substr(0, 8192));
  ASSERT_EQ(job("write", "--custom-i2c", "DialogEeprom", "eeprom.bin", "i2c.bin").status, 0);
  EXPECT_EQ(ReadFileText(Work("i2c.bin")), image.substr(0, 8192));
  // The part is read back into a new file as well, so write, verify and read have all used the
  // saved I2C entry.
  const CliResult read = job("read", "--custom-i2c", "DialogEeprom", "back.bin", "i2c.bin");
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ReadFileText(Work("back.bin")), image.substr(0, 8192));
}

// Flash above 16 MiB from the command line: a database part with 4-byte opcodes and custom
// parts of the two 4-byte-mode address types, each on a simulated chip that reaches its upper
// addresses only the way its type says. Whole 32 MiB images in and out, a range erase of the
// top block.
TEST_F(Cli, FlashAboveSixteenMebibytes) {
  // All three parts have 33554432 bytes, which is 32 MiB, and 256-byte pages. The first lists
  // opcodes of its own for 4-byte addresses, such as 13h to read and DCh to erase 64 KB; the other
  // two keep the usual opcodes and differ in the address type alone.
  const std::string settings = m_folder.Write(
      "large.ini",
      "[SPICustomDevice]\n"
      "Device001_Name=OPCODES32M\nDevice001_MemorySize=33554432\nDevice001_PageSize=256\n"
      "Device001_AddressType=5\nDevice001_Inst=13h,12h,04h,06h,05h,01h\nDevice001_Type=1\n"
      "Device001_InstErase=21h,5Ch,DCh,C7h,4,32,64\n"
      "Device002_Name=MODE32M\nDevice002_MemorySize=33554432\nDevice002_PageSize=256\n"
      "Device002_AddressType=6\nDevice002_Inst=03h,02h,04h,06h,05h,01h\nDevice002_Type=1\n"
      "Device002_InstErase=20h,52h,D8h,C7h,4,32,64\n"
      "Device003_Name=MODEEAR32M\nDevice003_MemorySize=33554432\nDevice003_PageSize=256\n"
      "Device003_AddressType=7\nDevice003_Inst=03h,02h,04h,06h,05h,01h\nDevice003_Type=1\n"
      "Device003_InstErase=20h,52h,D8h,C7h,4,32,64\n");
  // 32u << 20 is 33554432, the MemorySize in the settings above. The upper half begins at
  // 0x1000000, the first address that does not fit into 3 bytes.
  const std::size_t size = 32u << 20;
  const std::string image = RandomBytes(size, 31);
  m_folder.Write("work/image.bin", image);
  struct Case {
    const char* kind;
    const char* name;
  } cases[] = {{"--part", "W25Q256JV-IQ"},
               {"--custom-spi", "OPCODES32M"},
               {"--custom-spi", "MODE32M"},
               {"--custom-spi", "MODEEAR32M"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each part gets a chip file of its own, so each write meets a new chip. A new simulated chip
    // is blank, which is why no --auto-erase is given.
    const std::string chip = Work(std::string(c.name) + ".chip");
    auto job = [&](const std::string& command, const std::string& file,
                   std::vector<std::string> extra = {}) {
      std::vector<std::string> args = {command};
      if (!file.empty()) args.push_back(file);
      for (const std::string& a : {std::string(c.kind), std::string(c.name),
                                   std::string("--settings"), settings,
                                   std::string("--simulate"), std::string("--image"), chip}) {
        args.push_back(a);
      }
      args.insert(args.end(), extra.begin(), extra.end());
      return Run(args);
    };
    const CliResult write = job("write", "image.bin");
    ASSERT_EQ(write.status, 0) << write.err;
    // The comparison is put into ASSERT_TRUE because a failed ASSERT_EQ would print two texts of
    // 32 MiB.
    ASSERT_TRUE(ReadFileText(chip) == image);
    const CliResult verify = job("verify", "image.bin");
    EXPECT_EQ(verify.status, 0) << verify.err;

    // The last 64 KB block of the chip. Cut to 3 bytes, 0x1FF0000 would become 0xFF0000, so an
    // erase that lost the top address byte would hit a block in the lower half.
    const CliResult erase = job("erase", "", {"--unit-type", "BER2", "--range", "0x1FF0000-0x1FFFFFF"});
    ASSERT_EQ(erase.status, 0) << erase.err;
    const CliResult read = job("read", "out.bin");
    ASSERT_EQ(read.status, 0) << read.err;
    const std::string out = ReadFileText(Work("out.bin"));
    ASSERT_EQ(out.size(), size);
    // Everything below the block must be unchanged, which would catch an erase that landed in the
    // lower half.
    EXPECT_TRUE(out.compare(0, 0x1FF0000, image, 0, 0x1FF0000) == 0);
    EXPECT_EQ(out.substr(0x1FF0000), std::string(0x10000, '\xFF'));
  }
}

// Without a device database beside the program a custom part still works; a database part
// is refused with the reason.
TEST_F(Cli, CustomPartsNeedNoDeviceDatabase) {
  const std::string program = m_folder.File("bare");
  mkdir(program.c_str(), 0700);
  const std::string bin = CliPath().substr(0, CliPath().rfind('/'));
  // The copy finds its libraries beside itself only (its search path is relative to it).
  for (const char* name : {"chipwright-cli", "libKORTARVIK2.so", "libtarvikapi.so"}) {
    std::filesystem::copy_file(bin + "/" + name, program + "/" + name);
    std::filesystem::permissions(program + "/" + name, std::filesystem::perms::owner_all);
  }
  const std::string settings = m_folder.Write(
      "custom.ini",
      "[I2CCustomDevice]\n"
      "Device001_Name=MYEEPROM\nDevice001_MemorySize=4096\nDevice001_PageSize=32\n"
      "Device001_AddressType=2\nDevice001_DeviceAddress=A0h\n");
  const std::string image = RandomBytes(4096, 8);
  m_folder.Write("work/image.bin", image);
  auto run = [&](const std::string& command, std::vector<std::string> part) {
    CliCall call;
    call.program = program + "/chipwright-cli";
    call.args = {command, "image.bin", "--settings", settings, "--simulate", "--image", Work("chip.bin")};
    call.args.insert(call.args.end(), part.begin(), part.end());
    call.env = {{"XDG_RUNTIME_DIR", m_runtime}};
    call.unset = {"KORTARVIK2_SIMULATE", "KORTARVIK2_CAPTURE", "TARVIKAPI_SIMULATE",
                  "TARVIKAPI_CAPTURE"};
    call.workFolder = m_work;
    return RunCli(call);
  };
  const CliResult write = run("write", {"--custom-i2c", "MYEEPROM"});
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(ReadFileText(Work("chip.bin")), image);
  const CliResult verify = run("verify", {"--custom-i2c", "MYEEPROM"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  const CliResult database = run("verify", {"--part", "24LC256"});
  EXPECT_EQ(database.status, 2);
  EXPECT_TRUE(Contains(database.err, "cannot read the device database")) << database.err;
}

// ---- Output ----

TEST_F(Cli, ProgressIsAFewPlainLinesOffATerminalAndNothingWhenQuiet) {
  m_folder.Write("work/image.bin", RandomBytes(kFlashSize, 8));
  // The write alone: the verify that follows by default has lines of its own.
  const CliResult loud = Sim("write", "image.bin", kFlash, {"--no-verify"});
  ASSERT_EQ(loud.status, 0) << loud.err;
  int lines = 0;
  for (char c : loud.err) lines += c == '\n';
  EXPECT_LE(lines, 8) << loud.err;
  EXPECT_TRUE(Contains(loud.err, std::string(chipwright::kStatusWriting) + " 100%")) << loud.err;
  EXPECT_FALSE(Contains(loud.err, "\r"));

  const CliResult quiet = Sim("write", "image.bin", kFlash, {"--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
  EXPECT_TRUE(quiet.out.empty());
}

TEST_F(Cli, CaptureRecordsTheTransfers) {
  const CliResult r = Run({"read", "out.bin", "-p", "24LC256", "--simulate", "--settings", m_settings,
                           "--capture", Work("usb.pcap")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string capture = ReadFileText(Work("usb.pcap"));
  // A pcap file starts with a header of 24 bytes. The size is checked first so that the first 4
  // bytes are there to look at; more than 24 bytes, asked for below, means that something was
  // recorded after the header.
  ASSERT_GE(capture.size(), 24u);
  // A pcap file magic (microsecond or nanosecond stamps), in either byte order.
  const std::string magic = capture.substr(0, 4);
  // None of the four texts contains a zero byte, so comparing with the plain literal covers all 4
  // bytes.
  EXPECT_TRUE(magic == "\xD4\xC3\xB2\xA1" || magic == "\xA1\xB2\xC3\xD4" ||
              magic == "\x4D\x3C\xB2\xA1" || magic == "\xA1\xB2\x3C\x4D");
  EXPECT_GT(capture.size(), 24u);
}


// ---- Output files that are not plain files, file-size limits ----

// A named pipe (like a device or a terminal) is written into, never replaced by a file.
TEST_F(Cli, ReadIntoANamedPipeWritesIntoIt) {
  const std::string pipePath = Work("pipe");
  ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
  // Held open for reading and writing, so that the program's open does not wait for a
  // reader and its 32 KiB fit into the pipe's buffer.
  const int pipeFd = ::open(pipePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipeFd, 0);
  // 0x8000 bytes are 32768, exactly the size of the 24LC256, so the read sends the image without
  // any fill.
  const std::string image = RandomBytes(0x8000, 17);
  m_folder.Write("work/image.bin", image);
  ASSERT_EQ(Sim("write", "image.bin", "24LC256").status, 0);
  const CliResult r = Sim("read", "pipe", "24LC256");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string received;
  char buffer[4096];
  // The descriptor is also open for writing, so the pipe does not report an end of file. Because
  // it does not block, the read returns an error once the pipe is empty, and that ends the loop.
  for (ssize_t got; (got = ::read(pipeFd, buffer, sizeof buffer)) > 0;) received.append(buffer, got);
  ::close(pipeFd);
  EXPECT_EQ(received.size(), image.size());
  EXPECT_TRUE(received == image);
  struct stat info {};
  // lstat looks at the name itself, so a plain file or a link put in place of the pipe would be
  // noticed.
  ASSERT_EQ(::lstat(pipePath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // No temporary file may remain beside the pipe either.
  EXPECT_EQ(FolderNames(m_work), (std::vector<std::string>{"chip.bin", "image.bin", "pipe"}));
}

// A file-size limit smaller than the image: a clear failure, no file and no temporary left.
TEST_F(Cli, FileSizeLimitFailsLikeAFullDisk) {
  // The call is filled in by hand since Run has no parameter for the file-size limit. The
  // simulator is set through the environment without an image, so the output file is the large
  // file of this run.
  CliCall call;
  call.args = {"read", "dump.bin", "-p", "24LC256", "-a", "tarvik2", "--settings", m_settings};
  call.env = {{"KORTARVIK2_SIMULATE", "CWSIM-0001 chip=24LC256 timing=instant"},
              {"XDG_RUNTIME_DIR", m_runtime}};
  call.unset = {"KORTARVIK2_CAPTURE"};
  call.workFolder = m_work;
  // Half of the 32768 bytes that the read has to save, so the limit is hit while the file is being
  // written.
  call.fileSizeLimit = 16384;
  const CliResult r = RunCli(call);
  // Writing past the limit raises SIGXFSZ, which ends a process by default. The program has to
  // survive it and report the failed write as an error.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Contains(r.err, "dump.bin")) << r.err;
  // The message has to name the cause the system gives, not only the file.
  EXPECT_TRUE(Contains(r.err, std::strerror(EFBIG))) << r.err;
  EXPECT_TRUE(FolderNames(m_work).empty());
}

// A simulator configured through the environment whose image cannot be saved: the job fails.
TEST_F(Cli, UnsavableImageOfAnEnvironmentSimulatorFailsTheJob) {
  m_folder.Write("work/image.bin", RandomBytes(0x8000, 9));
  CliCall call;
  call.args = {"write", "image.bin", "-p", "24LC256", "-a", "tarvik2", "--settings", m_settings};
  call.env = {{"KORTARVIK2_SIMULATE", "CWSIM-0001 chip=24LC256 timing=instant image=" + Work("chip.bin")},
              {"XDG_RUNTIME_DIR", m_runtime}};
  call.unset = {"KORTARVIK2_CAPTURE"};
  call.workFolder = m_work;
  call.fileSizeLimit = 16384;  // less than the chip's 32 KiB
  const CliResult r = RunCli(call);
  // The transfer to the simulated chip may have gone well, but its contents live in the image
  // file. Success must not be reported when they could not be kept.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Contains(r.err, "could not be saved")) << r.err;
  // Not even a partly written chip.bin may remain, since a later run could take it for a chip.
  EXPECT_EQ(FolderNames(m_work), std::vector<std::string>{"image.bin"});
}

// ---- Jobs on one simulated chip image, broken-off jobs ----

// A write and a range erase on one image, the second started while the first runs: each
// job that reports success has its effect in the image, in whichever order they ran (one
// refused, for the adapter in use, is sound too).
TEST_F(Cli, TwoJobsOnOneSimulatedImageKeepBothEffects) {
  const std::string image = RandomBytes(kFlashSize, 21);
  m_folder.Write("work/image.bin", image);
  // The state after the write and then the erase: the image with its second 64 KB block blank. In
  // the other order the write fills that block again and the result is the image itself.
  std::string erasedAfter = image;
  std::fill(erasedAfter.begin() + 0x10000, erasedAfter.begin() + 0x20000, '\xFF');
  // The chip starts as all zeros, which is neither blank nor the image. If only the erase
  // succeeds, the zeros must remain outside the erased block.
  std::string erasedOnly(kFlashSize, '\0');
  std::fill(erasedOnly.begin() + 0x10000, erasedOnly.begin() + 0x20000, '\xFF');
  // CHIPWRIGHT_RACE_ROUNDS runs the race longer than the suite does (150 rounds take about
  // a minute and a half).
  const char* roundsText = std::getenv("CHIPWRIGHT_RACE_ROUNDS");
  // A value that is missing, not a number or not positive gives 30 rounds; atoi returns 0 for text
  // without a number.
  const int rounds = roundsText && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 30;
  int bothDone = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    // Each round starts again from the zeroed chip, so the effects of the round before cannot pass
    // for those of this one.
    m_folder.Write("work/chip.bin", std::string(kFlashSize, '\0'));
    CliResult write;
    std::thread writer([&] { write = Sim("write", "image.bin", kFlash, {"--auto-erase", "-q"}); });
    // Moves the start of the erase over the run of the write: 0 ms in round 0, 5 ms in round 1, up
    // to 145 ms in round 29, then again from 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round % 30)));
    const CliResult erase = Sim("erase", "", kFlash, {"--range", "0x10000-0x1FFFF", "-q"});
    // The result of the write is filled in by the other thread, so neither it nor the chip file
    // may be looked at before the join.
    writer.join();
    const std::string chip = ReadFileText(Work("chip.bin"));
    ASSERT_TRUE(write.status == 0 || erase.status == 0) << write.err << erase.err;
    if (write.status == 0 && erase.status == 0) {
      ++bothDone;
      // Both reported success, so both effects must be there. A chip that still holds zeros, or
      // was saved by one job over the result of the other, matches neither state.
      EXPECT_TRUE(chip == image || chip == erasedAfter) << "a job's effect was lost";
    } else if (write.status == 0) {
      EXPECT_TRUE(chip == image) << erase.err;
    } else {
      EXPECT_TRUE(chip == erasedOnly) << write.err;
    }
  }
  // The second job waits for the first instead of being refused.
  EXPECT_EQ(bothDone, rounds);
}

// Ctrl-C in mid-write: the adapter's program is stopped, the user is told which part of the
// chip may now be partly erased and written, and the exit status is 130; the chip holds
// part of the image only.
TEST_F(Cli, InterruptedWriteStopsTheAdapterAndSaysWhatMayHaveChanged) {
  const std::string image = RandomBytes(kFlashSize, 22);
  m_folder.Write("work/image.bin", image);
  m_folder.Write("work/chip.bin", std::string(kFlashSize, '\0'));
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const CliResult r = RunCli(InterruptedCall({"write", "image.bin", "--auto-erase", "--part", kFlash, "--simulate",
                                                "--image", Work("chip.bin"), "--settings", m_settings,
                                                "--sim-timing", "realistic:0.3"},
                                               signal));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_TRUE(Contains(r.err, "interrupted: the chip may now be partly erased (0x0-0x7FFFF) "
                                "and written (0x0-0x7FFFF)"))
        << r.err;
    EXPECT_FALSE(Contains(r.err, "KOR-TARVIK エラー")) << r.err;
    const std::string chip = ReadFileText(Work("chip.bin"));
    EXPECT_EQ(chip.size(), kFlashSize);
    // Stopped a quarter of the way: the first pages are written, the last are not.
    EXPECT_FALSE(chip == image);
    EXPECT_EQ(chip.substr(0, 0x1000), image.substr(0, 0x1000));
  }
  EXPECT_EQ(FolderNames(m_work), (std::vector<std::string>{"chip.bin", "image.bin"}));
}

// Ctrl-C in mid-read: no file and no temporary file is left, the chip is unchanged.
TEST_F(Cli, InterruptedReadLeavesNoFile) {
  const std::string image = RandomBytes(kFlashSize, 23);
  m_folder.Write("work/chip.bin", image);
  const CliResult r = RunCli(InterruptedCall({"read", "dump.bin", "--part", kFlash, "--simulate", "--image",
                                              Work("chip.bin"), "--settings", m_settings, "--sim-timing",
                                              "realistic:0.3"}));
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_TRUE(Contains(r.err, "interrupted: the chip is unchanged; no file was written")) << r.err;
  EXPECT_EQ(FolderNames(m_work), std::vector<std::string>{"chip.bin"});
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image);
}

// A read into a named pipe that nobody reads: the job has its data and waits for a reader;
// Ctrl-C or SIGTERM then ends it with 130 or 143 and says so, and the pipe stays a pipe.
TEST_F(Cli, ReadIntoAPipeWithoutReaderEndsOnTheSignal) {
  const std::string pipePath = Work("pipe");
  ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
  m_folder.Write("work/chip.bin", RandomBytes(kFlashSize, 29));
  for (const int signal : {SIGINT, SIGTERM}) {
    CliCall call = InterruptedCall({"read", "pipe", "--part", kFlash, "--simulate", "--image", Work("chip.bin"),
                                    "--settings", m_settings},
                                   signal);
    call.signalAfterError = chipwright::kStatusReadDone;
    // Long enough after the read's end that the program waits for a reader of the pipe.
    call.signalDelay = std::chrono::milliseconds(1000);
    call.timeoutSeconds = 20;
    const CliResult r = RunCli(call);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_TRUE(Contains(r.err, "interrupted: the chip is unchanged; cannot write 'pipe'")) << r.err;
    struct stat info {};
    ASSERT_EQ(::lstat(pipePath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
  }
}

// ---- Image formats, ranges, blank check, checksums, difference summary ----

// Runs objcopy (binutils) in the work folder: an encoder and decoder of HEX and S-records
// that is not ours.
CliResult Objcopy(const std::string& folder, std::vector<std::string> args) {
  CliCall call;
  // An absolute path, because execve does not search PATH. The tests that call this need binutils
  // at this place.
  call.program = "/usr/bin/objcopy";
  call.args = std::move(args);
  call.workFolder = folder;
  return RunCli(call);
}

TEST_F(Cli, HexAndSRecordFilesInAndOutAgreeWithObjcopy) {
  const std::string image = RandomBytes(kFlashSize, 21);
  m_folder.Write("work/image.bin", image);
  // Both text files are made from the same binary by objcopy, so the program has to read files
  // that it did not write itself.
  ASSERT_EQ(Objcopy(m_work, {"-I", "binary", "-O", "ihex", "image.bin", "image.hex"}).status, 0);
  ASSERT_EQ(Objcopy(m_work, {"-I", "binary", "-O", "srec", "image.bin", "image.mot"}).status, 0);

  const CliResult write = Sim("write", "image.hex", kFlash, {"--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image);
  // The chip was written from the HEX file and is compared with the S-record file, which checks
  // the two decoders against each other.
  EXPECT_EQ(Sim("verify", "image.mot", kFlash).status, 0);

  // One name for each extension that chooses a text format. Each file is turned back into binary
  // by objcopy, so a mistake shared by the program's own writer and reader would be found.
  for (const std::string name : {"out.hex", "out.ihex", "out.srec", "out.s19", "out.s28", "out.s37"}) {
    const CliResult read = Sim("read", name, kFlash);
    ASSERT_EQ(read.status, 0) << name << read.err;
    // Matches out.hex and out.ihex; the other four names are S-records.
    const bool hex = name.find("hex") != std::string::npos;
    ASSERT_EQ(Objcopy(m_work, {"-I", hex ? "ihex" : "srec", "-O", "binary", name, "back.bin"}).status, 0) << name;
    EXPECT_TRUE(ReadFileText(Work("back.bin")) == image) << name;
  }
  // The record types the extension asks for: S3 in .s37; .s19 (S1, 2 address bytes) cannot
  // reach beyond 64 KiB, so its records widen to S2 rather than lose address bits.
  EXPECT_NE(ReadFileText(Work("out.s37")).find("\nS3"), std::string::npos);
  EXPECT_NE(ReadFileText(Work("out.s19")).find("\nS2"), std::string::npos);
  // 0x100 bytes from address 0 need no more than 2 address bytes, so here the .s19 file must keep
  // its S1 records.
  ASSERT_EQ(Sim("read", "small.s19", kFlash, {"--length", "0x100"}).status, 0);
  EXPECT_TRUE(Contains(ReadFileText(Work("small.s19")), "\nS1"));
  EXPECT_FALSE(Contains(ReadFileText(Work("small.s19")), "\nS2"));

  // --format wins over the extension.
  const CliResult forced = Sim("read", "dump.txt", kFlash, {"--format", "ihex"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // Both files are reads of the same unchanged chip, so a forced format must give exactly what the
  // extension gives.
  EXPECT_EQ(ReadFileText(Work("dump.txt")), ReadFileText(Work("out.hex")));
  EXPECT_EQ(Sim("read", "x.bin", kFlash, {"--format", "elf"}).status, 2);
}

TEST_F(Cli, BadRecordsAreRefusedWithTheirLineAndTheChipUntouched) {
  m_folder.Write("work/blank.bin", "");
  // An empty image is filled with 0xFF to the size of the part, which leaves a blank chip and an
  // image file to compare with later.
  ASSERT_EQ(Sim("write", "blank.bin", kFlash, {"--auto-erase"}).status, 0);
  const std::string before = ReadFileText(Work("chip.bin"));
  struct Case {
    std::string file, text, message;
  };
  // The bytes of a HEX record add up to 0 modulo 256. In the first text 04 + 04 + 05 + 06 + 07 +
  // 08 is 22h, so the checksum would be DEh, and DDh is wrong. In the second, the type 04 record
  // sets the upper address half to 0008h, which puts the next byte at 0x80000. The last text is
  // one line of 100001 characters.
  const std::vector<Case> cases = {
      // Checksum of the second record off by one.
      {"sum.hex", ":0400000001020304F2\n:0400040005060708DD\n:00000001FF\n", "line 2"},
      // 0x80000 lies beyond the 512 KiB part.
      {"beyond.hex", ":020000040008F2\n:0100000011EE\n:00000001FF\n", "line 2"},
      // The same address twice.
      {"twice.hex", ":0100100011DE\n:0100100022CD\n:00000001FF\n", "line 2"},
      {"junk.srec", "S1050000AABB95\nhello\nS9030000FC\n", "line 2"},
      {"long.hex", ":" + std::string(100000, '0') + "\n", "line 1"},
  };
  for (const Case& c : cases) {
    m_folder.Write("work/" + c.file, c.text);
    const CliResult r = Sim("write", c.file, kFlash);
    EXPECT_EQ(r.status, 2) << c.file;
    // Both the line number and the file name are needed to find the bad record, so both have to be
    // in the message.
    EXPECT_TRUE(Contains(r.err, c.message) && Contains(r.err, c.file)) << c.file << "\n" << r.err;
  }
  // Some of the texts start with a good record. The whole file must be checked first, or the data
  // of that record would already be on the chip.
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == before);

  // Gaps between records stay 0xFF: two bytes at 0x10 and 0x20.
  m_folder.Write("work/gaps.hex", ":0100100011DE\n:0100200022BD\n:00000001FF\n");
  const CliResult gaps = Sim("write", "gaps.hex", kFlash);
  ASSERT_EQ(gaps.status, 0) << gaps.err;
  // The chip is still blank, so the expected contents are 0xFF with two bytes set: 11h at 0x10 and
  // 22h at 0x20.
  std::string expected(kFlashSize, '\xFF');
  expected[0x10] = 0x11;
  expected[0x20] = 0x22;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == expected);
}

TEST_F(Cli, OffsetAndLengthReadWriteAndVerifyOnlyThatRange) {
  const std::string image = RandomBytes(kFlashSize, 22);
  m_folder.Write("work/image.bin", image);
  ASSERT_EQ(Sim("write", "image.bin", kFlash, {"--auto-erase"}).status, 0);

  // Read a range that starts and ends inside pages.
  const CliResult read = Sim("read", "part.bin", kFlash, {"--offset", "0x1234", "--length", "5000"});
  // 0x1234 lies 0x34 bytes into its page, and 0x1234 + 5000 is 0x25BC, so the last byte read,
  // 0x25BB, lies in the middle of a page as well.
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ReadFileText(Work("part.bin")), image.substr(0x1234, 5000));

  // A HEX file of the range carries the part's addresses.
  ASSERT_EQ(Sim("read", "part.hex", kFlash, {"--offset", "0x1234", "--length", "5000"}).status, 0);
  // The binary output of objcopy starts at the lowest address in the file, so the result is the
  // 5000 bytes alone, without a gap of 0x1234 bytes before them.
  ASSERT_EQ(Objcopy(m_work, {"-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", "part.hex", "part-back.bin"}).status, 0);
  EXPECT_EQ(ReadFileText(Work("part-back.bin")), image.substr(0x1234, 5000));
  // The start of a data record: 20h bytes at address 1234h, type 00. A file with addresses counted
  // from the start of the range would have 0000 there.
  EXPECT_TRUE(Contains(ReadFileText(Work("part.hex")), ":20123400"));

  // Write two sectors with --auto-erase: only they change.
  const std::string patch = RandomBytes(0x2000, 23);
  m_folder.Write("work/patch.bin", patch);
  const CliResult write = Sim("write", "patch.bin", kFlash, {"--offset", "0x3000", "--length", "0x2000", "--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  // The image with 0x3000-0x4FFF replaced. Comparing the whole chip shows that neither the erase
  // nor the write went beyond the two sectors.
  std::string expected = image;
  expected.replace(0x3000, 0x2000, patch);
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == expected);
  EXPECT_EQ(Sim("verify", "patch.bin", kFlash, {"--offset", "0x3000", "--length", "0x2000"}).status, 0);

  // A verify of the range reports absolute addresses.
  std::string changed = patch;
  changed[0x10] = static_cast<char>(~changed[0x10]);
  m_folder.Write("work/changed.bin", changed);
  const CliResult differs = Sim("verify", "changed.bin", kFlash, {"--offset", "0x3000"});
  EXPECT_EQ(differs.status, 1);
  // Position 0x10 of the file is address 0x3000 + 0x10 = 0x3010 of the part, and that is the
  // address to report.
  EXPECT_TRUE(Contains(differs.err, chipwright::FormatVerifyError(0x3010, static_cast<uint8_t>(patch[0x10]))))
      << differs.err;

  // An erase for a range that does not lie on erase units would erase more than the range.
  const CliResult unaligned = Sim("write", "patch.bin", kFlash, {"--offset", "0x3100", "--length", "0x2000", "--auto-erase"});
  EXPECT_EQ(unaligned.status, 2);
  // The range 0x3100-0x50FF touches the sectors from 0x3000 to 0x5FFF. The message has to name
  // them, so the user can see what an erase would really cover.
  EXPECT_TRUE(Contains(unaligned.err, "0x3000-0x5FFF")) << unaligned.err;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == expected);

  // 0x80000 is the first address after the part. Two bytes from 0x7FFFF begin on the last byte and
  // end one beyond it. A length of 0 selects nothing, and x12 is not a number.
  const std::vector<std::vector<std::string>> refused = {
      {"--offset", "0x80000"},
      {"--offset", "0x7FFFF", "--length", "2"},
      {"--length", "0"},
      {"--offset", "x12"},
  };
  for (const auto& extra : refused) {
    const CliResult r = Sim("read", "no.bin", kFlash, extra);
    EXPECT_EQ(r.status, 2) << extra[0] << " " << extra[1];
    EXPECT_FALSE(FileExists(Work("no.bin")));
  }
}

TEST_F(Cli, BlankCheckReportsTheFirstUsedAddressAndTheCount) {
  m_folder.Write("work/blank.bin", "");
  ASSERT_EQ(Sim("write", "blank.bin", kFlash, {"--auto-erase"}).status, 0);
  const CliResult blank = Sim("blank-check", "", kFlash);
  EXPECT_EQ(blank.status, 0) << blank.err;
  // The result goes to standard output, as it is the answer the command was asked for.
  EXPECT_TRUE(Contains(blank.out, "blank: 524288 bytes from 0x0 are 0xFF")) << blank.out;

  // Sets three bytes: one at 0x10 and two at 0x400 and 0x401. The gaps stay 0xFF, so the chip is
  // otherwise blank.
  m_folder.Write("work/three.hex", ":0100100011DE\n:020400001234B4\n:00000001FF\n");
  ASSERT_EQ(Sim("write", "three.hex", kFlash).status, 0);
  const CliResult used = Sim("blank-check", "", kFlash);
  EXPECT_EQ(used.status, 1);
  EXPECT_TRUE(Contains(used.out, "first byte not 0xFF at 0x10; 3 of 524288 bytes are not 0xFF")) << used.out;
  // Covers 0x11 to 0x3FF, exactly the blank space between the used bytes: 0x11 + 0x3EF = 0x400. A
  // range one byte longer at either end would not be blank.
  const CliResult range = Sim("blank-check", "", kFlash, {"--offset", "0x11", "--length", "0x3EF"});
  EXPECT_EQ(range.status, 0) << range.out;
  const CliResult tail = Sim("blank-check", "", kFlash, {"--offset", "0x11"});
  EXPECT_EQ(tail.status, 1);
  // From 0x11 to the end of the part there are 524288 - 17 = 524271 bytes. The byte at 0x10 is
  // outside, so 2 are counted and the first is at 0x400.
  EXPECT_TRUE(Contains(tail.out, "at 0x400; 2 of 524271 bytes")) << tail.out;
}

TEST_F(Cli, ChecksumsOfJobsAndFilesAreThoseOfKnownVectors) {
  // CRC-32 and SHA-256 of "123456789", as Python's zlib.crc32 and sha256sum give them.
  const std::string sums = "CRC-32 cbf43926  SHA-256 15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225";
  m_folder.Write("work/digits.bin", "123456789");
  const CliResult file = Run({"checksum", "digits.bin"});
  EXPECT_EQ(file.status, 0) << file.err;
  // The checksum of a file needs no part and no adapter. It covers the 9 bytes of the file without
  // any fill.
  EXPECT_EQ(file.out, sums + "  digits.bin\n");

  // A fresh simulated chip is blank: no erase needed.
  const CliResult write = Sim("write", "digits.bin", kFlash, {"--length", "9", "--checksum"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_TRUE(Contains(write.out, sums)) << write.out;
  // The length keeps the sums to the 9 bytes written. Without it the read would cover the whole
  // part, blank bytes included, and the sums would differ.
  const CliResult read = Sim("read", "back.bin", kFlash, {"--length", "9", "--checksum"});
  EXPECT_TRUE(Contains(read.out, sums)) << read.out;
  const CliResult verify = Sim("verify", "digits.bin", kFlash, {"--length", "9", "--checksum", "--twice"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out, sums)) << verify.out;
  // Read to standard output: the checksums go to standard error.
  const CliResult piped = Sim("read", "-", kFlash, {"--length", "9", "--checksum"});
  // Standard output carries the data, so nothing else may be in it.
  EXPECT_EQ(piped.out, "123456789");
  EXPECT_TRUE(Contains(piped.err, sums)) << piped.err;

  // A HEX file's checksum is that of the bytes its records give for the range.
  m_folder.Write("work/digits.hex", ":091000003132333435363738390A\n:00000001FF\n");
  // The record puts the 9 digits at 0x1000, so the range has to start there. The sums must equal
  // those of the binary file, not those of the HEX text itself.
  const CliResult hex = Run({"checksum", "digits.hex", "--format", "ihex", "--offset", "0x1000", "--length", "9"});
  EXPECT_EQ(hex.status, 0) << hex.err;
  EXPECT_EQ(hex.out, sums + "  digits.hex\n");
  EXPECT_EQ(Run({"checksum", "missing.bin"}).status, 2);
}

TEST_F(Cli, VerifyDifferenceSummaryAndVerifyTwice) {
  const std::string image = RandomBytes(kFlashSize, 24);
  m_folder.Write("work/image.bin", image);
  ASSERT_EQ(Sim("write", "image.bin", kFlash, {"--auto-erase"}).status, 0);
  std::string changed = image;
  // Three neighbouring bytes and a single one. They must be reported as 4 bytes in 2 ranges, with
  // the first three joined.
  for (std::size_t a : {0x100, 0x101, 0x102, 0x4000}) changed[a] = static_cast<char>(~changed[a]);
  m_folder.Write("work/changed.bin", changed);
  // Reading the chip twice must not change what is reported, so both runs expect the same texts.
  for (const bool twice : {false, true}) {
    const CliResult r = Sim("verify", "changed.bin", kFlash, twice ? std::vector<std::string>{"--twice"} : std::vector<std::string>{});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string first = chipwright::FormatVerifyError(0x100, static_cast<uint8_t>(image[0x100]));
    const std::string summary = "4 bytes differ in 2 ranges: 0x00100-0x00102, 0x04000";
    ASSERT_TRUE(Contains(r.err, first) && Contains(r.err, summary)) << r.err;
    // The message on the first difference comes before the summary, so output that is cut short
    // still shows it.
    EXPECT_LT(r.err.find(first), r.err.find(summary));
  }
  const CliResult read = Sim("read", "twice.bin", kFlash, {"--twice"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_TRUE(ReadFileText(Work("twice.bin")) == image);
}

// ---- Identification ----

TEST_F(Cli, DetectNamesThePartsOfTheIdentification) {
  const CliResult shared = Run({"detect", "--simulate", "--sim-chip", "W25Q32JV-IQ", "--settings", m_settings});
  EXPECT_EQ(shared.status, 0) << shared.err;
  EXPECT_TRUE(Contains(shared.out, "JEDEC ID EF 40 16: ")) << shared.out;
  // Several parts answer with the same identification. Each of them must be listed, since the
  // bytes alone cannot tell which one is in the socket.
  for (const char* name : {"W25Q32BV", "W25Q32FV", "W25Q32JV-IQ"}) EXPECT_TRUE(Contains(shared.out, name)) << name;
  // A part with a similar name but not this identification must stay out, which shows that the
  // list comes from the identification and not from the name.
  EXPECT_FALSE(Contains(shared.out, "W25Q32JV-IM"));

  const CliResult unique = Run({"detect", "--simulate", "--sim-chip", "S25FL008A", "--settings", m_settings});
  EXPECT_EQ(unique.status, 0) << unique.err;
  EXPECT_TRUE(Contains(unique.out, "JEDEC ID 01 02 13: 1 part of the device database")) << unique.out;

  const CliResult none = Run({"detect", "--simulate", "--sim-chip", "none", "--settings", m_settings});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(Contains(none.err, "no chip answers")) << none.err;
  // Standard output stays empty on failure, so a script cannot take a message for a part.
  EXPECT_EQ(none.out, "");

  // Without supply the adapter itself refuses the bus.
  const CliResult unpowered =
      Run({"detect", "--simulate", "--sim-chip", "W25Q32JV-IQ", "--supply", "off", "--settings", m_settings});
  EXPECT_EQ(unpowered.status, 2);
  EXPECT_EQ(unpowered.out, "");
  // This is another message than for an empty socket: here the read itself failed, so nothing is
  // known about a chip.
  EXPECT_TRUE(Contains(unpowered.err, "the identification could not be read")) << unpowered.err;

  // Naming a part makes no sense for a command that is to find it out, so the option is refused.
  EXPECT_EQ(Run({"detect", "--part", "W25Q32JV-IQ", "--simulate"}).status, 2);
}

TEST_F(Cli, PartAutoTakesAUniqueIdentificationAndRefusesASharedOne) {
  // 1048576 bytes, the size of the S25FL008A, so the image fills the chip exactly.
  const std::string image = RandomBytes(1048576, 31);
  m_folder.Write("work/image.bin", image);
  // Keeps two names apart: the part is given as "auto", which the program has to settle, and the
  // chip in the simulated socket is given by --sim-chip.
  const auto run = [&](const std::string& command, const std::string& file, const std::string& chip,
                       std::vector<std::string> extra) {
    std::vector<std::string> args = {command, file, "--part", "auto", "--simulate", "--sim-chip", chip,
                                     "--image", Work("chip.bin"), "--settings", m_settings};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };
  const CliResult write = run("write", "image.bin", "S25FL008A", {"--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  // The user has to be told which part was chosen, as the job goes on with it without asking.
  EXPECT_TRUE(Contains(write.err, "identifies as Spansion S25FL008A (JEDEC ID 01 02 13)")) << write.err;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image);
  EXPECT_EQ(run("verify", "image.bin", "S25FL008A", {}).status, 0);

  // 4194304 bytes match the W25Q32 parts, so a wrong image size cannot be the reason for the
  // refusal below.
  m_folder.Write("work/four.bin", RandomBytes(4194304, 32));
  std::filesystem::remove(Work("chip.bin"));  // an image belongs to one chip
  const CliResult shared = run("write", "four.bin", "W25Q32JV-IQ", {});
  EXPECT_EQ(shared.status, 2);
  // Shared identifications must stop the job even though the sizes fit. The message lists the
  // candidates by maker and name, so one of them can be given with --part.
  EXPECT_TRUE(Contains(shared.err, "is shared by") && Contains(shared.err, "Winbond W25Q32JV-IQ") &&
              Contains(shared.err, "Winbond W25Q32FV")) << shared.err;
  // Nothing was written: the simulated chip, if it was saved at all, is blank.
  if (FileExists(Work("chip.bin"))) {
    EXPECT_TRUE(ReadFileText(Work("chip.bin")) == std::string(4194304, '\xFF'));
  }
}

// ---- Several units ----

// Holds a lock file of the runtime folder with flock, as another process's lock would be.
class HeldLockFile {
 public:
  // LOCK_NB makes the constructor report a lock that is already held instead of waiting for it.
  // The checks are EXPECT because ASSERT cannot be used in a constructor. The descriptor is closed
  // on exec, so a program started meanwhile does not keep the lock.
  explicit HeldLockFile(const std::string& path)
      : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(m_fd, 0) << path;
    EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  // Closing the descriptor gives up the lock; the file itself stays.
  ~HeldLockFile() { ::close(m_fd); }
  // A copy would close the same descriptor a second time, so copying is forbidden.
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;

 private:
  int m_fd;
};

// The simulated unit N keeps its chip in --image; the unit lock of a real adapter with that
// number, held elsewhere, is not in the way of a simulation.
TEST_F(Cli, SimulatedUnitNWorksBesideAHeldUnitLock) {
  const std::string data = RandomBytes(kFlashSize, 31);
  m_folder.Write("work/in.bin", data);
  // The files lie in the folder that Run passes as XDG_RUNTIME_DIR, where the program looks. Both
  // objects live to the end of the test, so the locks are held during both runs.
  HeldLockFile zero(m_runtime + "/TARVIK2_0");
  HeldLockFile two(m_runtime + "/TARVIK2_2");
  // Unit 2 is one of the two numbers whose lock is held, so a simulation that took the lock of the
  // real unit would fail here.
  const CliResult write = Sim("write", "in.bin", kFlash, {"--auto-erase", "--unit", "2"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(ReadFileText(Work("chip.bin")), data);
  const CliResult verify = Sim("verify", "in.bin", kFlash, {"-u", "2"});
  EXPECT_EQ(verify.status, 0) << verify.err;
}

// A gang write of four units whose unit 1 is unplugged part-way: unit 1 fails alone, with its
// code in the table, and the chips of units 0, 2 and 3 are written and verify. Instant and
// realistic timing: the unplug falls at different points of the other units' work.
TEST_F(Cli, GangWriteWithOneUnitUnpluggedFailsThatUnitAlone) {
  const std::string data = RandomBytes(kFlashSize, 36);
  m_folder.Write("work/in.bin", data);
  const std::string erased(kFlashSize, '\xFF');
  struct Timing {
    const char* timing;
    int count;
  } runs[] = {{"instant", 10}, {"realistic:0.02", 2}};
  for (const Timing& run : runs) {
    for (int n = 0; n < run.count; ++n) {
      SCOPED_TRACE(std::string(run.timing) + " run " + std::to_string(n));
      std::string config;
      for (int unit = 0; unit < 4; ++unit) {
        const std::string image = "u" + std::to_string(unit) + ".bin";
        m_folder.Write("work/" + image, erased);
        if (unit > 0) config += "; ";
        config += "CWSIM-000" + std::to_string(unit + 1) + (unit > 0 ? " unit=" + std::to_string(unit) : "") +
                  " chip=W25X40 timing=" + run.timing + " image=" + Work(image) +
                  (unit == 1 ? " fault=unplug-after-blocks:" + std::to_string(3 + n) : "");
      }
      const CliResult r = Run({"write", "in.bin", "-p", kFlash, "--units", "0-3", "-a", "tarvik2",
                               "--settings", m_settings},
                              {{"KORTARVIK2_SIMULATE", config}});
      EXPECT_EQ(r.status, 2) << r.err;
      for (const char* image : {"u0.bin", "u2.bin", "u3.bin"}) {
        EXPECT_TRUE(ReadFileText(Work(image)) == data) << image << " was not written whole";
      }
      EXPECT_TRUE(Contains(r.err, "1 of 4 units failed")) << r.err;
      const std::size_t at = r.err.find("\n   1  ");
      ASSERT_NE(at, std::string::npos) << r.err;
      const std::string row = r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1);
      EXPECT_TRUE(Contains(row, "FAILED")) << row;
      EXPECT_TRUE(Contains(row, "  -")) << row;
      const CliResult verify = Run({"verify", "in.bin", "-p", kFlash, "--units", "0,2,3", "-a", "tarvik2",
                                    "--settings", m_settings},
                                   {{"KORTARVIK2_SIMULATE", config}});
      EXPECT_EQ(verify.status, 0) << verify.err;
    }
  }
}

// A gang write where one unit's chip never gets ready: that unit fails with its code in the
// table, the other chips are written and verified.
TEST_F(Cli, GangFailureOnOneUnitFailsThatUnitAlone) {
  const std::string data = RandomBytes(kFlashSize, 34);
  m_folder.Write("work/in.bin", data);
  const std::string erased(kFlashSize, '\xFF');
  for (const char* name : {"u0.bin", "u1.bin", "u2.bin"}) m_folder.Write(std::string("work/") + name, erased);
  const std::string config = "CWSIM-0001 chip=W25X40 image=" + Work("u0.bin") +
                             "; CWSIM-0002 unit=1 chip=W25X40 image=" + Work("u1.bin") + " fault=stuck-busy" +
                             "; CWSIM-0003 unit=2 chip=W25X40 image=" + Work("u2.bin");
  const CliResult r = Run({"write", "in.bin", "-p", kFlash, "--auto-erase", "--units", "0-2", "-a", "tarvik2",
                           "--settings", m_settings},
                          {{"KORTARVIK2_SIMULATE", config}});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(ReadFileText(Work("u0.bin")), data);
  EXPECT_EQ(ReadFileText(Work("u2.bin")), data);
  EXPECT_EQ(ReadFileText(Work("u1.bin")), erased);
  // Unit 1's own lines carry its result-code box.
  EXPECT_TRUE(Contains(r.err, "unit 1: KOR-TARVIK エラー: -")) << r.err;
  EXPECT_FALSE(Contains(r.err, "unit 0: KOR-TARVIK エラー")) << r.err;
  // The table: unit, result, code.
  auto row = [&](int unit) {
    const std::string head = (unit < 10 ? "   " : "  ") + std::to_string(unit) + "  ";
    const std::size_t at = r.err.find("\n" + head);
    if (at == std::string::npos) return std::string();
    return r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1);
  };
  EXPECT_TRUE(Contains(row(0), "ok         0")) << r.err;
  EXPECT_TRUE(Contains(row(2), "ok         0")) << r.err;
  const std::string failed = row(1);
  EXPECT_TRUE(Contains(failed, "FAILED")) << r.err;
  EXPECT_TRUE(Contains(failed, "  -")) << failed;  // a negative result code
  EXPECT_TRUE(Contains(r.err, "1 of 3 units failed")) << r.err;

  const CliResult verify = Run({"verify", "in.bin", "-p", kFlash, "--unit", "0,2", "-a", "tarvik2",
                                "--settings", m_settings},
                               {{"KORTARVIK2_SIMULATE", config}});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.err, "0 of 2 units failed")) << verify.err;
}

// Each unit of a gang write checks its own chip's block protection: a protected chip fails
// its unit alone and is left as it was; --unprotect clears the bits unit by unit, and a unit
// whose status register is locked (SRP0 with WP# low) still fails alone.
TEST_F(Cli, GangJobsCheckEachUnitsProtection) {
  const std::string data = RandomBytes(kFlashSize, 35), old = RandomBytes(kFlashSize, 36);
  m_folder.Write("work/in.bin", data);
  const std::string config = "CWSIM-0001 chip=W25X40 image=" + Work("u0.bin") +
                             "; CWSIM-0002 unit=1 chip=W25X40:protect=bp image=" + Work("u1.bin") +
                             "; CWSIM-0003 unit=2 chip=W25X40:protect=srp,wp=low image=" + Work("u2.bin");
  auto gangWrite = [&](std::vector<std::string> extra) {
    for (const char* name : {"u0.bin", "u1.bin", "u2.bin"}) m_folder.Write(std::string("work/") + name, old);
    std::vector<std::string> args = {"write", "in.bin", "-p", kFlash, "--auto-erase", "--units", "0-2",
                                     "-a", "tarvik2", "--settings", m_settings};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, {{"KORTARVIK2_SIMULATE", config}});
  };
  auto row = [](const std::string& err, int unit) {
    const std::size_t at = err.find("\n   " + std::to_string(unit) + "  ");
    return at == std::string::npos ? std::string() : err.substr(at + 1, err.find('\n', at + 1) - at - 1);
  };

  const CliResult refused = gangWrite({});
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_EQ(ReadFileText(Work("u0.bin")), data);
  EXPECT_TRUE(ReadFileText(Work("u1.bin")) == old);
  EXPECT_TRUE(ReadFileText(Work("u2.bin")) == old);
  EXPECT_TRUE(Contains(row(refused.err, 0), "ok")) << refused.err;
  for (int unit : {1, 2}) {
    EXPECT_TRUE(Contains(row(refused.err, unit), "FAILED")) << refused.err;
    EXPECT_TRUE(Contains(row(refused.err, unit), "block protection is on")) << refused.err;
  }
  EXPECT_TRUE(Contains(refused.err, "unit 1: ") && Contains(refused.err, "BP0 BP1 BP2): the chip ignores"))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "2 of 3 units failed")) << refused.err;

  const CliResult unprotected = gangWrite({"--unprotect"});
  EXPECT_EQ(unprotected.status, 2) << unprotected.err;
  EXPECT_EQ(ReadFileText(Work("u0.bin")), data);
  EXPECT_EQ(ReadFileText(Work("u1.bin")), data);
  EXPECT_TRUE(ReadFileText(Work("u2.bin")) == old);
  EXPECT_TRUE(Contains(unprotected.err, "unit 1: block protection cleared")) << unprotected.err;
  EXPECT_FALSE(Contains(unprotected.err, "unit 0: block protection cleared")) << unprotected.err;
  EXPECT_TRUE(Contains(row(unprotected.err, 1), "ok")) << unprotected.err;
  EXPECT_TRUE(Contains(row(unprotected.err, 2), "FAILED") &&
              Contains(row(unprotected.err, 2), "did not clear (status register 1 = 0x9C: BP0 BP1 BP2 SRP0)"))
      << unprotected.err;
  EXPECT_TRUE(Contains(unprotected.err, "1 of 3 units failed")) << unprotected.err;

  // A gang erase is refused on the protected units alike.
  for (const char* name : {"u0.bin", "u1.bin", "u2.bin"}) m_folder.Write(std::string("work/") + name, old);
  const CliResult erase = Run({"erase", "-p", kFlash, "--units", "0-2", "-a", "tarvik2", "--settings", m_settings},
                              {{"KORTARVIK2_SIMULATE", config}});
  EXPECT_EQ(erase.status, 2) << erase.err;
  EXPECT_TRUE(ReadFileText(Work("u0.bin")) == std::string(kFlashSize, '\xFF'));
  EXPECT_TRUE(ReadFileText(Work("u1.bin")) == old);
  EXPECT_TRUE(ReadFileText(Work("u2.bin")) == old);
  EXPECT_TRUE(Contains(erase.err, "2 of 3 units failed")) << erase.err;
}

// The units of a gang verify compare against the same image: the one chip that differs
// fails alone, at its own address, and the others pass.
TEST_F(Cli, GangVerifyFailsTheUnitWhoseChipDiffers) {
  const std::string data = RandomBytes(kFlashSize, 38);
  m_folder.Write("work/in.bin", data);
  std::string changed = data;
  // Flips a single bit, the smallest difference a verify has to find.
  changed[0x1234] = static_cast<char>(changed[0x1234] ^ 0x10);
  // Sim passes chip.bin as the image, and with several units each takes a file named after it:
  // chip-u0.bin, chip-u1.bin and so on. Only the file of unit 1 gets the changed contents.
  for (int unit : {0, 1, 2}) m_folder.Write("work/chip-u" + std::to_string(unit) + ".bin", unit == 1 ? changed : data);
  const CliResult r = Sim("verify", "in.bin", kFlash, {"--units", "0-2", "-q"});
  // A difference on one unit gives status 1, as in a job on a single chip; no unit failed in the
  // sense of status 2.
  EXPECT_EQ(r.status, 1) << r.err;
  auto row = [&](int unit) {
    const std::size_t at = r.err.find("\n   " + std::to_string(unit) + "  ");
    return at == std::string::npos ? std::string() : r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1);
  };
  EXPECT_TRUE(Contains(row(0), "ok")) << r.err;
  // The address belongs in the row of the unit, since the units can differ at different places.
  // The table is expected even with -q.
  EXPECT_TRUE(Contains(row(1), "verify difference at 0x1234")) << r.err;
  EXPECT_TRUE(Contains(row(2), "ok")) << r.err;
  EXPECT_EQ(ReadFileText(Work("in.bin")), data);
}

// A gang read leaves one file per unit, each the chip of that unit.
TEST_F(Cli, GangReadSavesAFilePerUnit) {
  std::map<int, std::string> chips;
  // Unit 2 is left out on purpose, so a result filed by position in the list instead of by unit
  // number would be noticed. Each chip has its own seed and thus its own contents.
  for (int unit : {0, 1, 3}) {
    chips[unit] = RandomBytes(kFlashSize, 40 + static_cast<uint32_t>(unit));
    m_folder.Write("work/chip-u" + std::to_string(unit) + ".bin", chips[unit]);
  }
  // The unit list joins a range and a single number: 0-1,3 means 0, 1 and 3.
  const CliResult r = Sim("read", "dump.bin", kFlash, {"--units", "0-1,3", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [unit, contents] : chips) {
    // The unit goes before the extension: dump.bin becomes dump-u0.bin for unit 0.
    EXPECT_EQ(ReadFileText(Work("dump-u" + std::to_string(unit) + ".bin")), contents) << unit;
  }
  // Neither an output file nor a chip image may appear for the unit that was not asked for.
  EXPECT_FALSE(FileExists(Work("dump-u2.bin")));
  EXPECT_FALSE(FileExists(Work("chip-u2.bin")));
  EXPECT_TRUE(Contains(r.err, "dump-u3.bin")) << r.err;
  // The data of several chips cannot share one standard output, so this is refused.
  EXPECT_EQ(Sim("read", "-", kFlash, {"--units", "0-1"}).status, 2);
}

// ---- Block protection ----

// The payloads submitted to an endpoint in a pcap file of usbmon records with their 64-byte
// headers, in order.
std::vector<std::string> Submissions(const std::string& capture, uint8_t endpoint) {
  std::vector<std::string> out;
  // Skips the header of the pcap file. After it each record has a 16-byte header, with the
  // captured length in bytes 8 to 11, and then the captured bytes.
  std::size_t at = 24;
  while (at + 16 <= capture.size()) {
    uint32_t included = 0;
    std::memcpy(&included, capture.data() + at + 8, 4);
    const std::size_t record = at + 16;
    // Stops at a record that is cut off at the end of the file, or one too short to hold the
    // 64-byte usbmon header. The subtraction of 64 below depends on this check.
    if (record + included > capture.size() || included < 64) break;
    const char event = capture[record + 8];
    // In the usbmon header byte 8 is the event type, 'S' for a submission, and byte 10 is the
    // endpoint with its direction bit. Endpoint 0x01 is thus the OUT pipe, and the IN pipe 0x81
    // does not match. Completion events are skipped, so a transfer is not counted twice.
    if (event == 'S' && static_cast<uint8_t>(capture[record + 10]) == endpoint) {
      out.push_back(capture.substr(record + 64, included - 64));
    }
    at = record + included;
  }
  return out;
}

// The KOR-TARVIK2's bulk OUT payloads (endpoint 0x01), one after the other.
std::string BulkOutPayloads(const std::string& capture) {
  std::string out;
  for (const std::string& payload : Submissions(capture, 0x01)) out += payload;
  return out;
}

// A one-byte SPI command 06h (WREN) as a command block carries it: the send length 1, then
// the opcode. Every program that changes the chip sends it first.
bool SendsWriteEnable(const std::string& payloads) {
  // The length 5 has to be given: the text begins with zero bytes, and a string made from the
  // plain literal would be empty.
  return payloads.find(std::string("\x00\x00\x00\x01\x06", 5)) != std::string::npos;
}

TEST_F(Cli, ProtectedChipsAreRefusedBeforeAnythingChangesThem) {
  const std::string image = RandomBytes(kFlashSize, 41);
  m_folder.Write("work/image.bin", image);
  // The first write goes to the same chip without protection, so the jobs below find known
  // contents that must survive.
  ASSERT_EQ(Sim("write", "image.bin", kFlash, {"--auto-erase"}).status, 0);
  const std::string other = RandomBytes(kFlashSize, 42);
  m_folder.Write("work/other.bin", other);
  const std::string protectedChip = std::string(kFlash) + ":protect=bp";

  struct Case {
    std::string command;
    std::vector<std::string> extra;
  };
  // Write and erase are each tried in two forms, since a job with an erase, one without and one on
  // a range could each reach the chip in its own way.
  const std::vector<Case> refused = {
      {"write", {"--auto-erase"}},
      {"write", {}},
      {"erase", {}},
      {"erase", {"--range", "0x10000-0x1FFFF"}},
  };
  for (const Case& c : refused) {
    std::vector<std::string> extra = {"--sim-chip", protectedChip, "--capture", Work("refused.pcap")};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    const CliResult r = Sim(c.command, c.command == "write" ? "other.bin" : "", kFlash, extra);
    EXPECT_EQ(r.status, 2) << c.command;
    EXPECT_TRUE(Contains(r.err, "block protection is on (status register 1 = 0x1C: BP0 BP1 BP2)") &&
                Contains(r.err, "--unprotect")) << r.err;
    EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image) << c.command;
    const std::string sent = BulkOutPayloads(ReadFileText(Work("refused.pcap")));
    // Commands must have been recorded at all. In an empty capture the missing write enable would
    // prove nothing.
    EXPECT_FALSE(sent.empty());
    EXPECT_FALSE(SendsWriteEnable(sent)) << c.command;
  }

  // SRP0 set with WP# held low: --unprotect cannot clear the bits and says why.
  const CliResult locked = Sim("write", "other.bin", kFlash,
                               {"--sim-chip", std::string(kFlash) + ":protect=srp,wp=low", "--unprotect", "--auto-erase"});
  EXPECT_EQ(locked.status, 2);
  // The user has to learn both which bits are still set and that the WP# pin is the reason, since
  // another try would fail the same way.
  EXPECT_TRUE(Contains(locked.err, "did not clear (status register 1 = 0x9C: BP0 BP1 BP2 SRP0)") &&
              Contains(locked.err, "WP# pin")) << locked.err;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image);

  // SRP0 with WP# high, and plain BP bits: --unprotect clears them and the job is done.
  for (const std::string& chip : {std::string(kFlash) + ":protect=srp", protectedChip}) {
    const CliResult cleared = Sim("write", "other.bin", kFlash,
                                  {"--sim-chip", chip, "--unprotect", "--auto-erase", "--capture", Work("done.pcap")});
    ASSERT_EQ(cleared.status, 0) << chip << cleared.err;
    EXPECT_TRUE(Contains(cleared.err, "block protection cleared")) << cleared.err;
    EXPECT_TRUE(ReadFileText(Work("chip.bin")) == other) << chip;
    // The successful job does send a write enable, which also shows that the search used for the
    // refused jobs can find one.
    EXPECT_TRUE(SendsWriteEnable(BulkOutPayloads(ReadFileText(Work("done.pcap")))));
    // Puts the first image back, so in the next round the chip differs from other.bin again and
    // the comparison there means something.
    ASSERT_EQ(Sim("write", "image.bin", kFlash, {"--auto-erase"}).status, 0);
  }
  // A read changes nothing on the chip, so the option does not apply to it and is refused.
  EXPECT_EQ(Sim("read", "x.bin", kFlash, {"--unprotect"}).status, 2);
}

// ---- Writing only what differs ----

// How often the command blocks carry an SPI transfer that sends this command and receives
// nothing: from the transfer's byte 5 on, 8 bits per word, two zero bytes, receive length 0,
// the send length (both four bytes, most significant first), then the opcode.
// The commands of every command block sent, without the blocks' 12-byte headers (the
// payload length in bytes 2-3, most significant first): one stream, as the firmware reads it.
std::string CommandStream(const std::string& payloads) {
  std::string stream;
  for (std::size_t at = 0; at + 12 <= payloads.size();) {
    // The two length bytes are joined with the higher one first: 01h and 04h give 0x104, which is
    // 260. The casts to uint8_t keep bytes above 7Fh from turning negative.
    const std::size_t length = static_cast<uint8_t>(payloads[at + 2]) << 8 | static_cast<uint8_t>(payloads[at + 3]);
    stream += payloads.substr(at + 12, length);
    // Steps by the full block size and not by the length, because the rest of a block is sent as
    // well. Leaving out headers and rests joins a command that runs over from one block into the
    // next, so a search can find it whole.
    at += 16384;  // every block goes out whole
  }
  return stream;
}

// Builds the 12 bytes that such a transfer must contain and counts where they occur. A sector
// erase sends the opcode and 3 address bytes, so for length 4 and opcode 20h the pattern is 08 00
// 00 00 00 00 00 00 00 00 04 20.
std::size_t CommandsSent(const std::string& payloads, uint32_t sendLength, uint8_t opcode) {
  std::string head("\x08\x00\x00\x00\x00\x00\x00\x00", 7);
  head += {static_cast<char>(sendLength >> 24), static_cast<char>(sendLength >> 16),
           static_cast<char>(sendLength >> 8), static_cast<char>(sendLength), static_cast<char>(opcode)};
  std::size_t count = 0;
  for (std::size_t at = payloads.find(head); at != std::string::npos; at = payloads.find(head, at + 1)) ++count;
  return count;
}

// Walks the commands of a command stream in order, handing each one's opcode and offset to
// visit. The streams of SPI programs hold no other opcodes than those walked here.
void WalkCommands(const std::string& stream, const std::function<void(uint8_t, std::size_t)>& visit) {
  std::size_t at = 0;
  auto be32 = [&](std::size_t p) {
    return static_cast<uint32_t>(static_cast<uint8_t>(stream[p]) << 24 | static_cast<uint8_t>(stream[p + 1]) << 16 |
                                 static_cast<uint8_t>(stream[p + 2]) << 8 | static_cast<uint8_t>(stream[p + 3]));
  };
  while (at + 4 <= stream.size()) {
    const uint8_t opcode = static_cast<uint8_t>(stream[at + 2]);
    std::size_t length = 4;
    switch (opcode) {
      case 0x52: length = 16 + (be32(at + 12) + 3) / 4 * 4; break;
      case 0x5F: length = 16; break;
      case 0x50: length = 12; break;
      case 0x85: case 0x92: length = 8; break;
      case 0x83: case 0x84: case 0x87: length = 4; break;
      default: ADD_FAILURE() << "opcode " << int(opcode) << " at " << at; return;
    }
    visit(opcode, at);
    at += length;
  }
}

// The SPI transfers of a command stream (the data each 0x52 sends), in order.
std::vector<std::string> SpiSends(const std::string& stream) {
  std::vector<std::string> sends;
  WalkCommands(stream, [&](uint8_t opcode, std::size_t at) {
    if (opcode != 0x52) return;
    const std::size_t send = static_cast<uint8_t>(stream[at + 12]) << 24 | static_cast<uint8_t>(stream[at + 13]) << 16 |
                             static_cast<uint8_t>(stream[at + 14]) << 8 | static_cast<uint8_t>(stream[at + 15]);
    sends.push_back(stream.substr(at + 16, send));
  });
  return sends;
}

// ---- Supply voltage ----

// The parameter bytes of the power-control commands (83h) of a command stream, in order:
// bit 0 switches the supply on, bits 1-3 give the voltage (1 = 1.8 V, 3 = 3.3 V, 4 = 5.0 V).
std::vector<uint8_t> PowerCommands(const std::string& stream) {
  std::vector<uint8_t> params;
  WalkCommands(stream, [&](uint8_t opcode, std::size_t at) {
    if (opcode == 0x83) params.push_back(static_cast<uint8_t>(stream[at + 3]));
  });
  return params;
}

bool SwitchesSupplyOn(const std::vector<uint8_t>& params, uint8_t voltageCode) {
  return std::find(params.begin(), params.end(), static_cast<uint8_t>(0x01 | voltageCode << 1)) != params.end();
}

TEST_F(Cli, SupplyVoltageOutsideThePartsRangeIsRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string part;
    std::size_t size;
    std::string voltage;
    uint8_t code;   // its voltage code
    bool refused;
    std::string range;
  };
  const std::vector<Case> cases = {
      {"W25Q64JW-IM", 8u << 20, "1.8", 1, false, "1.7–1.95 V"},
      {"W25Q64JW-IM", 8u << 20, "3.3", 3, true, "1.7–1.95 V"},
      {"W25Q64JW-IM", 8u << 20, "5.0", 4, true, "1.7–1.95 V"},
      {"24LC256", 32768, "5.0", 4, false, "2.5–5.5 V"},
      {"24LC256", 32768, "3.3", 3, false, "2.5–5.5 V"},
      {"24LC256", 32768, "1.8", 1, true, "2.5–5.5 V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part + " at " + c.voltage + " V");
    std::remove(Work("chip.bin").c_str());
    std::remove(Work("supply.pcap").c_str());
    const std::string image = RandomBytes(c.size, 61);
    m_folder.Write("work/image.bin", image);
    const CliResult r = Sim("write", "image.bin", c.part,
                            {"--voltage", c.voltage, "--supply", "on", "--capture", Work("supply.pcap")});
    const std::string stream = CommandStream(BulkOutPayloads(ReadFileText(Work("supply.pcap"))));
    if (c.refused) {
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(Contains(r.err, c.part + " takes " + c.range + ": the supply is set to " + c.voltage +
                                      " V. Nothing was sent to the part.") &&
                  Contains(r.err, "--force-voltage")) << r.err;
      // Not one command block went out, so no supply was switched on.
      EXPECT_TRUE(stream.empty()) << stream.size();
      EXPECT_NE(ReadFileText(Work("chip.bin")), image);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "Warning")) << r.err;
    // (The walk knows the commands of SPI programs.)
    if (c.part != "24LC256") {
      EXPECT_TRUE(SwitchesSupplyOn(PowerCommands(stream), c.code));
    }
    EXPECT_EQ(ReadFileText(Work("chip.bin")), image);
  }

  // --force-voltage goes on, saying what it does, and powers the part as set: here a chip
  // that does take 1.8 V (a later die than the tables know).
  const std::string image = RandomBytes(32768, 62);
  m_folder.Write("work/image.bin", image);
  const CliResult forced = Sim("write", "image.bin", "24LC256",
                               {"--voltage", "1.8", "--force-voltage", "--quiet", "--capture", Work("forced.pcap"),
                                "--sim-chip", "24LC256:voltage=1.7-5.5"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(Contains(forced.err, "Warning: 24LC256 takes 2.5–5.5 V and is supplied with 1.8 V.")) << forced.err;
  EXPECT_FALSE(CommandStream(BulkOutPayloads(ReadFileText(Work("forced.pcap")))).empty());
  EXPECT_EQ(ReadFileText(Work("chip.bin")), image);
  std::remove(Work("chip.bin").c_str());
  const CliResult forcedFlash = Sim("read", "flash.bin", "W25Q64JW-IM",
                                    {"--voltage", "3.3", "--force-voltage", "--capture", Work("forced.pcap"),
                                     "--sim-chip", "W25Q64JW-IM:voltage=1.65-3.6"});
  ASSERT_EQ(forcedFlash.status, 0) << forcedFlash.err;
  EXPECT_TRUE(Contains(forcedFlash.err, "Warning: W25Q64JW-IM takes 1.7–1.95 V and is supplied with 3.3 V."));
  EXPECT_TRUE(SwitchesSupplyOn(PowerCommands(CommandStream(BulkOutPayloads(ReadFileText(Work("forced.pcap"))))), 3));

  // The board powers the part: the adapter's supply stays off, and the range is only named
  // (the simulated board supplies nothing, so the job itself fails there).
  const CliResult board = Sim("verify", "image.bin", "W25Q64JW-IM",
                              {"--voltage", "3.3", "--supply", "off", "--capture", Work("board.pcap")});
  EXPECT_TRUE(Contains(board.err, "Warning: the adapter does not power W25Q64JW-IM; the board must supply 1.7–1.95 V."))
      << board.err;
  const std::vector<uint8_t> power = PowerCommands(CommandStream(BulkOutPayloads(ReadFileText(Work("board.pcap")))));
  EXPECT_FALSE(power.empty());
  for (uint8_t param : power) EXPECT_EQ(param & 0x01, 0) << int(param);

  // A part whose range the tables do not know is not checked.
  m_folder.Write("work/image.bin", image.substr(0, 256));
  std::remove(Work("chip.bin").c_str());
  const CliResult unknown =
      Sim("write", "image.bin", "BL24C02A", {"--voltage", "5.0", "--sim-chip", "BL24C02A:voltage=1.7-5.5"});
  EXPECT_EQ(unknown.status, 0) << unknown.err;
  EXPECT_FALSE(Contains(unknown.err, "Warning")) << unknown.err;
}

TEST_F(Cli, SupplyVoltageOfCustomPartsAndOnTheLegacyAdapter) {
  const std::string settings = m_folder.Write(
      "custom.ini",
      "[SPICustomDevice]\n"
      "Device001_Name=LOWFLASH\nDevice001_MemorySize=65536\nDevice001_PageSize=256\n"
      "Device001_AddressType=3\nDevice001_Inst=03h,02h,04h,06h,05h,01h\nDevice001_Type=1\n"
      "Device001_InstErase=20h,52h,D8h,C7h,4,32,64\nDevice001_Voltage=1.65-1.95\n"
      "Device002_Name=PLAINFLASH\nDevice002_MemorySize=65536\nDevice002_PageSize=256\n"
      "Device002_AddressType=3\nDevice002_Inst=03h,02h,04h,06h,05h,01h\nDevice002_Type=1\n"
      "Device002_InstErase=20h,52h,D8h,C7h,4,32,64\n");
  const std::string image = RandomBytes(65536, 63);
  m_folder.Write("work/image.bin", image);
  auto custom = [&](const std::string& name, const std::string& voltage, std::vector<std::string> extra = {}) {
    std::remove(Work("spi.bin").c_str());
    std::vector<std::string> args = {"write", "image.bin", "--custom-spi", name, "--settings", settings,
                                     "--simulate", "--image", Work("spi.bin"), "--auto-erase", "--voltage", voltage};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };
  const CliResult refused = custom("LOWFLASH", "3.3");
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(Contains(refused.err, "LOWFLASH takes 1.65–1.95 V: the supply is set to 3.3 V.")) << refused.err;
  EXPECT_NE(ReadFileText(Work("spi.bin")), image);
  const CliResult fits = custom("LOWFLASH", "1.8");
  ASSERT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(ReadFileText(Work("spi.bin")), image);
  // No Voltage key: the range is unknown and not checked.
  const CliResult plain = custom("PLAINFLASH", "5.0", {"--sim-chip", "spi-flash:size=64K,voltage=1.6-5.5"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(ReadFileText(Work("spi.bin")), image);

  // info names the range, or says it is not known.
  const CliResult info = Run({"info", "--custom-spi", "LOWFLASH", "--settings", settings});
  EXPECT_TRUE(Contains(info.out, "Supply: 1.65–1.95 V\n")) << info.out;
  EXPECT_TRUE(Contains(Run({"info", "--custom-spi", "PLAINFLASH", "--settings", settings}).out, "Supply: unknown\n"));
  EXPECT_TRUE(Contains(Run({"info", "W25Q64JW-IM", "--settings", m_settings}).out, "Supply: 1.7–1.95 V\n"));
  EXPECT_TRUE(Contains(Run({"info", "BL24C02A", "--settings", m_settings}).out, "Supply: unknown\n"));

  // The legacy adapter supplies 3.3 V or 5.0 V: a 1.8 V part is refused there before the
  // adapter is opened, and the 3.3 V part goes on.
  const CliResult legacy = Sim("write", "image.bin", "W25Q64JW-IM",
                               {"--adapter", "tarvik", "--voltage", "3.3", "--supply", "on"});
  EXPECT_EQ(legacy.status, 2);
  EXPECT_TRUE(Contains(legacy.err, "W25Q64JW-IM takes 1.7–1.95 V: the supply is set to 3.3 V.")) << legacy.err;
  std::remove(Work("chip.bin").c_str());
  const std::string small = RandomBytes(32768, 64);
  m_folder.Write("work/small.bin", small);
  const CliResult legacyFits = Sim("write", "small.bin", "24LC256", {"--adapter", "tarvik", "--voltage", "5.0"});
  ASSERT_EQ(legacyFits.status, 0) << legacyFits.err;
  EXPECT_EQ(ReadFileText(Work("chip.bin")), small);
  std::remove(Work("chip.bin").c_str());
  const CliResult legacyForced =
      Sim("write", "small.bin", "W25Q64JW-IM",
          {"--adapter", "tarvik", "--voltage", "3.3", "--force-voltage", "--sim-chip", "W25Q64JW-IM:voltage=1.65-3.6"});
  ASSERT_EQ(legacyForced.status, 0) << legacyForced.err;
  EXPECT_TRUE(Contains(legacyForced.err, "Warning: W25Q64JW-IM takes 1.7–1.95 V and is supplied with 3.3 V."));
}

// ---- The chip's own parameter tables ----

TEST_F(Cli, DetectSummarisesTheChipsSfdpAndComparesTheDatabaseParts) {
  for (const std::string adapter : {"tarvik2", "tarvik"}) {
    SCOPED_TRACE(adapter);
    auto detect = [&](const std::string& chip, std::vector<std::string> extra = {}) {
      std::vector<std::string> args = {"detect", "--simulate", "--adapter", adapter, "--sim-chip", chip,
                                       "--settings", m_settings, "--quiet"};
      args.insert(args.end(), extra.begin(), extra.end());
      return Run(args);
    };
    std::remove(Work("table.bin").c_str());
    const CliResult plain = detect("W25Q128JV-IQ", {"--sfdp", Work("table.bin")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char* line : {"SFDP revision 1.6, 1 parameter header\n",
                             "  basic flash parameter table 1.6, 16 DWORDs at 000030h\n",
                             "Density: 128 Mbit (16 MiB)\n", "Page size: 256 bytes\n",
                             "Erase types: 4 KiB 20h, 32 KiB 52h, 64 KiB D8h\n",
                             "Addressing: 3 bytes; 4-byte mode: none\n",
                             "Fast reads: 1-1-2 3Bh (8 dummy clocks), 1-1-4 6Bh (8 dummy clocks)\n",
                             "Winbond W25Q128JV-IQ against the chip's table: no disagreement\n"}) {
      EXPECT_TRUE(Contains(plain.out, line)) << line << plain.out;
    }
    // The raw tables: the header ("SFDP", revision 1.6, one parameter header, FFh), the
    // basic table's header (id 00h, 1.6, 16 DWORDs at 30h, FFh) and the table up to 70h.
    const std::string table = ReadFileText(Work("table.bin"));
    ASSERT_EQ(table.size(), 0x70u);
    EXPECT_EQ(table.substr(0, 16), std::string("SFDP\x06\x01\x00\xFF\x00\x06\x01\x10\x30\x00\x00\xFF", 16));

    const CliResult large = detect("W25Q256JV-IQ");
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_TRUE(Contains(large.out, "4-byte instructions: read 13h, fast read 0Ch, 1-1-2 3Ch, 1-1-4 6Ch, program 12h"))
        << large.out;
    EXPECT_TRUE(Contains(large.out, "Winbond W25Q256JV-IQ against the chip's table: no disagreement\n")) << large.out;

    const CliResult lying = detect("W25Q128JV-IQ:sfdp-size=32M");
    EXPECT_TRUE(Contains(lying.out, "Winbond W25Q128JV-IQ against the chip's table: disagrees\n"
                                    "  Size: the chip's table says 32 MiB, the database 16 MiB.\n"))
        << lying.out;

    const CliResult none = detect("W25Q128JV-IQ:sfdp=none");
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(Contains(none.out, "No SFDP: the chip does not answer 5Ah with the \"SFDP\" signature.\n")) << none.out;
    EXPECT_FALSE(Contains(none.out, "against the chip's table"));
  }
}

// A chip whose table says 32 MiB where the part chosen holds 16 MiB: a write and an erase
// stop before they change anything and name both sizes; --force-part goes on.
TEST_F(Cli, WriteToAPartWhoseSizeTheChipsTableContradictsIsRefused) {
  const std::size_t size = 16u << 20;
  const std::string before = RandomBytes(size, 71);
  m_folder.Write("work/chip.bin", before);
  m_folder.Write("work/image.bin", RandomBytes(size, 72));
  const std::string chip = "W25Q128JV-IQ:sfdp-size=32M";
  const std::string refusal =
      "W25Q128JV-IQ holds 16 MiB, but the chip's SFDP table says 32 MiB: nothing was written or erased.";
  for (const std::string command : {"write", "erase"}) {
    std::vector<std::string> extra = {"--sim-chip", chip, "--capture", Work("size.pcap")};
    if (command == "write") extra.push_back("--auto-erase");
    const CliResult r = Sim(command, command == "write" ? "image.bin" : "", "W25Q128JV-IQ", extra);
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_TRUE(Contains(r.err, refusal) && Contains(r.err, "--force-part")) << r.err;
    EXPECT_TRUE(ReadFileText(Work("chip.bin")) == before) << command;
    EXPECT_FALSE(SendsWriteEnable(BulkOutPayloads(ReadFileText(Work("size.pcap"))))) << command;
  }
  // A read changes nothing and is not checked.
  EXPECT_EQ(Sim("read", "back.bin", "W25Q128JV-IQ", {"--sim-chip", chip}).status, 0);
  EXPECT_TRUE(ReadFileText(Work("back.bin")) == before);
  const CliResult forced = Sim("write", "image.bin", "W25Q128JV-IQ", {"--sim-chip", chip, "--auto-erase", "--force-part"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == ReadFileText(Work("image.bin")));
  // The chip's own table agreeing, nothing is asked.
  EXPECT_EQ(Sim("erase", "", "W25Q128JV-IQ").status, 0);
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == std::string(size, '\xFF'));
}

// A chip no database part has (a made-up id) with its own SFDP tables: --part sfdp writes,
// verifies and reads back a random image, and keeps the part with --save-part; a later run
// takes the kept part without reading the tables again.
TEST_F(Cli, PartFromTheChipsSfdpTablesWritesAndIsKept) {
  const std::string settings = m_folder.Write("sfdp.ini", "");
  const std::size_t size = 4u << 20;
  const std::string chip = "spi-flash:size=4M,jedec=A71516";
  auto run = [&](const std::string& command, const std::string& file, std::vector<std::string> part,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {command, file};
    args.insert(args.end(), part.begin(), part.end());
    for (const std::string& a : std::vector<std::string>{"--simulate", "--sim-chip", chip, "--image", Work("chip.bin"),
                                                         "--settings", settings})
      args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };
  const std::vector<std::string> fromTable = {"--part", "sfdp"};
  const std::string image = RandomBytes(size, 81);
  m_folder.Write("work/image.bin", image);
  const CliResult unknown = Run({"detect", "--simulate", "--sim-chip", chip, "--settings", settings, "-q"});
  EXPECT_TRUE(Contains(unknown.out, "JEDEC ID A7 15 16: no known part\nSFDP revision 1.6")) << unknown.out;
  const CliResult write = run("write", "image.bin", fromTable, {"--auto-erase", "--save-part", "TABLE4M"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_TRUE(Contains(write.err, "kept as custom SPI part 'TABLE4M'")) << write.err;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image);
  EXPECT_EQ(run("verify", "image.bin", fromTable).status, 0);
  ASSERT_EQ(run("read", "back.bin", fromTable).status, 0);
  EXPECT_TRUE(ReadFileText(Work("back.bin")) == image);
  EXPECT_TRUE(Contains(ReadFileText(settings), "Device001_Name=TABLE4M\n")) << ReadFileText(settings);

  const std::string other = RandomBytes(size, 82);
  m_folder.Write("work/other.bin", other);
  const std::vector<std::string> kept = {"--custom-spi", "TABLE4M"};
  const CliResult later = run("write", "other.bin", kept, {"--auto-erase", "--capture", Work("kept.pcap")});
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == other);
  EXPECT_EQ(run("verify", "other.bin", kept).status, 0);
  ASSERT_EQ(run("read", "back.bin", kept).status, 0);
  EXPECT_TRUE(ReadFileText(Work("back.bin")) == other);

  // A chip without tables cannot give a part.
  const CliResult none = Run({"read", "x.bin", "--part", "sfdp", "--simulate", "--sim-chip", chip + ",sfdp=none",
                              "--settings", settings});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(Contains(none.err, "--part sfdp: No SFDP")) << none.err;
  EXPECT_EQ(Run({"read", "x.bin", "--part", "W25X40", "--save-part", "X", "--simulate", "--settings", settings}).status, 2);
}

// A 32 MiB chip whose tables give 4-byte instructions: the part built from them programs,
// erases and reads the top block with those instructions.
TEST_F(Cli, PartFromTheSfdpTablesOfA32MebibyteChipUsesItsFourByteInstructions) {
  const std::string chip = "spi-flash:size=32M,jedec=A71519";
  const std::string image = RandomBytes(0x10000, 83);
  m_folder.Write("work/top.bin", image);
  const CliResult write = Run({"write", "top.bin", "--part", "sfdp", "--simulate", "--sim-chip", chip, "--image",
                               Work("chip.bin"), "--settings", m_settings, "--offset", "0x1FF0000", "--length",
                               "0x10000", "--auto-erase", "--capture", Work("write.pcap")});
  ASSERT_EQ(write.status, 0) << write.err;
  const CliResult read = Run({"read", "back.bin", "--part", "sfdp", "--simulate", "--sim-chip", chip, "--image",
                              Work("chip.bin"), "--settings", m_settings, "--offset", "0x1FF0000", "--length",
                              "0x10000", "--capture", Work("read.pcap")});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_TRUE(ReadFileText(Work("back.bin")) == image);
  // The sends of the write: the sixteen 4 KiB erases 21h and the 256 page programs 12h from
  // 01FF0000h on, each with four address bytes.
  int erases = 0, programs = 0;
  for (const std::string& send : SpiSends(CommandStream(BulkOutPayloads(ReadFileText(Work("write.pcap")))))) {
    if (send.size() == 5 && send.compare(0, 3, "\x21\x01\xFF") == 0) ++erases;
    if (send.size() == 5 + 256 && send.compare(0, 3, "\x12\x01\xFF") == 0) ++programs;
  }
  EXPECT_EQ(erases, 16);
  EXPECT_EQ(programs, 256);
  bool readFour = false;
  for (const std::string& send : SpiSends(CommandStream(BulkOutPayloads(ReadFileText(Work("read.pcap")))))) {
    if (send.size() >= 5 && (send[0] == '\x13' || send[0] == '\x0C') && send.compare(1, 4, std::string("\x01\xFF\x00\x00", 4)) == 0)
      readFour = true;
  }
  EXPECT_TRUE(readFour);
}

// Protected as they come up (BP bits set at every power-up, the status write needing EWSR):
// each job clears the protection and writes, and every WRSR it sends follows EWSR (the
// capture of the smallest part's jobs shows it; a whole 4 MiB AAI write makes a capture of
// over 100 MB).
TEST_F(Cli, ByteProgramFlashIsUnprotectedWrittenAndReadBack) {
  for (const std::string part : {"SST25VF016B", "SST25VF032B", "SST25VF040B"}) {
    std::remove(Work("chip.bin").c_str());
    const std::size_t size = part == "SST25VF016B" ? 2u << 20 : part == "SST25VF032B" ? 4u << 20 : 512u << 10;
    const std::string first = RandomBytes(size, 51);
    std::string second = first;
    for (std::size_t i = 0; i < size; i += 4099) second[i] = static_cast<char>(~second[i]);
    m_folder.Write("work/first.bin", first);
    m_folder.Write("work/second.bin", second);
    EXPECT_EQ(Sim("write", "first.bin", part, {"--auto-erase"}).status, 2) << part;

    const std::vector<std::vector<std::string>> jobs = {
        {"first.bin", "--auto-erase", "--unprotect"}, {"second.bin", "--smart", "--unprotect"}};
    for (const std::vector<std::string>& job : jobs) {
      const bool capture = part == "SST25VF040B";
      std::vector<std::string> extra = {job[1], job[2]};
      if (capture) extra.insert(extra.end(), {"--capture", Work("sst.pcap")});
      const CliResult r = Sim("write", job[0], part, extra);
      ASSERT_EQ(r.status, 0) << part << " " << job[1] << r.err;
      const CliResult read = Sim("read", "back.bin", part);
      ASSERT_EQ(read.status, 0) << read.err;
      EXPECT_TRUE(ReadFileText(Work("back.bin")) == (job[0] == "first.bin" ? first : second)) << part << job[1];
      if (!capture) continue;

      const std::vector<std::string> sends = SpiSends(CommandStream(BulkOutPayloads(ReadFileText(Work("sst.pcap")))));
      int statusWrites = 0;
      for (std::size_t i = 0; i < sends.size(); ++i) {
        if (sends[i].size() != 2 || sends[i][0] != '\x01') continue;
        ++statusWrites;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(sends[i - 1], std::string("\x50")) << part << job[1] << " transfer " << i;
      }
      EXPECT_GE(statusWrites, 2) << part << job[1];
    }
  }
}

// A custom part without pages can say how it programs and takes its status writes
// (WriteMethod): with "AAI, EWSR, PowerUpBP" a clone of the SST25VF040B is unprotected with
// EWSR before WRSR and written by AAI words; the same entry without the key is handled as
// before: its protection, set at power-up, cannot be cleared by WREN and WRSR.
TEST_F(Cli, CustomPartsCanStateTheirWriteMethod) {
  const std::string entry =
      "_MemorySize=524288\nDevice00N_PageSize=1\nDevice00N_AddressType=3\n"
      "Device00N_Inst=03h,02h,04h,06h,05h,01h\nDevice00N_Type=1\nDevice00N_InstErase=20h,52h,D8h,C7h,4,32,64\n";
  auto entryText = [&](int n, const std::string& name) {
    std::string text = "Device00" + std::to_string(n) + "_Name=" + name + "\nDevice00N" + entry;
    for (std::size_t at; (at = text.find("00N")) != std::string::npos;) text.replace(at, 3, "00" + std::to_string(n));
    return text;
  };
  const std::string settings = m_folder.Write(
      "custom.ini", "[SPICustomDevice]\n" + entryText(1, "MYSST") + "Device001_WriteMethod=AAI, EWSR, PowerUpBP\n" +
                        entryText(2, "PLAINSST"));
  const std::string image = RandomBytes(0x1000, 8);
  m_folder.Write("work/image.bin", image);
  auto write = [&](const std::string& name) {
    std::remove(Work("spi.bin").c_str());
    return Run({"write", "image.bin", "--custom-spi", name, "--settings", settings, "--simulate", "--sim-chip",
                "SST25VF040B", "--image", Work("spi.bin"), "--length", "0x1000", "--auto-erase", "--unprotect",
                "--capture", Work("custom.pcap")});
  };
  const CliResult plain = write("PLAINSST");
  EXPECT_EQ(plain.status, 2) << plain.err;
  EXPECT_TRUE(Contains(plain.err, "did not clear")) << plain.err;

  const CliResult stated = write("MYSST");
  ASSERT_EQ(stated.status, 0) << stated.err;
  EXPECT_TRUE(ReadFileText(Work("spi.bin")).substr(0, 0x1000) == image);
  const std::vector<std::string> sends = SpiSends(CommandStream(BulkOutPayloads(ReadFileText(Work("custom.pcap")))));
  std::size_t statusWrites = 0, words = 0, bytePrograms = 0;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    if (sends[i].empty()) continue;
    if (sends[i][0] == '\xAD') ++words;
    if (sends[i][0] == '\x02') ++bytePrograms;
    if (sends[i].size() != 2 || sends[i][0] != '\x01') continue;
    ++statusWrites;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(sends[i - 1], std::string("\x50")) << "transfer " << i;
  }
  EXPECT_GE(statusWrites, 2u);
  EXPECT_EQ(words, 0x1000u / 2);
  EXPECT_EQ(bytePrograms, 0u);
}

// SST26 parts come up with every block locked by their block protection register, whatever
// the status register says: a write is refused naming the register, and leaves the chip
// blank; with --unprotect the blocks are unlocked (98h), the register reads back clear, and
// the image lands and reads back, on either adapter.
TEST_F(Cli, Sst26BlocksLockedAtPowerUpAreRefusedOrUnlocked) {
  struct Case {
    const char* part;
    std::size_t size;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"SST26VF064B", 8u << 20, {}},
      {"SST26WF064C", 8u << 20, {"--voltage", "1.8"}},
      {"SST26VF016B", 2u << 20, {"--adapter", "tarvik"}},
  };
  for (const Case& c : cases) {
    std::remove(Work("chip.bin").c_str());
    const std::string image = RandomBytes(c.size, 26);
    m_folder.Write("work/image.bin", image);
    std::vector<std::string> extra = c.options;
    extra.push_back("--auto-erase");
    const CliResult refused = Sim("write", "image.bin", c.part, extra);
    EXPECT_EQ(refused.status, 2) << c.part;
    EXPECT_NE(refused.err.find("block protection register locks its blocks"), std::string::npos)
        << c.part << refused.err;
    EXPECT_NE(refused.err.find("--unprotect"), std::string::npos) << refused.err;
    const std::string kept = ReadFileText(Work("chip.bin"));
    EXPECT_TRUE(kept.empty() || kept == std::string(c.size, '\xFF')) << c.part;

    extra.push_back("--unprotect");
    const CliResult written = Sim("write", "image.bin", c.part, extra);
    ASSERT_EQ(written.status, 0) << c.part << written.err;
    EXPECT_NE(written.err.find("every block unlocked"), std::string::npos) << written.err;
    const CliResult read = Sim("read", "back.bin", c.part, c.options);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(ReadFileText(Work("back.bin")) == image) << c.part;
  }
}

// The data of the legacy adapter's SPI send phases: on its bulk OUT pipe (0x02) a command
// block wrapper ("USBC", the CDB from byte 15) with CDB F1h, then the bytes it sends.
std::vector<std::string> LegacySpiSends(const std::string& capture) {
  std::vector<std::string> sends;
  // Remembers between payloads whether the last wrapper announced a send phase.
  bool sendFollows = false;
  for (const std::string& payload : Submissions(capture, 0x02)) {
    // A wrapper is recognized by its fixed size of 31 bytes together with its signature, so send
    // data that happens to be 31 bytes long is still taken as data.
    if (payload.size() == 31 && payload.compare(0, 4, "USBC") == 0) {
      sendFollows = static_cast<uint8_t>(payload[15]) == 0xF1;
    } else if (sendFollows) {
      sends.push_back(payload);
      // Only the first payload after a wrapper belongs to it; each further send phase needs a
      // wrapper of its own.
      sendFollows = false;
    }
  }
  return sends;
}

bool LegacySendsWriteEnable(const std::string& capture) {
  const std::vector<std::string> sends = LegacySpiSends(capture);
  // Each entry is the data of one send phase, so the opcode is its first byte. The check for an
  // empty entry has to come before s[0] is looked at.
  return std::any_of(sends.begin(), sends.end(), [](const std::string& s) { return !s.empty() && s[0] == '\x06'; });
}

// The legacy adapter programs an AAI part by words: a byte at an odd start by 02h, then per
// 256 bytes WREN, ADh with the address and a word, ADh with each further word, WRDI, a status
// read after every word before the next one; and it reads such a part in long runs.
TEST_F(Cli, LegacyAdapterProgramsAaiPartsByWordsAndReadsThemInLongRuns) {
  const char* part = "SST25VF040B";
  const std::string range = RandomBytes(0x401, 41);
  m_folder.Write("work/range.bin", range);
  const CliResult w = Sim("write", "range.bin", part,
                          {"--adapter", "tarvik", "--unprotect", "--offset", "0x1001", "--length", "0x401",
                           "--capture", Work("aai.pcap")});
  ASSERT_EQ(w.status, 0) << w.err;
  std::string expected(512u << 10, '\xFF');
  expected.replace(0x1001, range.size(), range);
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == expected);

  const std::vector<std::string> sends = LegacySpiSends(ReadFileText(Work("aai.pcap")));
  std::vector<std::string> programs;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const std::string& s = sends[i];
    if (s.empty() || (s[0] != '\xAD' && s[0] != '\x02')) continue;
    programs.push_back(s);
    // Each program is followed by a status read before anything else reaches the part.
    ASSERT_LT(i + 1, sends.size());
    EXPECT_EQ(sends[i + 1], std::string("\x05\x00", 2)) << "after send " << i;
  }
  // 0x1001 by 02h; words from 0x1002 in runs that end at 0x10FF, 0x11FF, 0x12FF, 0x13FF, 0x1401.
  ASSERT_EQ(programs.size(), 1u + 512u);
  EXPECT_EQ(programs[0], std::string("\x02\x00\x10\x01", 4) + range[0]);
  EXPECT_EQ(programs[1], std::string("\xAD\x00\x10\x02", 4) + range.substr(1, 2));
  EXPECT_EQ(programs[2], std::string("\xAD") + range.substr(3, 2));
  std::size_t withAddress = 0;
  for (const std::string& p : programs) withAddress += p.size() == 6 && p[0] == '\xAD';
  EXPECT_EQ(withAddress, 5u);
  EXPECT_EQ(programs[128], std::string("\xAD\x00\x11\x00", 4) + range.substr(0xFF, 2));
  EXPECT_EQ(programs.back(), std::string("\xAD\x00\x14\x00", 4) + range.substr(0x3FF, 2));

  const CliResult r = Sim("read", "back.bin", part,
                          {"--adapter", "tarvik", "--length", "0x10000", "--capture", Work("read.pcap")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFileText(Work("back.bin")) == expected.substr(0, 0x10000));
  const std::vector<std::string> reads = LegacySpiSends(ReadFileText(Work("read.pcap")));
  // Send phases are at most 255 bytes long: a read command's first one starts with 03h.
  const auto readCommands = std::count_if(reads.begin(), reads.end(), [](const std::string& s) {
    return s.size() == 255 && s[0] == '\x03';
  });
  EXPECT_EQ(readCommands, 0x10000 / 4096);
}

// write --smart on the KOR-TARVIK2 or the legacy adapter, over a table of cases, each ending
// with the chip equal to the image, the units and pages touched reported, and the erases and
// page programs on the wire that the report counts.
void Cli::CheckSmartWrites(bool legacy) const {
  // Adds the adapter choice to the options of a run, so the table below can serve both adapters
  // unchanged.
  const auto with = [&](std::vector<std::string> extra) {
    if (legacy) extra.insert(extra.end(), {"--adapter", "tarvik"});
    return extra;
  };
  std::string image = RandomBytes(kFlashSize, 51);
  // Three bytes are given fixed values, so it is known which bits the later changes clear or set.
  // A random byte could already hold the new value or need an erase where none is expected.
  image[0x300] = '\xFF';
  image[kFlashSize - 1] = '\xFF';
  image[0x2345] = '\x00';
  m_folder.Write("work/image.bin", image);
  ASSERT_EQ(Sim("write", "image.bin", kFlash, with({"--auto-erase"})).status, 0);
  struct Case {
    const char* name;
    std::string target;
    std::string report;
    std::size_t sectorErases, blockErases, pagePrograms;  // as sent to the chip
  };
  // The order matters: each target builds on the one before, and the chip keeps its contents from
  // case to case. The counts are therefore those of the step from the previous target, not from
  // the first image.
  std::vector<Case> cases;
  cases.push_back({"no difference", image, "smart write: 0 erase units erased, 0 pages programmed", 0, 0, 0});
  std::string oneByte = image;
  // From FFh to 0Fh four bits go from 1 to 0. Programming a Flash can do that without an erase, so
  // one page is enough.
  oneByte[0x300] = '\x0F';  // only clears bits
  cases.push_back({"one byte", oneByte, "smart write: 0 erase units erased, 1 page programmed", 0, 0, 1});
  std::string lastPage = oneByte;
  // The last byte of the chip, 0x7FFFF, in the page that starts at 0x7FF00: the end of the
  // comparison must not be missed.
  lastPage[kFlashSize - 1] = '\x0F';
  cases.push_back({"last page", lastPage, "smart write: 0 erase units erased, 1 page programmed", 0, 0, 1});
  std::string setBit = lastPage;
  // The byte at 0x2345 lies in the sector 0x2000-0x2FFF. The erase blanks all of it, so its 4096 /
  // 256 = 16 pages have to be programmed again for a single changed bit.
  setBit[0x2345] = '\x80';  // a bit 0 to 1: its sector is erased and programmed again
  cases.push_back({"bit 0 to 1", setBit, "smart write: 1 erase unit erased (1 SER), 16 pages programmed", 1, 0, 16});
  // New random data needs an erase everywhere. The largest unit has to be chosen: 8 blocks of 64
  // KB and not 128 sectors of 4 KB, and then all 524288 / 256 = 2048 pages.
  const std::string whole = RandomBytes(kFlashSize, 52);
  cases.push_back({"whole chip", whole, "smart write: 8 erase units erased (8 BER2), 2048 pages programmed", 0, 8, 2048});
  ASSERT_EQ(cases.size(), 5u);
  for (const Case& c : cases) {
    m_folder.Write("work/target.bin", c.target);
    const CliResult r = Sim("write", "target.bin", kFlash, with({"--smart", "--capture", Work("smart.pcap")}));
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_TRUE(Contains(r.out, c.report)) << c.name << ": " << r.out;
    // What was written is verified; nothing written, nothing to verify.
    EXPECT_EQ(Contains(r.err, chipwright::kVerifyOkMessage), c.target != image) << c.name;
    EXPECT_TRUE(ReadFileText(Work("chip.bin")) == c.target) << c.name;
    // The chip got the erases and page programs the report counts, and no chip erase.
    const std::string capture = ReadFileText(Work("smart.pcap"));
    if (legacy) {
      // Send phases of at most 255 bytes: a page program's first one is 255 bytes long.
      const std::vector<std::string> sends = LegacySpiSends(capture);
      const auto count = [&](std::size_t length, char opcode) {
        // Compares the length as well as the opcode. An erase sends 4 bytes, the opcode and a
        // 3-byte address. A page program is 4 + 256 = 260 bytes and is split, so counting only the
        // phase of 255 bytes counts each page once.
        return static_cast<std::size_t>(std::count_if(sends.begin(), sends.end(), [&](const std::string& send) {
          return send.size() == length && send[0] == opcode;
        }));
      };
      EXPECT_EQ(count(4, '\x20'), c.sectorErases) << c.name;
      EXPECT_EQ(count(4, '\xD8'), c.blockErases) << c.name;
      EXPECT_EQ(count(255, '\x02'), c.pagePrograms) << c.name;
      // C7h and 60h are the chip erase opcodes. Even the whole-chip case has to be done in blocks,
      // as the report says.
      EXPECT_EQ(count(1, '\xC7') + count(2, '\xC7') + count(1, '\x60') + count(2, '\x60'), 0u) << c.name;
      continue;
    }
    const std::string sent = CommandStream(BulkOutPayloads(capture));
    EXPECT_EQ(CommandsSent(sent, 4, 0x20), c.sectorErases) << c.name;
    EXPECT_EQ(CommandsSent(sent, 4, 0xD8), c.blockErases) << c.name;
    // The opcode, 3 address bytes and the 256 bytes of a full page. The send length is part of the
    // search, so other transfers with this opcode are not counted.
    EXPECT_EQ(CommandsSent(sent, 4 + 256, 0x02), c.pagePrograms) << c.name;
    EXPECT_EQ(CommandsSent(sent, 1, 0xC7) + CommandsSent(sent, 1, 0x60), 0u) << c.name;
    // The comparison read takes every page on two lines (3Bh: opcode, address, a dummy
    // byte), and no status register write comes with it.
    EXPECT_EQ(CommandsSent(sent, 5, 0x3B), kFlashSize / 256) << c.name;
    // A status register write would carry one or two data bytes after the opcode 01h, hence the
    // lengths 2 and 3.
    EXPECT_EQ(CommandsSent(sent, 2, 0x01) + CommandsSent(sent, 3, 0x01), 0u) << c.name;
  }
}

// A part without a chip erase is erased whole in the largest unit it offers: W25X05, 64 KB
// with 4 KB, 32 KB and 64 KB erases and no CER, takes one 64 KB erase, for erase and for
// write --auto-erase alike.
TEST_F(Cli, WholeChipEraseWithoutAChipEraseCommandTakesTheLargestUnit) {
  constexpr uint32_t kSize = 64 * 1024;
  m_folder.Write("work/image.bin", RandomBytes(kSize, 61));
  // The write comes first and the erase second, so the erase has data to remove and the chip must
  // be blank after the loop.
  for (const std::string command : {"write", "erase"}) {
    std::vector<std::string> extra = {"--capture", Work("erase.pcap")};
    if (command == "write") extra.push_back("--auto-erase");
    const CliResult r = Sim(command, command == "write" ? "image.bin" : "", "W25X05", extra);
    ASSERT_EQ(r.status, 0) << command << r.err;
    const std::string sent = CommandStream(BulkOutPayloads(ReadFileText(Work("erase.pcap"))));
    // One 64 KB unit covers the whole part. The same result from 16 erases of 4 KB would be
    // correct but slower, so the commands themselves are counted.
    EXPECT_EQ(CommandsSent(sent, 4, 0xD8), 1u) << command;
    EXPECT_EQ(CommandsSent(sent, 4, 0x20) + CommandsSent(sent, 4, 0x52), 0u) << command;
    EXPECT_EQ(CommandsSent(sent, 1, 0xC7) + CommandsSent(sent, 1, 0x60), 0u) << command;
  }
  EXPECT_EQ(ReadFileText(Work("chip.bin")), std::string(kSize, '\xFF'));
}

TEST_F(Cli, SmartWriteTouchesOnlyWhatDiffersAndEndsWithTheImage) {
  CheckSmartWrites(false);
  // The file target.bin is left from the check above, so the refusal concerns the two options: one
  // erases everything first, the other only where it has to.
  EXPECT_EQ(Sim("write", "target.bin", kFlash, {"--smart", "--auto-erase"}).status, 2);
  EXPECT_EQ(Sim("write", "target.bin", "24LC256", {"--smart"}).status, 2);
}

// ---- The legacy KOR-TARVIK ----

TEST_F(Cli, LegacyAdapterDetectAndPartAuto) {
  const std::vector<std::string> legacy = {"--adapter", "tarvik", "--simulate", "--settings", m_settings};
  // Each run records its transfers to the same file, so the capture has to be read before the next
  // detection.
  const auto detect = [&](const std::string& chip, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"detect", "--sim-chip", chip, "--capture", Work("detect.pcap")};
    args.insert(args.end(), legacy.begin(), legacy.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };
  const CliResult shared = detect("W25Q32JV-IQ");
  EXPECT_EQ(shared.status, 0) << shared.err;
  EXPECT_TRUE(Contains(shared.out, "JEDEC ID EF 40 16: ")) << shared.out;
  for (const char* name : {"W25Q32BV", "W25Q32FV", "W25Q32JV-IQ"}) EXPECT_TRUE(Contains(shared.out, name)) << name;
  // 9Fh and three bytes clocked in, through the legacy adapter's SPI send phase.
  const std::vector<std::string> sends = LegacySpiSends(ReadFileText(Work("detect.pcap")));
  // The length 4 is given because the text contains zero bytes; the three after the opcode clock
  // in the identification.
  EXPECT_NE(std::find(sends.begin(), sends.end(), std::string("\x9F\x00\x00\x00", 4)), sends.end());

  const CliResult above = detect("MX25L25635E");
  EXPECT_EQ(above.status, 0) << above.err;
  EXPECT_TRUE(Contains(above.out, "JEDEC ID C2 20 19: ") && Contains(above.out, "MX25L25635E")) << above.out;

  // With this adapter a missing chip and a missing supply look the same, so both give one message.
  // The KOR-TARVIK2 reports a failed read when the supply is off.
  for (const CliResult& none : {detect("none"), detect("W25Q32JV-IQ", {"--supply", "off"})}) {
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(Contains(none.err, "no chip answers")) << none.err;
  }

  const std::string image = RandomBytes(1048576, 33);
  m_folder.Write("work/image.bin", image);
  // Sim passes "auto" as the part; the chip really in the socket is named by --sim-chip among the
  // extra options.
  const CliResult write = Sim("write", "image.bin", "auto", {"--adapter", "tarvik", "--sim-chip", "S25FL008A", "--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_TRUE(Contains(write.err, "identifies as Spansion S25FL008A (JEDEC ID 01 02 13)")) << write.err;
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image);
  // The image holds the 1 MiB of the S25FL008A. The next chip has another size, and a leftover
  // image would be refused before any identification.
  std::filesystem::remove(Work("chip.bin"));
  const CliResult ambiguous = Sim("read", "out.bin", "auto", {"--adapter", "tarvik", "--sim-chip", "W25Q32JV-IQ"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_TRUE(Contains(ambiguous.err, "is shared by") && Contains(ambiguous.err, "Winbond W25Q32FV")) << ambiguous.err;
  EXPECT_FALSE(FileExists(Work("out.bin")));
}

TEST_F(Cli, LegacyAdapterProtectedChipsAreRefusedBeforeAnythingChangesThem) {
  const std::string image = RandomBytes(kFlashSize, 43);
  m_folder.Write("work/image.bin", image);
  const std::string other = RandomBytes(kFlashSize, 44);
  m_folder.Write("work/other.bin", other);
  const auto legacy = [&](const std::string& command, const std::string& file, const std::string& chip,
                          std::vector<std::string> extra) {
    // Each job names its simulated chip and records a capture under the same name, so the checks
    // below look at the file right after the job it belongs to.
    std::vector<std::string> all = {"--adapter", "tarvik", "--sim-chip", chip, "--capture", Work("legacy.pcap")};
    all.insert(all.end(), extra.begin(), extra.end());
    return Sim(command, file, kFlash, all);
  };
  ASSERT_EQ(legacy("write", "image.bin", kFlash, {"--auto-erase"}).status, 0);
  const std::string protectedChip = std::string(kFlash) + ":protect=bp";
  struct Case {
    std::string command;
    std::vector<std::string> extra;
  };
  // The smart write is in the list too: it must meet the same refusal although it chooses its
  // erases and pages itself.
  const std::vector<Case> refused = {
      {"write", {"--auto-erase"}}, {"write", {}}, {"write", {"--smart"}}, {"erase", {}}, {"erase", {"--range", "0x10000-0x1FFFF"}},
  };
  for (const Case& c : refused) {
    const CliResult r = legacy(c.command, c.command == "write" ? "other.bin" : "", protectedChip, c.extra);
    EXPECT_EQ(r.status, 2) << c.command;
    EXPECT_TRUE(Contains(r.err, "block protection is on (status register 1 = 0x1C: BP0 BP1 BP2)") &&
                Contains(r.err, "--unprotect")) << r.err;
    EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image) << c.command;
    const std::string capture = ReadFileText(Work("legacy.pcap"));
    // The adapter must have talked to the chip, at least to read the status register; only then
    // does the missing write enable mean something.
    EXPECT_FALSE(LegacySpiSends(capture).empty());
    EXPECT_FALSE(LegacySendsWriteEnable(capture)) << c.command;
  }

  const CliResult locked = legacy("write", "other.bin", std::string(kFlash) + ":protect=srp,wp=low", {"--unprotect", "--auto-erase"});
  EXPECT_EQ(locked.status, 2);
  EXPECT_TRUE(Contains(locked.err, "did not clear (status register 1 = 0x9C: BP0 BP1 BP2 SRP0)") &&
              Contains(locked.err, "WP# pin")) << locked.err;
  // The failed attempt to clear the bits must end the job before the erase that --auto-erase asks
  // for.
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image);

  for (const std::string& chip : {std::string(kFlash) + ":protect=srp", protectedChip}) {
    const CliResult cleared = legacy("write", "other.bin", chip, {"--unprotect", "--auto-erase"});
    ASSERT_EQ(cleared.status, 0) << chip << cleared.err;
    EXPECT_TRUE(Contains(cleared.err, "block protection cleared")) << cleared.err;
    EXPECT_TRUE(ReadFileText(Work("chip.bin")) == other) << chip;
    // Restores the first image on the unprotected chip, so the next round starts with contents
    // that differ from other.bin.
    ASSERT_EQ(legacy("write", "image.bin", kFlash, {"--auto-erase"}).status, 0);
  }
  EXPECT_EQ(legacy("read", "x.bin", kFlash, {"--unprotect"}).status, 2);
}

TEST_F(Cli, LegacyAdapterRangesAndSmartWrite) {
  std::string image = RandomBytes(kFlashSize, 45);
  m_folder.Write("work/image.bin", image);
  // Fills the whole chip first, so the jobs on ranges below have neighbouring data that must
  // survive.
  ASSERT_EQ(Sim("write", "image.bin", kFlash, {"--adapter", "tarvik", "--auto-erase"}).status, 0);

  const CliResult read = Sim("read", "part.bin", kFlash, {"--adapter", "tarvik", "--offset", "0x1234", "--length", "5000"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ReadFileText(Work("part.bin")), image.substr(0x1234, 5000));
  const std::string patch = RandomBytes(0x2000, 46);
  m_folder.Write("work/patch.bin", patch);
  const CliResult write =
      Sim("write", "patch.bin", kFlash, {"--adapter", "tarvik", "--offset", "0x3000", "--length", "0x2000", "--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  // Keeps the expected contents in step with the chip: only 0x3000-0x4FFF changes.
  image.replace(0x3000, 0x2000, patch);
  EXPECT_TRUE(ReadFileText(Work("chip.bin")) == image);
  std::string changed = patch;
  changed[0x10] = static_cast<char>(~changed[0x10]);
  m_folder.Write("work/changed.bin", changed);
  const CliResult differs = Sim("verify", "changed.bin", kFlash, {"--adapter", "tarvik", "--offset", "0x3000"});
  EXPECT_EQ(differs.status, 1);
  // The address is that of the part, 0x3000 + 0x10, and the value is the byte on the chip, as with
  // the other adapter.
  EXPECT_TRUE(Contains(differs.err, chipwright::FormatVerifyError(0x3010, static_cast<uint8_t>(patch[0x10]))))
      << differs.err;
  m_folder.Write("work/blank.bin", std::string(0x1000, '\xFF'));
  // 0x7F000 is the start of the last sector: 0x7F000 + 0x1000 = 0x80000. The file holds 0xFF only,
  // so the sector is blank after the job.
  ASSERT_EQ(Sim("write", "blank.bin", kFlash, {"--adapter", "tarvik", "--offset", "0x7F000", "--auto-erase"}).status, 0);
  // No length is given, so the check runs from the offset to the end of the part, which is 4096
  // bytes.
  const CliResult blank = Sim("blank-check", "", kFlash, {"--adapter", "tarvik", "--offset", "0x7F000"});
  EXPECT_EQ(blank.status, 0) << blank.err;
  EXPECT_TRUE(Contains(blank.out, "blank: 4096 bytes from 0x7F000 are 0xFF")) << blank.out;

  // The check writes an image of its own to the whole chip first, so what the steps above left
  // there does not matter.
  CheckSmartWrites(true);
}

TEST_F(Cli, LegacyAdapterFlashInFourByteMode) {
  // MX25L25635E reaches the upper 16 MiB in its 4-byte mode only.
  const std::string patch = RandomBytes(0x20000, 47);
  m_folder.Write("work/patch.bin", patch);
  // The range starts 64 KB below the 16 MiB border and ends 64 KB above it: 0xFF0000 + 0x20000 =
  // 0x1010000. One job thus has to address both halves.
  const std::vector<std::string> range = {"--adapter", "tarvik", "--offset", "0xFF0000", "--length", "0x20000"};
  std::vector<std::string> erase = range;
  // The erase option goes into a copy, because the verify and the read below use the plain range.
  erase.push_back("--auto-erase");
  const CliResult write = Sim("write", "patch.bin", "MX25L25635E", erase);
  ASSERT_EQ(write.status, 0) << write.err;
  const std::string chip = ReadFileText(Work("chip.bin"));
  ASSERT_EQ(chip.size(), 32u * 1024 * 1024);
  EXPECT_TRUE(chip.substr(0xFF0000, 0x20000) == patch);
  // Cut to 3 bytes, the address 0x1000000 becomes 0, and the upper half of the patch would land in
  // the first 64 KB. These must therefore still be blank.
  EXPECT_TRUE(chip.substr(0, 0x10000) == std::string(0x10000, '\xFF')) << "a 3-byte address wrapped";
  EXPECT_EQ(Sim("verify", "patch.bin", "MX25L25635E", range).status, 0);
  const CliResult read = Sim("read", "back.bin", "MX25L25635E", range);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_TRUE(ReadFileText(Work("back.bin")) == patch);
}

TEST_F(Cli, LegacyAdapterSpiFlashJob) {
  constexpr std::size_t kSize = 0x20000;  // W25X10: 128 KiB
  const std::string image = RandomBytes(kSize, 21);
  m_folder.Write("work/image.bin", image);
  const std::vector<std::string> legacy = {"--adapter", "tarvik"};
  const CliResult write = Sim("write", "image.bin", "W25X10", {"--adapter", "tarvik", "--auto-erase"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_TRUE(Contains(write.err, chipwright::kStatusWriteDone));
  // Looks at the simulator's file directly, before the program's own read is put to the test.
  EXPECT_EQ(ReadFileText(Work("chip.bin")), image);

  const CliResult read = Sim("read", "out.bin", "W25X10", legacy);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ReadFileText(Work("out.bin")), image);

  std::string changed = image;
  // An address inside a page and well past the first one, so a position counted only within a page
  // or a transfer would be reported wrongly.
  changed[0x1234] = static_cast<char>(~changed[0x1234]);
  m_folder.Write("work/changed.bin", changed);
  const CliResult differs = Sim("verify", "changed.bin", "W25X10", legacy);
  EXPECT_EQ(differs.status, 1);
  EXPECT_TRUE(Contains(differs.err, chipwright::FormatVerifyError(0x1234, static_cast<uint8_t>(image[0x1234]))))
      << differs.err;

  const CliResult erase = Sim("erase", "", "W25X10", {"--adapter", "tarvik", "--range", "0x1000-0x1FFF"});
  ASSERT_EQ(erase.status, 0) << erase.err;
  const std::string after = ReadFileText(Work("chip.bin"));
  ASSERT_EQ(after.size(), kSize);
  // Exactly the second sector is blank, and the data on both sides of it is unchanged. The chip
  // file is read directly, so the check does not depend on another job.
  EXPECT_EQ(after.substr(0x1000, 0x1000), std::string(0x1000, '\xFF'));
  EXPECT_EQ(after.substr(0, 0x1000), image.substr(0, 0x1000));
  EXPECT_EQ(after.substr(0x2000), image.substr(0x2000));
}

TEST_F(Cli, LegacyAdapterI2cJob) {
  // 256 bytes are the whole 24LC02B, so no fill is added and the chip file must equal the image.
  const std::string image = RandomBytes(256, 22);
  m_folder.Write("work/image.bin", image);
  const CliResult write = Sim("write", "image.bin", "24LC02B", {"--adapter", "tarvik"});
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(ReadFileText(Work("chip.bin")), image);
  const CliResult verify = Sim("verify", "image.bin", "24LC02B", {"--adapter", "tarvik"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.err, chipwright::kVerifyOkMessage));
}

TEST_F(Cli, LegacyAdapterLimitsAndFailures) {
  // The legacy adapter's clock ranges.
  const CliResult fast = Sim("read", "out.bin", "W25X10", {"--adapter", "tarvik", "--clock", "20000"});
  EXPECT_EQ(fast.status, 2);
  EXPECT_FALSE(FileExists(Work("out.bin")));
  // No adapter on the machine (the tests' node pattern names nothing).
  const CliResult none = Run({"read", "out.bin", "--part", "W25X10", "--adapter", "tarvik",
                              "--settings", m_settings});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(Contains(none.err, "KOR-TARVIK エラー: -21")) << none.err;
  EXPECT_FALSE(FileExists(Work("out.bin")));
  // An empty socket: the part stays busy, the routine's message, then the result code.
  const CliResult empty = Run({"read", "out.bin", "--part", "W25X10", "--adapter", "tarvik",
                               "--settings", m_settings},
                              {{"TARVIKAPI_SIMULATE", "CWSIM-0001 chip=none"}});
  EXPECT_EQ(empty.status, 2);
  EXPECT_TRUE(Contains(empty.err, "EEPROM からの応答がありません。")) << empty.err;
  EXPECT_TRUE(Contains(empty.err, "KOR-TARVIK エラー: -205")) << empty.err;
  // Unplugged part-way: the system's code (ENODEV) stays, and the text says the adapter is gone.
  const CliResult unplugged = Run({"read", "out.bin", "--part", "W25X10", "--adapter", "tarvik",
                                   "--settings", m_settings},
                                  {{"TARVIKAPI_SIMULATE", "CWSIM-0001 chip=W25X10 fault=unplug-after-commands:40"}});
  EXPECT_EQ(unplugged.status, 2);
  EXPECT_TRUE(Contains(unplugged.err, "KOR-TARVIK エラー: 19\n\nKOR-TARVIKが見つかりません。アダプタが取り外された"))
      << unplugged.err;
  EXPECT_FALSE(FileExists(Work("out.bin")));
}


// A unit whose protection step fails on the adapter shows that code in the table, not 0,
// and the other units are written.
TEST_F(Cli, GangTableShowsTheCodeOfAFailedProtectionStep) {
  const std::string data = RandomBytes(kFlashSize, 37);
  m_folder.Write("work/in.bin", data);
  const std::string config = "CWSIM-0001 chip=W25X40 image=" + Work("u0.bin") +
                             "; CWSIM-0002 chip=W25X40 image=" + Work("u1.bin") + " fault=no-supply";
  const CliResult r = Run({"write", "in.bin", "-p", kFlash, "--auto-erase", "--units", "0-1", "-a", "tarvik2",
                           "--settings", m_settings},
                          {{"KORTARVIK2_SIMULATE", config}});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(ReadFileText(Work("u0.bin")), data);
  const std::size_t at = r.err.find("\n   1  ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string row = r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1);
  // The code of the unit's own result-code box, whatever the adapter answered (the supply's
  // -804, or the unit's adapter missing), is the code of its row.
  const std::string box = "unit 1: KOR-TARVIK エラー: ";
  const std::size_t boxAt = r.err.find(box);
  ASSERT_NE(boxAt, std::string::npos) << r.err;
  const std::string code = r.err.substr(boxAt + box.size(), r.err.find('\n', boxAt) - boxAt - box.size());
  EXPECT_NE(code, "0");
  EXPECT_TRUE(Contains(row, "FAILED  " + code)) << r.err;
  EXPECT_TRUE(Contains(row, "the status register could not be read")) << r.err;
}

// An --image that cannot be saved is refused before the job sends anything.
TEST_F(Cli, AnImageThatCannotBeSavedIsRefusedBeforeTheJob) {
  m_folder.Write("work/in.bin", RandomBytes(kFlashSize, 38));
  for (const std::string& units : {std::string("0"), std::string("0-1")}) {
    const CliResult r = Run({"write", "in.bin", "--part", kFlash, "--simulate", "--units", units, "--image",
                             Work("no-such-folder/chip.bin"), "--settings", m_settings});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, "--image: cannot write '" + Work("no-such-folder/chip")) &&
                Contains(r.err, "does not exist")) << r.err;
    EXPECT_FALSE(Contains(r.err, "書き込み")) << r.err;
  }
}

// Ctrl-C during a gang write: each unit broken off shows the cancel code, not -400.
TEST_F(Cli, InterruptedGangShowsTheCancelCode) {
  m_folder.Write("work/in.bin", RandomBytes(kFlashSize, 39));
  const CliResult r = RunCli(InterruptedCall({"write", "in.bin", "--auto-erase", "--part", kFlash, "--simulate",
                                              "--units", "0-1", "--settings", m_settings, "--sim-timing",
                                              "realistic:0.3"}));
  EXPECT_EQ(r.status, 130) << r.err;
  for (int unit : {0, 1}) {
    const std::size_t at = r.err.find("\n   " + std::to_string(unit) + "  ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string row = r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1);
    EXPECT_TRUE(Contains(row, "FAILED  -990") && Contains(row, "interrupted")) << r.err;
  }
}

// A chip that is not there, or one that stays busy, reads as all FF: no job that reads takes
// that for the chip's contents. Each fails with the no-answer code and writes no file.
TEST_F(Cli, NoChipAnsweringFailsEveryReadingJobAndWritesNoFile) {
  const std::vector<std::string> parts = {"W25X40", "25LC640A", "W25Q32JV-IQ", "EN25QH256"};
  struct Job {
    std::string command;
    std::vector<std::string> extra;
  };
  const std::vector<Job> jobs = {
      {"read", {}}, {"verify", {}}, {"blank-check", {}}, {"read", {"--twice"}}, {"verify", {"--twice"}}};
  for (const std::string& part : parts) {
    for (const std::string& socket : {std::string("chip=none"), "chip=" + part + " fault=stuck-busy"}) {
      for (const Job& job : jobs) {
        const std::string what = part + " " + socket + " " + job.command;
        m_folder.Write("work/expected.bin", std::string(16, '\xFF'));
        std::vector<std::string> args = {job.command};
        if (job.command == "read") args.push_back("out.bin");
        if (job.command == "verify") args.push_back("expected.bin");
        for (const std::string& a : {std::string("--part"), part, std::string("--adapter"), std::string("tarvik2"),
                                     std::string("--settings"), m_settings}) {
          args.push_back(a);
        }
        args.insert(args.end(), job.extra.begin(), job.extra.end());
        const CliResult r = Run(args, {{"KORTARVIK2_SIMULATE", "CWSIM-0001 " + socket + " timing=instant"}});
        EXPECT_EQ(r.status, 2) << what << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, "no chip answers (status register 1")) << what << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, "KOR-TARVIK エラー: -803")) << what << "\n" << r.err;
        EXPECT_FALSE(Contains(r.out, "blank")) << what << "\n" << r.out;
        EXPECT_FALSE(FileExists(Work("out.bin"))) << what;
      }
    }
  }
  // The same through --simulate with an empty clip.
  const CliResult simulated = Sim("read", "out.bin", "W25X40", {"--sim-chip", "none"});
  EXPECT_EQ(simulated.status, 2);
  EXPECT_TRUE(Contains(simulated.err, "no chip answers (status register 1 reads 0xFF)")) << simulated.err;
  EXPECT_FALSE(FileExists(Work("out.bin")));
}

// A status register of all FF is no chip, not a chip whose every protection bit is set: a
// write or an erase says so on both adapters, and sends nothing that changes a chip.
TEST_F(Cli, AnEmptyClipIsNoChipAnsweringNotBlockProtection) {
  m_folder.Write("work/in.bin", RandomBytes(4096, 7));
  for (const std::string adapter : {"tarvik2", "tarvik"}) {
    for (const std::string command : {"write", "erase"}) {
      std::vector<std::string> extra = {"--sim-chip", "none", "--adapter", adapter};
      const CliResult r = Sim(command, command == "write" ? "in.bin" : "", "W25X40", extra);
      EXPECT_EQ(r.status, 2) << adapter << " " << command << "\n" << r.err;
      EXPECT_TRUE(Contains(r.err, "no chip answers (status register 1 reads 0xFF)")) << adapter << "\n" << r.err;
      EXPECT_FALSE(Contains(r.err, "block protection")) << adapter << "\n" << r.err;
    }
  }
}


// ---- For scripts: --json, exit statuses, standard output, the job log ----

nlohmann::json ParseJson(const std::string& text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << text;
  return document;
}

TEST_F(Cli, PartsAsJsonListWhatTheTextListsAndNothingMatchingIsStatusOne) {
  const CliResult names = Run({"parts", "--names", "W25Q"});
  const CliResult json = Run({"parts", "W25Q", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json parts = ParseJson(json.out)["parts"];
  ASSERT_TRUE(parts.is_array());
  std::string listed;
  for (const auto& part : parts) listed += part["name"].get<std::string>() + "\n";
  EXPECT_EQ(listed, names.out);
  bool found = false;
  for (const auto& part : parts) {
    if (part["name"] != "W25Q32JV-IQ") continue;
    found = true;
    EXPECT_EQ(part["manufacturer"], "Winbond");
    EXPECT_EQ(part["interface"], "SPI");
    EXPECT_EQ(part["type"], "FLASH");
    EXPECT_EQ(part["size"], 4194304);
    EXPECT_EQ(part["page"], 256);
  }
  EXPECT_TRUE(found) << json.out;
  // A maker's name with spaces is one value, not columns.
  const nlohmann::json all = ParseJson(Run({"parts", "--json"}).out)["parts"];
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const nlohmann::json& part) {
    return part["manufacturer"].get<std::string>().find(' ') != std::string::npos;
  }));

  for (const bool asJson : {false, true}) {
    std::vector<std::string> args = {"parts", "NO-SUCH-PART"};
    if (asJson) args.push_back("--json");
    const CliResult none = Run(args);
    EXPECT_EQ(none.status, 1) << asJson;
    EXPECT_TRUE(Contains(none.err, "no part or manufacturer matches 'NO-SUCH-PART'")) << none.err;
  }
}

TEST_F(Cli, InfoAndChecksumAsJson) {
  const CliResult info = Run({"info", "W25Q32JV-IQ", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  const nlohmann::json part = ParseJson(info.out);
  EXPECT_EQ(part["manufacturer"], "Winbond");
  EXPECT_EQ(part["name"], "W25Q32JV-IQ");
  EXPECT_EQ(part["size"], 4194304);
  EXPECT_EQ(part["opcodes"]["read"], 0x03);
  EXPECT_EQ(part["opcodes"]["wren"], 0x06);
  EXPECT_EQ(part["opcodes"]["chip_erase"], 0xC7);
  bool sector = false;
  for (const auto& unit : part["erase"]) sector = sector || (unit["command"] == "SER" && unit["bytes"] == 4096);
  EXPECT_TRUE(sector) << info.out;

  // "123456789": the check value of CRC-32 and the SHA-256 of the standard test vector.
  m_folder.Write("work/digits.bin", "123456789");
  const CliResult sums = Run({"checksum", "digits.bin", "--json"});
  ASSERT_EQ(sums.status, 0) << sums.err;
  const nlohmann::json document = ParseJson(sums.out);
  EXPECT_EQ(document["bytes"], 9);
  EXPECT_EQ(document["checksums"]["crc32"], "cbf43926");
  EXPECT_EQ(document["checksums"]["sha256"], "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
}

TEST_F(Cli, DetectAsJsonAndDetectOnTheSimulatorAsksForItsChip) {
  const CliResult r = Run({"detect", "--simulate", "--sim-chip", "W25Q32JV-IQ", "--json", "--settings", m_settings});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json document = ParseJson(r.out);
  EXPECT_EQ(document["jedec_id"], "EF4016");
  EXPECT_EQ(document["adapter"]["model"], "KOR-TARVIK2");
  EXPECT_EQ(document["adapter"]["simulated"], true);
  bool listed = false;
  for (const auto& part : document["parts"]) listed = listed || (part["name"] == "W25Q32JV-IQ" && part["in_database"] == true);
  EXPECT_TRUE(listed) << r.out;

  // Without --sim-chip the part is not known yet: the simulator's chip must be named.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"detect"},
                                               std::vector<std::string>{"read", "out.bin", "--part", "auto"}}) {
    std::vector<std::string> call = args;
    for (const char* word : {"--simulate", "--settings"}) call.push_back(word);
    call.push_back(m_settings);
    const CliResult missing = Run(call);
    EXPECT_EQ(missing.status, 2) << args[0];
    EXPECT_TRUE(Contains(missing.err, "--sim-chip NAME")) << missing.err;
    EXPECT_FALSE(Contains(missing.err, "power of two")) << missing.err;
  }
}

// The simulated W25Q128JV-IQ's SFDP tables as detect --json gives them, written out from the
// part's facts: one basic table 1.6 of 16 DWORDs at 30h; 128 Mbit; 256-byte pages; 4 KiB 20h,
// 32 KiB 52h, 64 KiB D8h; three address bytes, no way into 4-byte mode; QE in SR2 bit 1 set
// with a two-byte 01h (4); dual and quad output reads 3Bh and 6Bh with eight dummy clocks.
TEST_F(Cli, DetectAsJsonCarriesTheSfdpSummaryTheDisagreementsAndTheSupplyRange) {
  const auto detect = [&](const std::string& chip, const std::string& adapter = "tarvik2") {
    return Run({"detect", "--simulate", "--adapter", adapter, "--sim-chip", chip, "--json", "--settings",
                m_settings});
  };
  // The legacy adapter reads the same tables.
  const CliResult legacy = detect("W25Q128JV-IQ", "tarvik");
  ASSERT_EQ(legacy.status, 0) << legacy.err;
  const nlohmann::json legacyDocument = ParseJson(legacy.out);
  EXPECT_EQ(legacyDocument["adapter"]["model"], "KOR-TARVIK");
  const CliResult r = detect("W25Q128JV-IQ");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json document = ParseJson(r.out);
  // The keys there were before stay as they were.
  EXPECT_EQ(document["command"], "detect");
  EXPECT_EQ(document["jedec_id"], "EF4018");
  EXPECT_EQ(document["status"], 0);
  EXPECT_EQ(document["adapter"]["model"], "KOR-TARVIK2");
  const nlohmann::json expectedSfdp = nlohmann::json::parse(R"({
    "revision": "1.6",
    "headers": [{"id": "FF00", "revision": "1.6", "dwords": 16, "pointer": 48}],
    "size": 16777216,
    "page": 256,
    "erase": [{"bytes": 4096, "opcode": 32}, {"bytes": 32768, "opcode": 82},
              {"bytes": 65536, "opcode": 216}],
    "address_bytes": "3",
    "four_byte_entry": [],
    "four_byte_opcodes": null,
    "quad_enable": 4,
    "fast_reads": [{"mode": "1-1-2", "opcode": 59, "dummy_clocks": 8},
                   {"mode": "1-1-4", "opcode": 107, "dummy_clocks": 8}],
    "problems": []
  })");
  EXPECT_EQ(document["sfdp"], expectedSfdp) << document["sfdp"].dump(2);
  EXPECT_EQ(legacyDocument["sfdp"], expectedSfdp) << legacyDocument["sfdp"].dump(2);
  const nlohmann::json expectedPart = nlohmann::json::parse(R"({
    "manufacturer": "Winbond", "name": "W25Q128JV-IQ", "size": 16777216, "in_database": true,
    "supply": {"min": 2.7, "max": 3.6}, "sfdp_disagreements": []
  })");
  bool listed = false;
  for (const auto& part : document["parts"]) {
    if (part["name"] != "W25Q128JV-IQ") continue;
    listed = true;
    EXPECT_EQ(part, expectedPart);
  }
  EXPECT_TRUE(listed) << r.out;

  // A table that says 32 MiB: the part's disagreements are listed, the size and the three
  // address bytes that cannot reach above 16 MiB.
  const nlohmann::json lying = ParseJson(detect("W25Q128JV-IQ:sfdp-size=32M").out);
  EXPECT_EQ(lying["sfdp"]["size"], 33554432);
  for (const auto& part : lying["parts"]) {
    if (part["name"] != "W25Q128JV-IQ") continue;
    EXPECT_EQ(part["sfdp_disagreements"],
              nlohmann::json::array({"Size: the chip's table says 32 MiB, the database 16 MiB.",
                                     "Addressing: the database uses three address bytes; the chip's "
                                     "table says the part is above 16 MiB."}));
  }
  // Above 16 MiB: the 4-byte instructions the part has (13h, 0Ch, 3Ch, 6Ch, 12h, 34h and the
  // 4 KiB and 64 KiB erases 21h and DCh), entered with B7h, the extended address register
  // or its own instructions.
  const nlohmann::json large = ParseJson(detect("W25Q256JV-IQ").out);
  EXPECT_EQ(large["sfdp"]["address_bytes"], "3-or-4");
  EXPECT_EQ(large["sfdp"]["four_byte_opcodes"],
            nlohmann::json::array({0x13, 0x0C, 0x3C, 0x6C, 0x12, 0x34, 0x21, 0xDC}));
  // No SFDP: null, and nothing compared.
  const nlohmann::json none = ParseJson(detect("W25Q128JV-IQ:sfdp=none").out);
  EXPECT_TRUE(none.contains("sfdp") && none["sfdp"].is_null()) << none.dump(2);
  for (const auto& part : none["parts"]) EXPECT_TRUE(part["sfdp_disagreements"].is_null()) << part.dump();

  // info: the range, or "unknown".
  for (auto [name, supply] : {std::pair<const char*, nlohmann::json>{"W25Q64JW-IM", {{"min", 1.7}, {"max", 1.95}}},
                              {"24LC256", {{"min", 2.5}, {"max", 5.5}}},
                              {"BL24C02A", "unknown"}}) {
    const CliResult info = Run({"info", name, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(ParseJson(info.out)["supply"], supply) << name;
  }
}

TEST_F(Cli, FailingVerifyAsJsonGivesTheDifferenceRanges) {
  const std::string image = RandomBytes(kFlashSize, 51);
  m_folder.Write("work/image.bin", image);
  ASSERT_EQ(Sim("write", "image.bin", kFlash, {"--auto-erase", "-q"}).status, 0);
  std::string changed = image;
  changed[0x100] = static_cast<char>(~image[0x100]);
  changed[0x101] = static_cast<char>(~image[0x101]);
  changed[0x4000] = static_cast<char>(~image[0x4000]);
  m_folder.Write("work/changed.bin", changed);
  const CliResult r = Sim("verify", "changed.bin", kFlash, {"--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const nlohmann::json document = ParseJson(r.out);
  EXPECT_EQ(document["command"], "verify");
  EXPECT_EQ(document["part"]["name"], kFlash);
  EXPECT_EQ(document["status"], 1);
  EXPECT_EQ(document["message"], "verify difference at 0x100");
  EXPECT_EQ(document["differences"]["count"], 3);
  const nlohmann::json expected = nlohmann::json::parse(R"([{"start":256,"end":257},{"start":16384,"end":16384}])");
  EXPECT_EQ(document["differences"]["ranges"], expected) << r.out;
  // The text output stays as it was: no document without --json.
  const CliResult text = Sim("verify", "changed.bin", kFlash);
  EXPECT_TRUE(text.out.empty()) << text.out;

  const CliResult same = Sim("verify", "image.bin", kFlash, {"--json"});
  ASSERT_EQ(same.status, 0) << same.err;
  const nlohmann::json ok = ParseJson(same.out);
  EXPECT_EQ(ok["status"], 0);
  EXPECT_EQ(ok["bytes"]["verified"], kFlashSize);
  EXPECT_FALSE(ok.contains("differences"));
}

TEST_F(Cli, GangWriteAsJsonTellsWhichUnitFailedAndWhy) {
  const std::string data = RandomBytes(kFlashSize, 52);
  m_folder.Write("work/in.bin", data);
  const std::string erased(kFlashSize, '\xFF');
  std::string config;
  for (int unit = 0; unit < 4; ++unit) {
    const std::string file = "u" + std::to_string(unit) + ".bin";
    m_folder.Write("work/" + file, erased);
    config += (unit ? "; " + chipwright::SimulatedSerial(unit) + " unit=" + std::to_string(unit)
                    : chipwright::SimulatedSerial(unit)) +
              " chip=W25X40 image=" + Work(file) + (unit == 2 ? " fault=stuck-busy" : "");
  }
  const CliResult r = Run({"write", "in.bin", "-p", kFlash, "--units", "0-3", "-a", "tarvik2", "--json",
                           "--log", Work("jobs.log"), "--settings", m_settings},
                          {{"KORTARVIK2_SIMULATE", config}});
  EXPECT_EQ(r.status, 2) << r.err;
  const nlohmann::json document = ParseJson(r.out);
  EXPECT_EQ(document["status"], 2);
  EXPECT_EQ(document["failed_units"], 1);
  ASSERT_EQ(document["units"].size(), 4u) << r.out;
  for (int unit = 0; unit < 4; ++unit) {
    const nlohmann::json& entry = document["units"][static_cast<std::size_t>(unit)];
    EXPECT_EQ(entry["unit"], unit);
    if (unit == 2) {
      EXPECT_EQ(entry["status"], 2);
      EXPECT_LT(entry["result_code"].get<int>(), 0);
      EXPECT_NE(entry["message"], "ok");
      EXPECT_EQ(entry["bytes"]["written"], 0);
    } else {
      EXPECT_EQ(entry["status"], 0) << entry;
      EXPECT_EQ(entry["message"], "ok");
      EXPECT_EQ(entry["bytes"]["written"], kFlashSize);
      EXPECT_EQ(entry["bytes"]["verified"], kFlashSize);
    }
  }
  // One log line per unit, with the unit's own result.
  const std::string log = ReadFileText(Work("jobs.log"));
  std::vector<nlohmann::json> lines;
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(ParseJson(log.substr(start, end - start)));
  ASSERT_EQ(lines.size(), 4u) << log;
  for (const nlohmann::json& line : lines) {
    EXPECT_EQ(line["operation"], "write");
    EXPECT_EQ(line["status"], line["unit"] == 2 ? 2 : 0) << line;
  }
}

// flashrom's habit: a write is read back. A Flash written over old contents without an
// erase keeps bits that programming cannot set: the verify finds it, --no-verify does not.
TEST_F(Cli, WriteVerifiesByDefaultAndNoVerifySkipsIt) {
  m_folder.Write("work/chip.bin", std::string(kFlashSize, '\x00'));
  m_folder.Write("work/image.bin", RandomBytes(kFlashSize, 53));
  const CliResult unverified = Sim("write", "image.bin", kFlash, {"--no-verify", "--capture", Work("plain.pcap")});
  EXPECT_EQ(unverified.status, 0) << unverified.err;
  EXPECT_FALSE(Contains(unverified.err, chipwright::kStatusVerifying)) << unverified.err;
  EXPECT_TRUE(Contains(unverified.err, "not erased; wrote 524288 bytes from 0x0; not verified (--no-verify)")) << unverified.err;

  const CliResult verified = Sim("write", "image.bin", kFlash, {"--capture", Work("verified.pcap")});
  EXPECT_EQ(verified.status, 1) << verified.err;
  EXPECT_TRUE(Contains(verified.err, chipwright::kStatusVerifying)) << verified.err;
  // The verify's read of the whole chip is in the capture: well over the chip's size more.
  const auto plain = std::filesystem::file_size(Work("plain.pcap"));
  const auto withVerify = std::filesystem::file_size(Work("verified.pcap"));
  EXPECT_GT(withVerify, plain + kFlashSize) << plain << " " << withVerify;

  const CliResult erased = Sim("write", "image.bin", kFlash, {"--auto-erase", "--json"});
  EXPECT_EQ(erased.status, 0) << erased.err;
  const nlohmann::json document = ParseJson(erased.out);
  EXPECT_EQ(document["verify_after_write"], true);
  EXPECT_EQ(document["bytes"]["erased"], kFlashSize);
  EXPECT_EQ(document["bytes"]["written"], kFlashSize);
  EXPECT_EQ(document["bytes"]["verified"], kFlashSize);
  EXPECT_TRUE(Contains(erased.err, "erased 0x0-0x7FFFF; wrote 524288 bytes from 0x0; verified 524288 bytes")) << erased.err;
}

TEST_F(Cli, FailedWritesToStandardOutputFailTheCommand) {
  // A full disk: status 2 and a message.
  CliCall full;
  full.program = "/bin/sh";
  full.args = {"-c", "exec \"$0\" info W25Q32JV-IQ >/dev/full", CliPath()};
  const CliResult r = RunCli(full);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "cannot write to standard output: No space left on device")) << r.err;
  // A reader that has gone away: status 2, no death by SIGPIPE, every command.
  const std::string script =
      "import os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "p = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE)\n"
      "print(p.returncode)\n";
  m_folder.Write("closed.py", script);
  m_folder.Write("work/digits.bin", "123456789");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"parts"}, std::vector<std::string>{"info", "W25Q32JV-IQ"},
        std::vector<std::string>{"checksum", Work("digits.bin")}, std::vector<std::string>{"parts", "--json"},
        std::vector<std::string>{"--help"}}) {
    CliCall closed;
    closed.program = "/usr/bin/python3";
    closed.args = {m_folder.File("closed.py"), CliPath()};
    closed.args.insert(closed.args.end(), args.begin(), args.end());
    const CliResult c = RunCli(closed);
    EXPECT_EQ(c.out, "2\n") << args[0] << "\n" << c.err;
  }
}

TEST_F(Cli, GlobalOptionsGoBeforeOrAfterTheCommand) {
  const CliResult before = Run({"--quiet", "--json", "--settings", m_settings, "info", "W25Q32JV-IQ"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(ParseJson(before.out)["name"], "W25Q32JV-IQ");
  const CliResult equals = Run({"--settings=" + m_settings, "-q", "blank-check", "-p", "24LC256", "--simulate"});
  EXPECT_EQ(equals.status, 0) << equals.err;
  EXPECT_TRUE(Contains(equals.out, "blank: 32768 bytes")) << equals.out;
  const CliResult missing = Run({"--settings", m_folder.File("missing.ini"), "info", "W25Q32JV-IQ"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(Contains(missing.err, "missing.ini")) << missing.err;
  const CliResult unknown = Run({"--part", "W25X40", "read", "x.bin"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(Contains(unknown.err, "unknown option '--part' before the command")) << unknown.err;
}

// Eight processes append to one log at once, fifty jobs each: every line arrives whole.
TEST_F(Cli, ConcurrentJobLogsKeepEveryLineWhole) {
  constexpr int kProcesses = 8, kJobs = 50;
  const std::string log = Work("production.log");
  std::vector<std::thread> workers;
  std::vector<int> failures(kProcesses, 0);
  for (int p = 0; p < kProcesses; ++p) {
    workers.emplace_back([&, p] {
      for (int j = 0; j < kJobs; ++j) {
        const CliResult r = Run({"blank-check", "-p", "24LC16B", "--simulate", "-q", "--settings", m_settings,
                                 "--log", log});
        if (r.status != 0) ++failures[static_cast<std::size_t>(p)];
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(failures[static_cast<std::size_t>(p)], 0) << p;
  const std::string text = ReadFileText(log);
  int lines = 0;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const nlohmann::json line = ParseJson(text.substr(start, end - start));
    ASSERT_TRUE(line.is_object());
    for (const char* key : {"time", "host", "part", "adapter", "serial", "unit", "operation", "file",
                            "image_sha256", "chip_sha256", "result_code", "seconds"})
      ASSERT_TRUE(line.contains(key)) << key;
    EXPECT_EQ(line["operation"], "blank-check");
    EXPECT_EQ(line["part"], "24LC16B");
    // 2 KiB of 0xFF.
    EXPECT_EQ(line["chip_sha256"], "d0ff1b294b5288d1ae1421eadf5b2d38a8752b76d472ff30bed9028e25b1c5b8") << line;
  }
  EXPECT_EQ(lines, kProcesses * kJobs);
  EXPECT_EQ(text.back(), '\n');
}


TEST_F(Cli, AdaptersListsTheSimulatedUnitsWithSerialsAndFirmware) {
  const CliResult text = Run({"adapters", "--simulate", "--unit", "3"});
  ASSERT_EQ(text.status, 0) << text.err;
  const CliResult json = Run({"adapters", "--simulate", "--unit", "3", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json units = ParseJson(json.out)["tarvik2"];
  ASSERT_EQ(units.size(), 4u) << json.out;
  for (int unit = 0; unit < 4; ++unit) {
    const nlohmann::json& u = units[static_cast<std::size_t>(unit)];
    EXPECT_EQ(u["unit"], unit);
    // The library reports the last five characters of the serial text.
    const std::string serial = chipwright::SimulatedSerial(unit);
    EXPECT_EQ(u["serial"], serial.substr(serial.size() - 5));
    EXPECT_EQ(u["firmware"], "2.1.0.7");
    EXPECT_EQ(u["may_open"], true);
    EXPECT_EQ(u["held_elsewhere"], false);
    EXPECT_TRUE(Contains(text.out, "   " + std::to_string(unit) + "  " + u["serial"].get<std::string>())) << text.out;
  }
  // The legacy adapter of the simulation, which identifies itself with its firmware version.
  const nlohmann::json legacy = ParseJson(json.out)["tarvik"];
  ASSERT_EQ(legacy.size(), 1u) << json.out;
  EXPECT_EQ(legacy[0]["node"], 1);
  EXPECT_EQ(legacy[0]["may_open"], true);
  EXPECT_TRUE(legacy[0]["firmware"].is_string()) << json.out;
  EXPECT_TRUE(Contains(text.out, "KOR-TARVIK at node 1: firmware " + legacy[0]["firmware"].get<std::string>() + ", free"))
      << text.out;
  const CliResult gaps = Run({"adapters", "--simulate", "--units", "2,5", "--json"});
  ASSERT_EQ(gaps.status, 0) << gaps.err;
  EXPECT_EQ(ParseJson(gaps.out)["tarvik2"].size(), 6u) << gaps.out;
  const CliResult refused = Run({"adapters", "--unit", "3"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(Contains(refused.err, "use them with --simulate")) << refused.err;
}

// A program copied away from its adapter library names the file and where it looked.
TEST_F(Cli, MissingAdapterLibraryNamesTheFileAndTheFoldersSearched) {
  const std::string folder = m_folder.File("alone");
  mkdir(folder.c_str(), 0755);
  const std::string bin = std::filesystem::path(CliPath()).parent_path().string();
  for (const char* name : {"chipwright-cli", "EEPROMData.ini"})
    std::filesystem::copy_file(bin + "/" + name, folder + "/" + name);
  // The legacy library is linked by the program itself; only the KOR-TARVIK2 one is loaded by name.
  for (const auto& entry : std::filesystem::directory_iterator(bin)) {
    if (entry.path().filename().string().rfind("libtarvikapi.so", 0) == 0)
      std::filesystem::copy(entry.path(), folder + "/" + entry.path().filename().string(),
                            std::filesystem::copy_options::copy_symlinks);
  }
  CliCall call;
  call.program = folder + "/chipwright-cli";
  call.args = {"read", Work("out.bin"), "-p", kFlash, "-a", "tarvik2", "--settings", m_settings};
  call.unset = {"LD_LIBRARY_PATH", "KORTARVIK2_SIMULATE"};
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, chipwright::kLibraryNotFoundMessage)) << r.err;
  EXPECT_TRUE(Contains(r.err, "the adapter library 'libKORTARVIK2.so' was not found; searched ")) << r.err;
  EXPECT_TRUE(Contains(r.err, folder)) << r.err;
  EXPECT_FALSE(FileExists(Work("out.bin")));
}


// 4 MiB at 100 kHz: 4194304 × 8 clocks = 335.5 s, 5.6 minutes; at the adapter's 50 MHz
// (48 MHz on its divider) 0.7 s. Said before the read starts; short jobs say nothing.
TEST_F(Cli, AJobOverAMinuteNamesItsTimeAndTheFastestClock) {
  const CliResult slow = Run({"read", "big.bin", "-p", "W25Q32JV-IQ", "--simulate", "--settings", m_settings});
  ASSERT_EQ(slow.status, 0) << slow.err;
  const std::string note = "this job takes about 5.6 minutes at 100 kHz; the KOR-TARVIK2 runs SPI up to 50000 kHz: "
                           "--clock 50000 (or SPI_Freq=50000 in the settings file) takes about 0.7 seconds";
  const std::size_t at = slow.err.find(note);
  ASSERT_NE(at, std::string::npos) << slow.err;
  EXPECT_LT(at, slow.err.find(chipwright::kStatusReading)) << slow.err;

  const CliResult fast = Run({"read", "big.bin", "-p", "W25Q32JV-IQ", "--simulate", "--clock", "50000", "--settings", m_settings});
  ASSERT_EQ(fast.status, 0) << fast.err;
  EXPECT_FALSE(Contains(fast.err, "this job takes about")) << fast.err;
  const std::string settings = m_folder.Write("fast.ini", "[KOR_TARVIK]\nSPI_Freq=20000\n");
  const CliResult configured = Run({"read", "big.bin", "-p", "W25Q32JV-IQ", "--simulate", "--settings", settings});
  EXPECT_FALSE(Contains(configured.err, "this job takes about")) << configured.err;
}


// ---- Help, manual page and completion hold to the option tables ----

std::string SourceFile(const std::string& path) {
  const char* source = std::getenv("CHIPWRIGHT_SOURCE_DIR");
  return ReadFileText(std::string(source ? source : ".") + "/" + path);
}

// "--no-verify" as the manual page's source spells it: "\-\-no\-verify".
std::string ManualSpelling(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST_F(Cli, HelpAndManualPageListEveryOptionOfTheTables) {
  const std::string page = SourceFile("packaging/chipwright-cli.1.in");
  ASSERT_FALSE(page.empty());
  for (const std::string& command : CommandNames()) {
    const CliResult help = Run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_TRUE(Contains(page, ".B " + ManualSpelling(command)) || Contains(page, ".BI \"" + command) ||
                Contains(page, ".BR \"" + command))
        << command;
    for (const OptionSpec& option : CommandOptions(command)) {
      const std::string name = std::string("--") + option.longName;
      EXPECT_TRUE(Contains(help.out, name)) << command << " " << name;
      EXPECT_TRUE(Contains(page, ManualSpelling(name))) << command << " " << name;
    }
  }
  for (const char* text : {"130", "143", "realistic:", "TARVIKAPI_SIMULATE", "TARVIKAPI_CAPTURE",
                           "TARVIKAPI_DEVICE_PATTERN", "KORTARVIK2_SIMULATE", "jedec_id", "result_code",
                           "differences", "failed_units", "chip_sha256"})
    EXPECT_TRUE(Contains(page, ManualSpelling(text)) || Contains(page, text)) << text;
}

TEST_F(Cli, CompletionScriptsAreTheOnesTheTablesMake) {
  EXPECT_EQ(SourceFile("packaging/chipwright-cli.bash"), BashCompletion())
      << "regenerate with: chipwright-cli completion bash > packaging/chipwright-cli.bash";
  EXPECT_EQ(SourceFile("packaging/_chipwright-cli"), ZshCompletion())
      << "regenerate with: chipwright-cli completion zsh > packaging/_chipwright-cli";
  const CliResult bash = Run({"completion", "bash"});
  EXPECT_EQ(bash.status, 0);
  EXPECT_EQ(bash.out, BashCompletion());
}

// Over every command: what bash offers after "-" is exactly what the command's parser takes,
// and "--opt=value" completes the value.
TEST_F(Cli, CompletionOffersNoOptionTheCommandRefuses) {
  const std::string script = m_folder.Write("complete.sh",
      "source \"$1\"\n"
      "shift\n"
      "COMP_WORDS=(\"$@\")\n"
      "COMP_CWORD=$(($# - 1))\n"
      "_chipwright_cli\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
  const std::string completion = m_folder.Write("chipwright-cli.bash", BashCompletion());
  auto offered = [&](std::vector<std::string> words) {
    CliCall call;
    call.program = "/bin/bash";
    call.args = {script, completion, CliPath()};
    call.args.insert(call.args.end(), words.begin(), words.end());
    call.workFolder = m_work;
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) lines.push_back(r.out.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  for (const std::string& command : CommandNames()) {
    const std::vector<OptionSpec> specs = CommandOptions(command);
    std::vector<std::string> expected;
    for (const OptionSpec& option : specs) {
      expected.push_back(std::string("--") + option.longName);
      if (option.shortName) expected.push_back(std::string("-") + option.shortName);
    }
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> got = offered({command, "-"});
    EXPECT_EQ(got, expected) << command;
    for (const std::string& word : got) {
      const OptionSpec* found = nullptr;
      for (const OptionSpec& option : specs)
        if (word == std::string("--") + option.longName || (option.shortName && word == std::string("-") + option.shortName))
          found = &option;
      ASSERT_NE(found, nullptr) << word;
      std::vector<std::string> args = {word};
      if (found->valueName) args.push_back("1");
      ParsedOptions parsed;
      std::string error;
      EXPECT_TRUE(ParseOptions(specs, args, &parsed, &error)) << command << " " << word << ": " << error;
    }
  }
  // The options detect and checksum lacked before are not offered.
  EXPECT_TRUE(offered({"detect", "--pa"}).empty());
  EXPECT_TRUE(offered({"checksum", "--checks"}).empty());
  // --opt=value, split by bash at '=' or as one word; files for file operands.
  EXPECT_EQ(offered({"read", "x.bin", "--format", "=", "ih"}), std::vector<std::string>{"ihex"});
  EXPECT_EQ(offered({"read", "x.bin", "--format=ih"}), std::vector<std::string>{"--format=ihex"});
  m_folder.Write("work/image-one.bin", "1");
  EXPECT_EQ(offered({"write", "image-o"}), std::vector<std::string>{"image-one.bin"});
  const std::vector<std::string> parts = offered({"info", "W25Q32JV-I"});
  EXPECT_NE(std::find(parts.begin(), parts.end(), "W25Q32JV-IQ"), parts.end());
  const std::vector<std::string> top = offered({""});
  EXPECT_NE(std::find(top.begin(), top.end(), "adapters"), top.end());
  EXPECT_NE(std::find(top.begin(), top.end(), "--json"), top.end());
}

}  // namespace
}  // namespace cli::testing
