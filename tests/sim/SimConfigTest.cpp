// SPDX-License-Identifier: MIT
// The configuration text, the chip catalogue, image files and the control interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/AtomicFile.h"
#include "sim/chips/ChipCatalogue.h"
#include "sim/chips/SimConfig.h"
#include "sim/tarvik2/SimControl.h"
#include "tests/sim/SimHarness.h"

using namespace simtest;

namespace {

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/sim-" + std::to_string(::getpid()) + "-" + name;
}

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace

TEST(SimConfig, ParsesEveryOption) {
  std::string error;
  auto config = sim::ParseSimConfig(
      "  KT-1 chip=spi-flash:size=8M,page=256,jedec=C84017,qe=sr1 image=/tmp/x.bin fill=0x00 "
      "timing=realistic:0.5 code-blocks=4 response-blocks=2 supply=external:1.8 pullups=none "
      "interface=i2c vid=0x1234 pid=0x5678 update-mode=yes fault=lose-block:3 "
      "fault=hold-report:2:100 fault=stretch-program:3 ;; KT-2 chip=24LC256  ",
      &error);
  ASSERT_TRUE(config) << error;
  ASSERT_EQ(config->adapters.size(), 2u);
  const sim::AdapterConfig& a = config->adapters[0];
  EXPECT_EQ(a.serial, "KT-1");
  EXPECT_TRUE(a.hasChip);
  EXPECT_EQ(a.chip.size, 8u * 1024 * 1024);
  EXPECT_EQ(a.chip.jedecId, (std::vector<uint8_t>{0xC8, 0x40, 0x17}));
  EXPECT_EQ(a.chip.quadEnable, sim::QuadEnable::Sr1Bit6);
  EXPECT_EQ(a.imagePath, "/tmp/x.bin");
  EXPECT_EQ(a.fill, 0x00);
  EXPECT_TRUE(a.realistic);
  EXPECT_DOUBLE_EQ(a.timeScale, 0.5);
  EXPECT_EQ(a.codeBlocks, 4u);
  EXPECT_EQ(a.responseBlocks, 2u);
  EXPECT_TRUE(a.externalSupply);
  EXPECT_DOUBLE_EQ(a.externalVolts, 1.8);
  EXPECT_FALSE(a.boardPullups);
  EXPECT_EQ(a.powerOnInterface, 1);
  EXPECT_EQ(a.vendorId, 0x1234);
  EXPECT_EQ(a.productId, 0x5678);
  EXPECT_TRUE(a.updateMode);
  EXPECT_EQ(a.faults.loseBlock, 3);
  EXPECT_EQ(a.faults.holdReport, 2);
  EXPECT_EQ(a.faults.holdReportMs, 100u);
  EXPECT_EQ(a.faults.programStretch, 3u);
  EXPECT_EQ(config->adapters[1].faults.programStretch, 1u);
  EXPECT_EQ(config->adapters[1].chip.name, "24LC256");
  EXPECT_TRUE(sim::ParseSimConfig("   ", &error)->adapters.empty());
}

