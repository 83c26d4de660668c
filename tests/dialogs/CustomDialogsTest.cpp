// SPDX-License-Identifier: MIT
// The custom-part dialogs' rules: the sections they write, byte for byte; the hex fields;
// save, delete and OK with their messages; and what the main window does with the result.
#include <gtest/gtest.h>

#include <string>

#include "dialogs/CustomEntryList.h"
#include "dialogs/HexByteField.h"
#include "dialogs/I2cCustomModel.h"
#include "dialogs/SpiCustomModel.h"
#include "model/CustomParts.h"
#include "model/ProgramState.h"
#include "platform/ProfileFile.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

namespace chipwright {
namespace {

using test_support::ReadFileText;
using test_support::RecordingUserInterface;
using test_support::TempFolder;

int CapacityIndex(int bytes) { return MemorySizeIndexOf(bytes); }

int PageIndex(int capacity, int page) {
  const std::vector<int> sizes = PageSizeChoices(capacity);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] == page) return static_cast<int>(i);
  return -1;
}

int EraseIndex(int kb) {
  for (std::size_t i = 0; i < kEraseSizeChoicesKb.size(); ++i)
    if (kEraseSizeChoicesKb[i] == kb) return static_cast<int>(i);
  return -1;
}

// The Flash part of the worked example: 4 MiB, 256-byte pages, 3-byte addresses, with erase
// commands and dual/quad commands.
SpiCustomForm ExampleFlashForm(const std::string& name) {
  SpiCustomForm form;
  form.name = name;
  form.capacityIndex = CapacityIndex(4 * 1024 * 1024);
  form.pageSizeIndex = PageIndex(4 * 1024 * 1024, 256);
  form.addressTypeIndex = 2;
  form.instructions = {"03h", "02h", "04h", "06h", "05h", "01h"};
  form.flash = true;
  form.eraseOpcodes = {"20h", "D8h", "52h", "C7h"};
  form.eraseSizeIndex = {EraseIndex(4), EraseIndex(64), EraseIndex(32)};
  form.dualQuad = true;
  form.dualQuadOpcodes = {"3Bh", "00h", "6Bh", "32h"};
  form.dummyCounts = {"08h", "00h", "08h", "00h"};
  form.enableMethod = 1;
  form.enableOperands = {"40h", ""};
  form.disableMethod = 1;
  form.disableOperands = {"00h", ""};
  return form;
}

class CustomDialogs : public testing::Test {
 protected:
  std::string Settings() const { return m_folder.File("Chipwright.ini"); }
  std::string Text() const { return ReadFileText(Settings()); }
  platform::ProfileFile File() const {
    platform::ProfileFile file;
    file.Load(Settings());
    return file;
  }

  TempFolder m_folder;
  RecordingUserInterface m_ui;
};