TEST(SimConfig, MalformedTextNamesTheBadItem) {
  struct Case {
    const char* text;
    const char* mentions;
  } cases[] = {
      {"KT1 chp=W25Q32JV", "'chp'"},
      {"KT1 chip=W25Q999", "W25Q999"},
      {"KT1 code-blocks=0", "code-blocks"},
      {"KT1 code-blocks=x", "'x'"},
      {"KT1 timing=fast", "timing"},
      {"KT1 supply=battery", "supply"},
      {"KT1 fault=lose-block", "lose-block"},
      {"KT1 fault=sparks", "sparks"},
      {"KT1 fault=stretch-program:1", "stretch-program"},
      {"KT1 fault=stretch-program", "stretch-program"},
      {"KT1 chip=spi-flash:page=256", "size"},
      {"KT1 chip=spi-flash:size=3M", "size"},
      {"KT1 chip=spi-flash:size=4M,qe=maybe", "qe"},
      {"KT1 chip=24LC256:bogus=1", "bogus"},
      {"KT1 image", "'image'"},
      {"WAY-TOO-LONG-SERIAL chip=none", "WAY-TOO-LONG-SERIAL"},
      {"KT1 chip=none; KT1 chip=none", "twice"},
      {"KT1 chip=W25Q32JV:sfdp=/nonexistent/table.bin", "sfdp"},
      {"KT1 chip=W25Q32JV:sfdp-size=0", "sfdp-size"},
      {"KT1 chip=W25Q32JV:sfdp-size=7", "sfdp-size"},
      {"KT1 chip=24LC256:sfdp=none", "sfdp"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(sim::ParseSimConfig(c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.text << " -> " << error;
    std::string transportError;
    EXPECT_EQ(sim::CreateSimulatedTransport(c.text, &transportError), nullptr);
    EXPECT_FALSE(transportError.empty());
  }
}

// What a flash part answers to 5Ah: its own table unless told otherwise.
TEST(SimConfig, TheSfdpOptionsChooseTheTable) {
  std::string error;
  const std::string file = TempPath("given.sfdp");
  std::ofstream(file, std::ios::binary) << "SFDP\x06\x01";
  auto config = sim::ParseSimConfig(
      "KT1 chip=W25Q32JV; KT2 chip=W25Q32JV:sfdp=none; KT3 chip=W25Q32JV:sfdp=" + file +
          "; KT4 chip=W25Q32JV:sfdp-size=8M,sfdp=built",
      &error);
  std::remove(file.c_str());
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->adapters[0].chip.sfdp, sim::ChipFacts::Sfdp::Built);
  EXPECT_EQ(config->adapters[0].chip.sfdpStatedSize, 0u);
  EXPECT_EQ(config->adapters[1].chip.sfdp, sim::ChipFacts::Sfdp::None);
  EXPECT_EQ(config->adapters[2].chip.sfdp, sim::ChipFacts::Sfdp::Given);
  EXPECT_EQ(config->adapters[2].chip.sfdpBytes,
            (std::vector<uint8_t>{'S', 'F', 'D', 'P', 0x06, 0x01}));
  EXPECT_EQ(config->adapters[3].chip.sfdp, sim::ChipFacts::Sfdp::Built);
  EXPECT_EQ(config->adapters[3].chip.sfdpStatedSize, 8u * 1024 * 1024);
}

// The rows of spi_nor_4byte.csv: how each part reaches the addresses above 16 MiB.
TEST(SimConfig, TheCatalogueKnowsHowLargeFlashReachesItsUpperAddresses) {
  const sim::ChipFacts* jv = sim::FindCataloguePart("W25Q256JV-IQ");
  ASSERT_TRUE(jv);
  EXPECT_EQ(jv->size, 33554432u);
  EXPECT_TRUE(jv->fourByteOpcodes);
  EXPECT_TRUE(jv->fourByteMode);
  EXPECT_EQ(jv->earWriteOp, 0xC5);
  EXPECT_EQ(jv->earReadOp, 0xC8);
  std::map<uint8_t, std::pair<uint32_t, bool>> erases;
  for (const auto& e : jv->erases) erases[e.opcode] = {e.size, e.fourByteAddress};
  EXPECT_EQ(erases[0x21], std::make_pair(4096u, true));
  EXPECT_EQ(erases[0xDC], std::make_pair(65536u, true));
  EXPECT_EQ(erases[0x20], std::make_pair(4096u, false));
  EXPECT_EQ(erases[0xD8], std::make_pair(65536u, false));

  const sim::ChipFacts* mx = sim::FindCataloguePart("MX25L25635E");
  ASSERT_TRUE(mx);
  EXPECT_FALSE(mx->fourByteOpcodes);
  EXPECT_TRUE(mx->fourByteMode);
  EXPECT_EQ(mx->fourByteStatusBit, 0x20);  // Macronix: bit 5 of the register 15h reads

  const sim::ChipFacts* fv = sim::FindCataloguePart("W25Q256FV");
  ASSERT_TRUE(fv);
  EXPECT_FALSE(fv->fourByteOpcodes);
  EXPECT_TRUE(fv->fourByteModeNeedsWren);
  EXPECT_TRUE(fv->exitSetsEar);

  const sim::ChipFacts* mt = sim::FindCataloguePart("MT25QL01G");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->size, 134217728u);
  bool has5C = false;
  for (const auto& e : mt->erases) has5C |= e.opcode == 0x5C && e.size == 32768 && e.fourByteAddress;
  EXPECT_TRUE(has5C);

  const sim::ChipFacts* s25 = sim::FindCataloguePart("S25FL512S");
  ASSERT_TRUE(s25);
  EXPECT_EQ(s25->earWriteOp, 0x17);
  EXPECT_TRUE(s25->earBit7SelectsFourByte);
}

// Micron's parts above 16 MiB have the flag status register; those whose notes name a die
// erase are stacks of dice of that size, each erased by C4h.
TEST(SimConfig, TheCatalogueKnowsMicronsFlagStatusRegisterAndStacksOfDice) {
  const struct {
    const char* part;
    bool flagStatus;
    uint32_t dieSize;
  } cases[] = {{"MT25QL512", true, 0},           {"MT25QL256", true, 0},
               {"MT25QL01G", true, 64u << 20},   {"MT25QU02G", true, 64u << 20},
               {"N25Q512A13G", true, 32u << 20}, {"N25Q00AA11G", true, 32u << 20},
               {"MT35XU02G", true, 64u << 20},   {"MT25QL128", false, 0},
               {"W25Q256JV-IQ", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const sim::ChipFacts* f = sim::FindCataloguePart(c.part);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->flagStatusRegister, c.flagStatus);
    EXPECT_EQ(f->dieSize, c.dieSize);
    const auto dieErase = std::find_if(f->erases.begin(), f->erases.end(),
                                       [](const sim::EraseCommand& e) { return e.opcode == 0xC4; });
    EXPECT_EQ(dieErase != f->erases.end(), c.dieSize != 0);
    if (dieErase != f->erases.end()) {
      EXPECT_EQ(dieErase->size, c.dieSize);
    }
  }
}

TEST(SimConfig, TheCatalogueHoldsEveryRowOfTheTables) {
  const auto& parts = sim::CatalogueParts();
  EXPECT_EQ(parts.size(), 571u + 179u + 105u + 169u);
  const sim::ChipFacts* jv = sim::FindCataloguePart("w25q32jv");
  ASSERT_TRUE(jv);
  EXPECT_EQ(jv->name, "W25Q32JV-IM");
  const sim::ChipFacts* c16 = sim::FindCataloguePart("24LC16B");
  ASSERT_TRUE(c16);
  EXPECT_EQ(c16->kind, sim::ChipKind::I2cEeprom);
  EXPECT_EQ(c16->blockBitFirst, 1);
  EXPECT_EQ(c16->blockBitCount, 3);
  EXPECT_EQ(c16->writeCycle, 5000);
  const sim::ChipFacts* bv = sim::FindCataloguePart("W25Q32BV");
  ASSERT_TRUE(bv);
  EXPECT_TRUE(bv->oneByteWrsrClearsSr2);
  EXPECT_FALSE(bv->accepts31h);
  const sim::ChipFacts* sst = sim::FindCataloguePart("SST25LF020A");
  ASSERT_TRUE(sst);
  EXPECT_TRUE(sst->jedecId.empty());
  EXPECT_EQ(sst->statusWriteEnable, sim::StatusWriteEnable::EwsrOnly);
  EXPECT_TRUE(sst->protectedAtPowerUp);
  EXPECT_TRUE(sst->byteProgramOnly);
  const sim::ChipFacts* amic = sim::FindCataloguePart("A25L16PT");
  ASSERT_TRUE(amic);
  bool hasLayout = false;
  for (const auto& e : amic->erases) {
    if (e.opcode == 0xD8) hasLayout = e.layout.size() == 31 + 1 + 1 + 1 + 2;
  }
  EXPECT_TRUE(hasLayout);
  EXPECT_EQ(sim::FindCataloguePart("NOPE123"), nullptr);
}

// Rows of the later tables: each maker's own page size at one density, and the values a row
// leaves "unknown" replaced by the family's (5 ms write cycle, a 2.7-3.6 V part).
TEST(SimConfig, CatalogueRowsKeepTheirOwnPageSizeAndFillWhatIsUnknown) {
  struct Case {
    const char* name;
    sim::ChipKind kind;
    uint32_t size, page;
    sim::Micros writeCycle;
    double minVolts, maxVolts;
  };
  const Case cases[] = {
      {"BL24C02A", sim::ChipKind::I2cEeprom, 256, 16, 3000, 2.7, 3.6},
      {"FT24C02", sim::ChipKind::I2cEeprom, 256, 16, 5000, 2.5, 5.5},
      {"HT24LC02", sim::ChipKind::I2cEeprom, 256, 8, 5000, 2.4, 5.5},
      {"24AA00", sim::ChipKind::I2cEeprom, 16, 1, 4000, 1.8, 5.5},
      {"GT24C64", sim::ChipKind::I2cEeprom, 8192, 32, 5000, 2.7, 3.6},
      {"HN58X24256", sim::ChipKind::I2cEeprom, 32768, 64, 15000, 1.8, 5.5},
      {"CAT25C03", sim::ChipKind::SpiEeprom, 256, 16, sim::kSpiEepromWriteCycle, 2.7, 3.6},
      {"R1EX25512A", sim::ChipKind::SpiEeprom, 65536, 128, sim::kSpiEepromWriteCycle, 1.8, 5.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::ChipFacts* f = sim::FindCataloguePart(c.name);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(f->size, c.size);
    EXPECT_EQ(f->pageSize, c.page);
    EXPECT_EQ(f->writeCycle, c.writeCycle);
    EXPECT_DOUBLE_EQ(f->minVolts, c.minVolts);
    EXPECT_DOUBLE_EQ(f->maxVolts, c.maxVolts);
    EXPECT_FALSE(f->ferroelectric);
  }
  // A new Flash row with its identification, two address bytes of the CAT25C03 as given.
  const sim::ChipFacts* xm = sim::FindCataloguePart("XM25QH64B");
  ASSERT_TRUE(xm);
  EXPECT_EQ(xm->jedecId, (std::vector<uint8_t>{0x20, 0x60, 0x17}));
  EXPECT_EQ(xm->quadEnable, sim::QuadEnable::Sr1Bit6);
  EXPECT_EQ(sim::FindCataloguePart("CAT25C03")->addressBytes, 2);
}

TEST(SimConfig, NonUniformBootBlocksEraseTheirOwnSize) {
  Host host("SC01 chip=A25L16PT fill=0x00");
  auto adapter = sim::FindAdapter("SC01");
  Program p;
  p.Mode(0);
  p.Power(true);
  p.Spi({0x06}, 0);
  p.Spi({0xD8, 0x1F, 0x90, 0x00}, 0);  // inside the 16 KiB block at 0x1F8000
  p.WaitStatus(0x05, 40000, 10);
  p.End();
  RunProgram(host, p);
  Bytes before, inside, after;
  adapter->ReadChip(0x1F7FFF, 1, &before);
  adapter->ReadChip(0x1F8000, 0x4000, &inside);
  adapter->ReadChip(0x1FC000, 1, &after);
  EXPECT_EQ(before, Bytes{0x00});
  EXPECT_EQ(inside, Bytes(0x4000, 0xFF));
  EXPECT_EQ(after, Bytes{0x00});
}

TEST(SimImage, WrittenContentsSurviveARestartOfTheModel) {
  std::string path = TempPath("image1.bin");
  std::remove(path.c_str());
  {
    Host host("IM01 chip=24LC02B image=" + path);
    Program p;
    p.Mode(1);
    p.Power(true);
    p.I2cWrite(0x50, {0x10, 0xCA, 0xFE});
    p.I2cAck(0x50);
    p.End();
    RunOutcome out = RunProgram(host, p);
    ASSERT_TRUE(out.ended);
    auto adapter = sim::FindAdapter("IM01");
    ASSERT_TRUE(WaitFor([&] { return adapter->Stats().imageSaves >= 1; }));
  }
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(path, &contents));
  ASSERT_EQ(contents.size(), 256u);
  EXPECT_EQ(static_cast<uint8_t>(contents[0x10]), 0xCA);
  EXPECT_EQ(static_cast<uint8_t>(contents[0x11]), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(contents[0x12]), 0xFF);

  // A new model of the same chip loads them.
  Host again("IM01b chip=24LC02B image=" + path);
  Program q;
  q.Mode(1);
  q.Power(true);
  uint16_t read = q.I2cRead(0x50, {0x10}, 2);
  q.End();
  std::vector<Response> r = RunAndParse(again, q);
  EXPECT_EQ(FindResponse(r, read)->data, (Bytes{0xCA, 0xFE}));
  // Reading changes nothing, so nothing is saved.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sim::FindAdapter("IM01b")->Stats().imageSaves, 0u);
  std::remove(path.c_str());
}

TEST(SimImage, AnImageOfTheWrongSizeIsRefused) {
  std::string path = TempPath("image2.bin");
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string(100, 'x')));
  std::string error;
  EXPECT_EQ(sim::CreateSimulatedTransport("IM02 chip=24LC02B image=" + path, &error), nullptr);
  EXPECT_NE(error.find(path), std::string::npos);
  EXPECT_NE(error.find("100"), std::string::npos);
  std::remove(path.c_str());
}

TEST(SimImage, UnplugSavesWhatChanged) {
  std::string path = TempPath("image3.bin");
  std::remove(path.c_str());
  Host host("IM03 chip=spi-flash:size=64K image=" + path);
  EXPECT_EQ(sim::HandleControlRequest("write IM03 0x20 0102"), "ok");
  EXPECT_EQ(sim::HandleControlRequest("unplug IM03"), "ok");
  auto adapter = sim::FindAdapter("IM03");
  ASSERT_TRUE(WaitFor([&] { return adapter->Stats().imageSaves >= 1; }));
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(path, &contents));
  ASSERT_EQ(contents.size(), 65536u);
  EXPECT_EQ(contents[0x20], 1);
  EXPECT_EQ(contents[0x21], 2);
  std::remove(path.c_str());
}

// "save" writes the images of a set side by side; adapters that share one file save it in
// their order, so that the file ends up holding the last one's chip, as one after the other.
TEST(SimImage, SaveOfASetKeepsTheLastContentsOfASharedFile) {
  const std::string shared = TempPath("image-shared.bin"), own = TempPath("image-own.bin");
  std::remove(shared.c_str());
  std::remove(own.c_str());
  Host host("SV01 chip=spi-flash:size=64K image=" + shared +
            "; SV02 chip=spi-flash:size=64K image=" + own +
            "; SV03 chip=spi-flash:size=64K image=" + shared);
  EXPECT_EQ(sim::HandleControlRequest("write SV01 0x20 0101"), "ok");
  EXPECT_EQ(sim::HandleControlRequest("write SV02 0x20 0202"), "ok");
  EXPECT_EQ(sim::HandleControlRequest("write SV03 0x20 03"), "ok");
  ASSERT_EQ(sim::HandleControlRequest("save"), "ok");
  std::string sharedContents, ownContents;
  ASSERT_TRUE(platform::ReadWholeFile(shared, &sharedContents));
  ASSERT_TRUE(platform::ReadWholeFile(own, &ownContents));
  ASSERT_EQ(sharedContents.size(), 65536u);
  ASSERT_EQ(ownContents.size(), 65536u);
  EXPECT_EQ(sharedContents[0x20], 3);
  EXPECT_EQ(static_cast<uint8_t>(sharedContents[0x21]), 0xFF);
  EXPECT_EQ(ownContents[0x20], 2);
  EXPECT_EQ(ownContents[0x21], 2);
  std::remove(shared.c_str());
  std::remove(own.c_str());
}