TEST_F(CustomDialogs, FlashPartWithDualQuadIsWrittenExactly) {
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = model.Open();
  form = ExampleFlashForm("MyFlash");
  ASSERT_TRUE(model.Save(&form));
  const std::string text = Text();
  EXPECT_NE(text.find("[SPICustomDevice]\n"), std::string::npos) << text;
  for (const char* line : {"Device001_Name=MyFlash\n", "Device001_MemorySize=4194304\n",
                           "Device001_PageSize=256\n", "Device001_AddressType=3\n",
                           "Device001_Inst=03h, 02h, 04h, 06h, 05h, 01h, \n",
                           "Device001_InstErase=20h, d8h, 52h, c7h, 4, 64, 32\n",
                           "Device001_Quad=3bh, 00h, 6bh, 32h, 08h, 00h, 08h, 00h\n",
                           "Device001_QuadEnable=01h, 40h\n", "Device001_QuadDisable=01h, 00h\n",
                           "Device001_Type=1\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0].text, "MyFlash\n\nを保存しました。");
  EXPECT_EQ(m_ui.messages[0].icon, MessageIcon::kInformation);
}

TEST_F(CustomDialogs, EepromWithoutDualQuadWritesOnlyItsSixKeys) {
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = model.Open();
  form.name = "  25LC640-like  ";
  form.capacityIndex = CapacityIndex(8192);
  SpiCustomModel::CapacityChanged(&form);
  form.pageSizeIndex = PageIndex(8192, 32);
  form.addressTypeIndex = 1;
  ASSERT_TRUE(model.Save(&form));
  EXPECT_EQ(form.name, "25LC640-like");
  platform::ProfileFile file = File();
  EXPECT_EQ(file.Keys("SPICustomDevice"),
            (std::vector<std::string>{"Device001_Name", "Device001_MemorySize", "Device001_PageSize",
                                      "Device001_AddressType", "Device001_Inst", "Device001_Type"}));
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device001_Type", ""), "0");
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device001_Inst", ""), "00h, 00h, 00h, 00h, 00h, 00h,");
}

TEST_F(CustomDialogs, QuadMethodsWriteTheOperandsTheyUse) {
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = ExampleFlashForm("Q");
  form.enableMethod = 0;
  form.enableOperands = {"40h", "41h"};
  form.disableMethod = 2;
  form.disableOperands = {"00h", "02h"};
  ASSERT_TRUE(model.Save(&form));
  EXPECT_EQ(File().GetString("SPICustomDevice", "Device001_QuadEnable", ""), "00h");
  EXPECT_EQ(File().GetString("SPICustomDevice", "Device001_QuadDisable", ""), "02h, 00h, 02h");
}

TEST_F(CustomDialogs, DeletingRenumbersTheLaterEntriesAndKeepsOtherSections) {
  m_folder.Write("Chipwright.ini", "; my notes\n[Adapter]\nSPI_Freq=2000\n");
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = model.Open();
  for (const char* name : {"Charlie", "alpha", "Bravo"}) {
    form = ExampleFlashForm(name);
    ASSERT_TRUE(model.Save(&form));
  }
  // Sorted by name, letter case ignored.
  platform::ProfileFile file = File();
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device001_Name", ""), "alpha");
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device002_Name", ""), "Bravo");
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device003_Name", ""), "Charlie");

  m_ui.answers = {true};
  form.name = "bravo";
  ASSERT_TRUE(model.Delete(&form));
  EXPECT_EQ(form.name, "");
  EXPECT_EQ(m_ui.messages.back().text, "選択されているデータを削除します。\n\nよろしいですか？");
  file = File();
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device002_Name", ""), "Charlie");
  EXPECT_FALSE(file.Find("SPICustomDevice", "Device003_Name").has_value());
  EXPECT_FALSE(file.Find("SPICustomDevice", "Device003_Inst").has_value());
  EXPECT_EQ(file.GetString("Adapter", "SPI_Freq", ""), "2000");
  EXPECT_NE(Text().find("; my notes"), std::string::npos);

  // A name that is not kept does nothing, without a word.
  const size_t messages = m_ui.messages.size();
  form.name = "Delta";
  EXPECT_FALSE(model.Delete(&form));
  EXPECT_EQ(m_ui.messages.size(), messages);
}

TEST_F(CustomDialogs, SavingANameInOtherLetterCaseAsksAndTakesTheNewCase) {
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = ExampleFlashForm("MyPart");
  ASSERT_TRUE(model.Save(&form));
  form.name = "MYPART";
  m_ui.answers = {false};
  EXPECT_FALSE(model.Save(&form));
  EXPECT_EQ(m_ui.messages.back().text, "このカスタム名はすでに登録されています。\n\n上書きしますか?");
  EXPECT_EQ(File().GetString("SPICustomDevice", "Device001_Name", ""), "MyPart");
  m_ui.answers = {true};
  EXPECT_TRUE(model.Save(&form));
  EXPECT_EQ(File().GetString("SPICustomDevice", "Device001_Name", ""), "MYPART");
  EXPECT_FALSE(File().Find("SPICustomDevice", "Device002_Name").has_value());
}

TEST_F(CustomDialogs, EmptyNamesAndNamesTheFileCannotHoldAreRefused) {
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = ExampleFlashForm("   ");
  EXPECT_FALSE(model.Save(&form));
  EXPECT_FALSE(model.Delete(&form));
  ProgramState state;
  EXPECT_FALSE(model.Accept(form, &state));
  ASSERT_EQ(m_ui.messages.size(), 3u);
  for (const auto& message : m_ui.messages) EXPECT_EQ(message.text, "カスタム名を入力してください。");

  for (const std::string& name : {std::string("A\nB"), std::string("A\r[Adapter]"),
                                 std::string(1200, 'x')}) {
    form.name = name;
    EXPECT_FALSE(model.Save(&form)) << name.size();
  }
  EXPECT_FALSE(test_support::FileExists(Settings()));
}

TEST_F(CustomDialogs, AFileThatCannotBeReadIsNotOverwritten) {
  // A folder in place of the file: it exists and cannot be read as a file.
  std::filesystem::create_directory(Settings());
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = ExampleFlashForm("X");
  EXPECT_FALSE(model.Save(&form));
  EXPECT_TRUE(model.Entries().empty());
  ASSERT_FALSE(m_ui.messages.empty());
  EXPECT_EQ(m_ui.messages.back().icon, MessageIcon::kError);
  EXPECT_EQ(m_ui.messages.back().text.rfind("設定ファイルに保存できませんでした。", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(Settings()));
}

TEST(CustomDialogRules, PageSizesFollowTheCapacity) {
  EXPECT_EQ(PageSizeChoices(16), (std::vector<int>{2, 4, 8, 16}));
  EXPECT_EQ(PageSizeChoices(1024).back(), 1024);
  EXPECT_EQ(PageSizeChoices(4 * 1024 * 1024).back(), 1024);
  EXPECT_EQ(PageSizeChoices(4 * 1024 * 1024).size(), 10u);
  SpiCustomForm form;
  form.capacityIndex = 5;
  form.pageSizeIndex = 3;
  form.addressTypeIndex = 2;
  SpiCustomModel::CapacityChanged(&form);
  EXPECT_EQ(form.pageSizeIndex, 0);
  EXPECT_EQ(form.AddressType(), 1);
}

TEST(CustomDialogRules, HexFields) {
  struct Case {
    const char* typed;
    const char* kept;
    int value;
  } cases[] = {
      {"a0h", "A0h", 0xA0}, {"A0", "A0", 0},     {"10", "10", 10},     {"FF", "FF", 0},
      {"", "", 0},          {"zz1x", "1", 1},    {"1234", "123", 123}, {"c7H", "C7H", 0xC7},
      {"-5", "5", 5},       {"ffh", "FFh", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string kept = FilterHexFieldText(c.typed);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(HexFieldValue(kept), c.value);
  }
  EXPECT_EQ(FormatHexField(0xA0), "A0h");
  EXPECT_EQ(FormatHexField(0x05), "05h");
}

TEST_F(CustomDialogs, KeptEntriesAreShownAsWritten) {
  m_folder.Write("Chipwright.ini",
                 "[SPICustomDevice]\n"
                 "Device001_Name=QuadNoDisable\nDevice001_MemorySize=2097152\n"
                 "Device001_PageSize=256\nDevice001_AddressType=3\n"
                 "Device001_Inst=03h, 02h, 04h, 06h, 05h, 01h, \n"
                 "Device001_InstErase=20h, d8h, 52h, c7h, 4, 64, 32\n"
                 "Device001_Quad=3bh, 00h, 6bh, 32h, 08h, 00h, 08h, 00h\n"
                 "Device001_QuadEnable=01h, 40h\nDevice001_Type=1\n"
                 "Device002_Name=Odd\nDevice002_MemorySize=12345\nDevice002_PageSize=48\n"
                 "Device002_AddressType=9\nDevice002_Type=0\n"
                 "Device003_Name=Large\nDevice003_MemorySize=134217728\n"
                 "Device003_PageSize=256\nDevice003_AddressType=6\n"
                 "Device003_Inst=03h, 02h, 04h, 06h, 05h, 01h\nDevice003_Type=1\n");
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = model.Open();
  ASSERT_EQ(model.Entries().size(), 3u);
  EXPECT_EQ(form.name, "QuadNoDisable");
  EXPECT_FALSE(form.dualQuad) << "Quad without QuadDisable is shown unticked";
  EXPECT_EQ(form.dualQuadOpcodes[0], "00h");
  EXPECT_TRUE(form.flash);
  EXPECT_EQ(form.eraseOpcodes[1], "D8h");
  EXPECT_EQ(kEraseSizeChoicesKb[form.eraseSizeIndex[1]], 64);
  EXPECT_EQ(form.Capacity(), 2097152);
  EXPECT_EQ(form.PageSize(), 256);
  EXPECT_EQ(form.AddressType(), 3);
  EXPECT_EQ(form.instructions[5], "01h");

  // Values the lists do not offer leave the lists where they were.
  model.ShowEntry(1, &form);
  EXPECT_EQ(form.name, "Odd");
  EXPECT_EQ(form.Capacity(), 2097152);
  EXPECT_EQ(form.PageSize(), 256) << "an unlisted capacity runs no capacity change";
  EXPECT_EQ(form.AddressType(), 3);
  EXPECT_FALSE(form.flash);
  EXPECT_EQ(form.eraseOpcodes[0], "00h");
  EXPECT_EQ(kEraseSizeChoicesKb[form.eraseSizeIndex[0]], 4);

  // A Flash above 16 MiB: its capacity and its 4-byte address type are offered.
  model.ShowEntry(2, &form);
  EXPECT_EQ(form.name, "Large");
  EXPECT_EQ(form.Capacity(), 134217728);
  EXPECT_EQ(form.AddressType(), 6);
}

TEST_F(CustomDialogs, OkHandsThePartToTheWindowAndTheCommandLineReadsTheSavedOne) {
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = ExampleFlashForm("Kept");
  ASSERT_TRUE(model.Save(&form));
  ProgramState state;
  state.m_settingsPath = Settings();
  state.m_customDualQuadSet.dor = 0x99;
  ASSERT_TRUE(model.Accept(form, &state));
  SelectCustomPart(state, kInterfaceSpi);
  EXPECT_EQ(state.m_partIndex, 1);
  EXPECT_EQ(state.m_manufacturerIndex, -1);
  EXPECT_EQ(state.m_manufacturerName, "(Custom Parameters)");
  const MemoryDevice& device = state.m_currentSpiDevice;
  EXPECT_EQ(device.deviceType, kDeviceFlash);
  EXPECT_EQ(device.eraseSetIndex, 1);
  EXPECT_EQ(device.dualQuadSetIndex, 1);
  EXPECT_EQ(state.m_currentSpiInstructions.chipErase, -1);
  EXPECT_EQ(state.m_currentEraseSet.ber1Opcode, 0xD8);
  EXPECT_EQ(state.m_currentEraseSet.ber2SizeKb, 32);
  EXPECT_EQ(state.m_currentDualQuadSet.qor, 0x6B);
  EXPECT_EQ(state.m_currentQuadModeSet.Method(true), 1);
  EXPECT_EQ(state.m_currentQuadModeSet.Data1(true), 0x40);

  // What the command line reads back from the file is the same part.
  CustomSpiPart read;
  ASSERT_TRUE(ParseCustomSpiEntry(File(), 1, &read));
  EXPECT_EQ(read.device.name, device.name);
  EXPECT_EQ(read.device.memorySize, device.memorySize);
  EXPECT_EQ(read.device.pageSize, device.pageSize);
  EXPECT_EQ(read.device.addressType, device.addressType);
  EXPECT_EQ(read.device.deviceType, device.deviceType);
  EXPECT_EQ(read.instructions.wrsr, state.m_currentSpiInstructions.wrsr);
  EXPECT_EQ(read.eraseSet.serOpcode, state.m_currentEraseSet.serOpcode);
  EXPECT_EQ(read.eraseSet.ber1SizeKb, state.m_currentEraseSet.ber1SizeKb);
  EXPECT_EQ(read.dualQuadSet.dorDummy, state.m_currentDualQuadSet.dorDummy);
  EXPECT_EQ(read.quadModeSet.Data1(true), state.m_currentQuadModeSet.Data1(true));

  // OK without a save: the part is used but not remembered.
  form.name = "NotKept";
  form.dualQuad = false;
  form.flash = false;
  ASSERT_TRUE(model.Accept(form, &state));
  EXPECT_EQ(state.m_customEraseSet.serOpcode, -1);
  EXPECT_EQ(state.m_customSpiDevice.dualQuadSetIndex, -1);
  EXPECT_EQ(state.m_customDualQuadSet.qor, 0x6B) << "unticked Dual/Quad leaves the set as it was";
  SelectCustomPart(state, kInterfaceSpi);
  EXPECT_EQ(state.m_partIndex, -1);
}

// Every opcode, size and dummy count of the form lands in its own field of the sets, each
// value different so that two fields taken for each other show.
TEST_F(CustomDialogs, OkPutsEveryValueIntoItsOwnField) {
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = ExampleFlashForm("Distinct");
  form.instructions = {"0Bh", "12h", "14h", "16h", "15h", "11h"};
  form.eraseOpcodes = {"21h", "DCh", "5Ch", "60h"};
  form.eraseSizeIndex = {EraseIndex(2), EraseIndex(64), EraseIndex(16)};
  form.dualQuadOpcodes = {"3Ch", "A2h", "6Ch", "34h"};
  form.dummyCounts = {"01h", "02h", "03h", "04h"};
  ProgramState state;
  state.m_settingsPath = Settings();
  ASSERT_TRUE(model.Accept(form, &state));

  const SpiInstructionSet& i = state.m_customSpiInstructions;
  EXPECT_EQ(std::vector<int>({i.read, i.write, i.wrdi, i.wren, i.rdsr, i.wrsr, i.chipErase}),
            std::vector<int>({0x0B, 0x12, 0x14, 0x16, 0x15, 0x11, -1}));
  const SpiEraseSet& e = state.m_customEraseSet;
  EXPECT_EQ(std::vector<int>({e.serOpcode, e.ber1Opcode, e.ber2Opcode, e.cerOpcode}),
            std::vector<int>({0x21, 0xDC, 0x5C, 0x60}));
  EXPECT_EQ(std::vector<int>({e.serSizeKb, e.ber1SizeKb, e.ber2SizeKb}), std::vector<int>({2, 64, 16}));
  const SpiDualQuadSet& q = state.m_customDualQuadSet;
  EXPECT_EQ(std::vector<int>({q.dor, q.dpp, q.qor, q.qpp}), std::vector<int>({0x3C, 0xA2, 0x6C, 0x34}));
  EXPECT_EQ(std::vector<int>({q.dorDummy, q.dppDummy, q.qorDummy, q.qppDummy}),
            std::vector<int>({1, 2, 3, 4}));

  // Not a Flash: no erase command at all.
  form.flash = false;
  ASSERT_TRUE(model.Accept(form, &state));
  EXPECT_EQ(std::vector<int>({e.serOpcode, e.ber1Opcode, e.ber2Opcode, e.cerOpcode, e.serSizeKb,
                              e.ber1SizeKb, e.ber2SizeKb}),
            std::vector<int>(7, -1));
}

TEST_F(CustomDialogs, I2cEntryIsWrittenExactly) {
  I2cCustomModel model(Settings(), m_ui);
  I2cCustomForm form = model.Open();
  EXPECT_EQ(form.Capacity(), 16);
  EXPECT_EQ(form.PageSize(), 2);
  EXPECT_EQ(form.AddressType(), 1);
  EXPECT_EQ(form.deviceAddress, "A0h");
  form.name = "24C02";
  form.capacityIndex = CapacityIndex(256);
  I2cCustomModel::CapacityChanged(&form);
  form.pageSizeIndex = PageIndex(256, 8);
  ASSERT_TRUE(model.Save(&form));
  EXPECT_NE(Text().find("[I2CCustomDevice]\nDevice001_Name=24C02\nDevice001_MemorySize=256\n"
                        "Device001_PageSize=8\nDevice001_DeviceAddress=A0h\n"
                        "Device001_AddressType=1\n"),
            std::string::npos)
      << Text();

  form.deviceAddress = "a0";
  ProgramState state;
  ASSERT_TRUE(model.Accept(form, &state));
  EXPECT_EQ(state.m_customI2cDevice.deviceAddress, 0);
  form.deviceAddress = FilterHexFieldText("a0h");
  ASSERT_TRUE(model.Accept(form, &state));
  EXPECT_EQ(state.m_customI2cDevice.deviceAddress, 0xA0);
  EXPECT_EQ(state.m_customI2cDevice.memorySize, 256);

  // Deleting entry 1 of 2 makes the other one entry 1.
  form.name = "24C04";
  ASSERT_TRUE(model.Save(&form));
  m_ui.answers = {true};
  form.name = "24C02";
  ASSERT_TRUE(model.Delete(&form));
  platform::ProfileFile file = File();
  EXPECT_EQ(file.GetString("I2CCustomDevice", "Device001_Name", ""), "24C04");
  EXPECT_FALSE(file.Find("I2CCustomDevice", "Device002_Name").has_value());

  MemoryDevice read;
  ASSERT_TRUE(ParseCustomI2cEntry(file, 1, &read));
  EXPECT_EQ(read.deviceAddress, 0xA0);
  EXPECT_EQ(read.pageSize, 8);
}

TEST_F(CustomDialogs, HostileSectionsOpenAndLoseNothingUnchanged) {
  std::string text = "[Other]\nKeep=1\n[SPICustomDevice]\n";
  for (int n = 1; n <= 10000; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "Device%03d_", n);
    text += std::string(key) + "Name=Part" + std::to_string(n) + "\n";
    text += std::string(key) + "MemorySize=99999999999999\n";
    text += std::string(key) + "Inst=zz, , ,,,\n";
    if (n % 3 == 0) text += "garbage line without equals\n";
  }
  text += "[I2CCustomDevice]\nDevice001_Name=A\nDevice001_DeviceAddress=\n";
  m_folder.Write("Chipwright.ini", text);
  SpiCustomModel spi(Settings(), m_ui);
  SpiCustomForm form = spi.Open();
  EXPECT_EQ(spi.Entries().size(), 10000u);
  I2cCustomModel i2c(Settings(), m_ui);
  I2cCustomForm i2cForm = i2c.Open();
  EXPECT_EQ(i2c.Entries().size(), 1u);
  EXPECT_EQ(i2cForm.deviceAddress, "00h");
  // Saving an I2C entry keeps the SPI section and the other section as they were.
  i2cForm.name = "B";
  ASSERT_TRUE(i2c.Save(&i2cForm));
  platform::ProfileFile file = File();
  EXPECT_EQ(file.GetString("Other", "Keep", ""), "1");
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device10000_Name", ""), "Part10000");
  EXPECT_EQ(file.GetString("I2CCustomDevice", "Device002_Name", ""), "B");
}

// The dialogs have no field for a part's supply range: saving over an entry, or saving
// another one, keeps the range that the entry's "Voltage" key states.
TEST_F(CustomDialogs, SavingKeepsTheSupplyRangeOfTheEntries) {
  m_folder.Write("Chipwright.ini",
                 "[SPICustomDevice]\nDevice001_Name=MyPart\nDevice001_MemorySize=4194304\n"
                 "Device001_PageSize=256\nDevice001_Voltage=1.65-1.95\n"
                 "[I2CCustomDevice]\nDevice001_Name=Eeprom\nDevice001_MemorySize=256\n"
                 "Device001_PageSize=8\nDevice001_Voltage=1.7-5.5\n");
  SpiCustomModel spi(Settings(), m_ui);
  spi.Open();
  SpiCustomForm form = ExampleFlashForm("MyPart");
  m_ui.answers = {true};
  ASSERT_TRUE(spi.Save(&form));
  form = ExampleFlashForm("Another");
  ASSERT_TRUE(spi.Save(&form));
  I2cCustomModel i2c(Settings(), m_ui);
  I2cCustomForm i2cForm = i2c.Open();
  i2cForm.name = "Eeprom";
  m_ui.answers = {true};
  ASSERT_TRUE(i2c.Save(&i2cForm));
  const platform::ProfileFile file = File();
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device001_Name", ""), "Another");
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device001_Voltage", "-"), "-");
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device002_Name", ""), "MyPart");
  EXPECT_EQ(file.GetString("SPICustomDevice", "Device002_Voltage", "-"), "1.65-1.95");
  EXPECT_EQ(file.GetString("I2CCustomDevice", "Device001_Voltage", "-"), "1.7-5.5");
}

// The write method's check boxes: no key while none is ticked, so that entries without one
// are written as they always were; the words of the ticked ones otherwise.
TEST_F(CustomDialogs, TheWriteMethodKeyIsWrittenOnlyForATickedBox) {
  SpiCustomModel model(Settings(), m_ui);
  model.Open();
  SpiCustomForm plain = ExampleFlashForm("Plain");
  ASSERT_TRUE(model.Save(&plain));
  EXPECT_EQ(Text().find("WriteMethod"), std::string::npos) << Text();
  const std::string before = Text();

  SpiCustomForm sst = ExampleFlashForm("Sst");
  sst.writeMethod.ewsrBeforeWrsr = true;
  sst.writeMethod.protectedAtPowerUp = true;
  ASSERT_TRUE(model.Save(&sst));
  EXPECT_NE(Text().find("Device002_WriteMethod=EWSR, PowerUpBP\n"), std::string::npos) << Text();
  // The entry of the other part is as it was.
  EXPECT_EQ(Text().substr(0, Text().find("Device002_")), before) << Text();

  // Unticking them all takes the key away again.
  model.ShowEntry(1, &sst);
  EXPECT_TRUE(sst.writeMethod.ewsrBeforeWrsr);
  EXPECT_TRUE(sst.writeMethod.protectedAtPowerUp);
  EXPECT_FALSE(sst.writeMethod.aaiWordProgram);
  sst.writeMethod = WriteMethod{};
  m_ui.answers = {true};
  ASSERT_TRUE(model.Save(&sst));
  EXPECT_EQ(Text().find("WriteMethod"), std::string::npos) << Text();
}

TEST_F(CustomDialogs, AKeptWriteMethodIsWrittenBackAsItWasWhileTheBoxesAgree) {
  const std::string text =
      "[SPICustomDevice]\n"
      "Device001_Name=Compact\nDevice001_MemorySize=2097152\nDevice001_PageSize=256\n"
      "Device001_AddressType=3\nDevice001_Inst=03h, 02h, 04h, 06h, 05h, 01h, \n"
      "Device001_InstErase=20h, d8h, 52h, c7h, 4, 64, 32\nDevice001_Type=1\n"
      "Device001_WriteMethod=PowerUpLock,EWSR\n"
      "Device002_Name=Unknown\nDevice002_MemorySize=2097152\nDevice002_PageSize=256\n"
      "Device002_AddressType=3\nDevice002_Inst=03h, 02h, 04h, 06h, 05h, 01h, \n"
      "Device002_InstErase=20h, d8h, 52h, c7h, 4, 64, 32\nDevice002_Type=1\n"
      "Device002_WriteMethod=Toggle\n";
  m_folder.Write("Chipwright.ini", text);
  SpiCustomModel model(Settings(), m_ui);
  SpiCustomForm form = model.Open();
  EXPECT_TRUE(form.writeMethod.ewsrBeforeWrsr);
  EXPECT_TRUE(form.writeMethod.blocksLockedAtPowerUp);
  EXPECT_FALSE(form.writeMethod.protectedAtPowerUp);
  EXPECT_TRUE(SpiCustomEnablingOf(form).writeMethodGroup);
  m_ui.answers = {true};
  ASSERT_TRUE(model.Save(&form));
  // A word the program does not know shows as no box ticked and is kept unless one is.
  model.ShowEntry(1, &form);
  EXPECT_EQ(form.writeMethod, WriteMethod{});
  m_ui.answers = {true};
  ASSERT_TRUE(model.Save(&form));
  EXPECT_EQ(Text(), text);

  form.writeMethod.ewsrBeforeWrsr = true;
  m_ui.answers = {true};
  ASSERT_TRUE(model.Save(&form));
  EXPECT_EQ(File().GetString("SPICustomDevice", "Device002_WriteMethod", ""), "EWSR");
  EXPECT_EQ(File().GetString("SPICustomDevice", "Device001_WriteMethod", ""), "PowerUpLock,EWSR");

  // The boxes are for Flash parts.
  form.flash = false;
  EXPECT_FALSE(SpiCustomEnablingOf(form).writeMethodGroup);
}

TEST_F(CustomDialogs, OkGivesTheWindowsPartItsWriteMethod) {
  SpiCustomModel model(Settings(), m_ui);
  model.Open();
  SpiCustomForm form = ExampleFlashForm("Ewsr");
  form.writeMethod.ewsrBeforeWrsr = true;
  form.writeMethod.protectedAtPowerUp = true;
  ProgramState state;
  state.m_settingsPath = Settings();
  ASSERT_TRUE(model.Accept(form, &state));
  EXPECT_TRUE(state.m_customSpiDevice.ewsrBeforeWrsr);
  EXPECT_TRUE(state.m_customSpiDevice.protectedAtPowerUp);
  EXPECT_FALSE(state.m_customSpiDevice.aaiWordProgram) << "AAI needs a page size of 1";
  EXPECT_FALSE(state.m_customSpiDevice.blocksLockedAtPowerUp);
  // The same part saved and read back as the command line reads it.
  ASSERT_TRUE(model.Save(&form));
  CustomSpiPart read;
  ASSERT_TRUE(ParseCustomSpiEntry(File(), 1, &read));
  EXPECT_TRUE(read.device.ewsrBeforeWrsr);
  EXPECT_TRUE(read.device.protectedAtPowerUp);

  form.writeMethod = WriteMethod{};
  ASSERT_TRUE(model.Accept(form, &state));
  EXPECT_FALSE(state.m_customSpiDevice.ewsrBeforeWrsr);
  // An EEPROM part takes none of it.
  form.writeMethod.ewsrBeforeWrsr = true;
  form.flash = false;
  ASSERT_TRUE(model.Accept(form, &state));
  EXPECT_FALSE(state.m_customSpiDevice.ewsrBeforeWrsr);
}

TEST_F(CustomDialogs, ACancelledDialogDeselectsOnlyADeletedCustomPartOfItsInterface) {
  m_folder.Write("Chipwright.ini",
                 "[SPICustomDevice]\nDevice001_Name=Same\n"
                 "[I2CCustomDevice]\nDevice001_Name=Same\n");
  ProgramState state;
  state.m_settingsPath = Settings();
  state.m_interface = kInterfaceSpi;
  state.m_manufacturerIndex = -1;
  state.m_partIndex = 1;
  state.m_currentSpiDevice.name = "Same";

  // The I2C entry of the same name is deleted in the I2C dialog, which is then cancelled.
  I2cCustomModel i2c(Settings(), m_ui);
  I2cCustomForm form = i2c.Open();
  m_ui.answers = {true};
  ASSERT_TRUE(i2c.Delete(&form));
  EXPECT_FALSE(ConfirmCustomSelection(state));
  EXPECT_EQ(state.m_interface, kInterfaceSpi);

  // The SPI one is deleted: the selection goes.
  SpiCustomModel spi(Settings(), m_ui);
  SpiCustomForm spiForm = spi.Open();
  m_ui.answers = {true};
  ASSERT_TRUE(spi.Delete(&spiForm));
  EXPECT_TRUE(ConfirmCustomSelection(state));
  EXPECT_EQ(state.m_interface, kInterfaceNone);
  EXPECT_EQ(state.m_manufacturerIndex, 0);
  EXPECT_EQ(state.m_partIndex, 0);

  // A database part is never touched.
  state.m_interface = kInterfaceI2c;
  state.m_manufacturerIndex = 3;
  EXPECT_FALSE(ConfirmCustomSelection(state));
  EXPECT_EQ(state.m_manufacturerIndex, 3);
}

}  // namespace
}  // namespace chipwright