TEST(SimControlText, RequestsAndReplies) {
  Host host("CT01 chip=24LC02B");
  EXPECT_EQ(sim::HandleControlRequest("list"), "ok CT01");
  EXPECT_EQ(sim::HandleControlRequest("write CT01 0x10 a0b1"), "ok");
  EXPECT_EQ(sim::HandleControlRequest("read CT01 0x10 3"), "ok a0b1ff");
  EXPECT_EQ(sim::HandleControlRequest("fill CT01 0x5A"), "ok");
  EXPECT_EQ(sim::HandleControlRequest("read CT01 254 2"), "ok 5a5a");
  EXPECT_EQ(sim::HandleControlRequest("read CT01 255 2").rfind("error:", 0), 0u);
  EXPECT_EQ(sim::HandleControlRequest("write CT01 0 abc").rfind("error:", 0), 0u);
  EXPECT_EQ(sim::HandleControlRequest("read NOBODY 0 1").rfind("error:", 0), 0u);
  EXPECT_EQ(sim::HandleControlRequest("frobnicate CT01").rfind("error:", 0), 0u);
  EXPECT_EQ(sim::HandleControlRequest("").rfind("error:", 0), 0u);

  std::string path = TempPath("dump.bin");
  EXPECT_EQ(sim::HandleControlRequest("dump CT01 " + path), "ok");
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(path, &contents));
  EXPECT_EQ(contents, std::string(256, '\x5A'));
  contents[7] = 0x07;
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, contents));
  EXPECT_EQ(sim::HandleControlRequest("load CT01 " + path), "ok");
  EXPECT_EQ(sim::HandleControlRequest("read CT01 7 1"), "ok 07");
  std::remove(path.c_str());

  // Reset requests are counted by request number.
  host.ControlOut(0x01);
  host.ControlOut(0x01);
  host.ControlIn(0x41, 8);
  std::string stats = sim::HandleControlRequest("stats CT01");
  EXPECT_EQ(stats.rfind("ok ", 0), 0u);
  EXPECT_NE(stats.find("control-0x01=2"), std::string::npos) << stats;
  EXPECT_NE(stats.find("control-0x41=1"), std::string::npos) << stats;
  EXPECT_EQ(sim::HandleControlRequest("reset-stats CT01"), "ok");
  EXPECT_EQ(sim::HandleControlRequest("stats CT01").find("control-0x01"), std::string::npos);
  EXPECT_EQ(sim::HandleControlRequest("status CT01"), "ok registers= stuck-busy=0 present=1");
}

TEST(SimControlText, AttachReplacesTheAdaptersOfTheBench) {
  Host host("CT02 chip=none");
  ASSERT_EQ(host.transport->Enumerate(false).size(), 1u);
  EXPECT_EQ(sim::HandleControlRequest("attach CT03 chip=W25Q32JV; CT04 chip=24LC256"), "ok");
  auto list = host.transport->Enumerate(false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].serialNumber, "CT03");
  EXPECT_EQ(list[1].serialNumber, "CT04");
  // The old adapter is gone: its handle no longer takes requests.
  EXPECT_EQ(host.ControlIn(0x41, 8).status, TransferStatus::Error);
  EXPECT_EQ(sim::HandleControlRequest("list"), "ok CT03 CT04");
  EXPECT_EQ(sim::HandleControlRequest("attach CT05 chip=nothing").rfind("error:", 0), 0u);
  EXPECT_EQ(host.transport->Enumerate(false).size(), 2u);
}

TEST(SimTransport, OpensAnAdapterByItsExactPathOnly) {
  Host host("TP01 chip=none; TP02 chip=none");
  auto list = host.transport->Enumerate(false);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& info : list) EXPECT_TRUE(host.transport->Open(info)) << info.path;
  EXPECT_TRUE(host.transport->Enumerate(true).empty());
  for (const char* path : {"sim:TP0", "sim:TP011", "sim:", "TP01", "xim:TP01", "sim:tp01", ""}) {
    chipwright::transport::usb::DeviceInfo info = list.front();
    info.path = path;
    EXPECT_FALSE(host.transport->Open(info)) << "'" << path << "'";
  }
}

TEST(SimTransport, AnEnumerationSeesOneBenchWhileItIsReplaced) {
  Host host("TR01 chip=none; TR02 chip=none");
  const std::vector<std::string> first = {"TR01", "TR02"};
  const std::vector<std::string> second = {"TR03", "TR04", "TR05"};
  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  std::atomic<long> mixed{0};
  std::vector<std::thread> units;
  for (int i = 0; i < 4; ++i) {
    units.emplace_back([&] {
      while (!stop) {
        std::vector<std::string> serials;
        for (const auto& info : host.transport->Enumerate(false)) {
          serials.push_back(info.serialNumber);
          // An adapter replaced since the list was made may be gone: then there is no device.
          if (host.transport->Open(info)) ++opened;
        }
        // Between the two benches none is plugged in: the old adapters go before the new come.
        if (!serials.empty() && serials != first && serials != second) ++mixed;
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    const bool toSecond = round % 2 == 0;
    EXPECT_EQ(sim::HandleControlRequest(toSecond ? "attach TR03 chip=none; TR04 chip=none; TR05 chip=none"
                                                 : "attach TR01 chip=none; TR02 chip=none"),
              "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (std::thread& unit : units) unit.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(opened, 0);
  auto last = host.transport->Enumerate(false);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].serialNumber, "TR01");
}

TEST(SimImage, AFileThatCannotBeReadIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = TempPath("image4.bin");
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string(256, 'k')));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  std::string error;
  EXPECT_EQ(sim::CreateSimulatedTransport("IM04 chip=24LC02B image=" + path, &error), nullptr);
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  ::chmod(path.c_str(), 0600);
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(path, &contents));
  EXPECT_EQ(contents, std::string(256, 'k'));
  std::remove(path.c_str());
}

TEST(SimImage, AFailedSaveIsReportedAndTriedAgain) {
  std::string folder = TempPath("nofolder");
  Host host("IM05 chip=24LC02B image=" + folder + "/chip.bin");
  auto adapter = sim::FindAdapter("IM05");
  ASSERT_TRUE(adapter->WriteChip(0, {1}));
  std::string why;
  EXPECT_FALSE(adapter->SaveImage(&why));
  EXPECT_FALSE(why.empty());
  EXPECT_NE(sim::HandleControlRequest("status IM05").find("save-error="), std::string::npos);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_TRUE(adapter->SaveImage(&why)) << why;
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(folder + "/chip.bin", &contents));
  EXPECT_EQ(contents[0], 1);
  std::remove((folder + "/chip.bin").c_str());
  ::rmdir(folder.c_str());
}
