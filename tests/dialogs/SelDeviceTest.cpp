// SPDX-License-Identifier: MIT
// The device selection lists: the custom entry, preselection rules, and the filter that
// narrows the lists while handing back database indices.
#include <gtest/gtest.h>

#include "dialogs/SelDeviceModel.h"
#include "platform/ProfileFile.h"

namespace chipwright {
namespace {

DeviceDatabase SmallDatabase() {
  DeviceDatabase database;
  database.LoadFrom(platform::ProfileFile::FromText(
      "[Version]\nVersion=200\n"
      "[I2C_Device]\nManufacturer01=Microchip\nManufacturer02=Nobody\nManufacturer03=ST\n"
      "Device01_001=24LC02B, A0h, 8, 256, 1, 8\n"
      "Device01_002=24LC256, A0h, 8, 32768, 2, 64\n"
      "Device01_003=24AA256, A0h, 8, 32768, 2, 64\n"
      "Device03_001=M24C02, A0h, 8, 256, 1, 16\n"
      "Device03_002=M24256, A0h, 8, 32768, 2, 64\n"));
  return database;
}

std::vector<std::string> Texts(const SelDeviceModel& model, const std::vector<int>& parts, int m) {
  std::vector<std::string> texts;
  for (int p : parts) texts.push_back(model.PartText(m, p));
  return texts;
}

TEST(SelDevice, TheCustomEntryEndsTheManufacturerList) {
  const DeviceDatabase database = SmallDatabase();
  SelDeviceModel model(database, kInterfaceI2c);
  const std::vector<int> manufacturers = model.Manufacturers();
  ASSERT_EQ(manufacturers.size(), 4u);
  EXPECT_EQ(model.ManufacturerText(manufacturers[0]), "Microchip");
  EXPECT_EQ(manufacturers.back(), SelDeviceModel::kCustomEntry);
  EXPECT_EQ(model.ManufacturerText(manufacturers.back()), "(Custom parameters)");
  EXPECT_TRUE(model.Parts(1).empty()) << "a manufacturer without parts";
  EXPECT_EQ(model.FirstPart(1), -1);
  EXPECT_EQ(model.FirstPart(2), 0);
}

TEST(SelDevice, Preselection) {
  const DeviceDatabase database = SmallDatabase();
  SelDeviceModel model(database, kInterfaceI2c);
  struct Case {
    int manufacturer, part, wantManufacturer, wantPart;
  } cases[] = {{0, 2, 0, 2}, {2, 1, 2, 1}, {0, 7, 0, -1}, {-1, 5, 0, 0}, {1, 0, 1, -1}};
  for (const Case& c : cases) {
    const SelDeviceModel::Selection selection = model.Preselect(c.manufacturer, c.part);
    EXPECT_EQ(selection.manufacturer, c.wantManufacturer) << c.manufacturer << "," << c.part;
    EXPECT_EQ(selection.part, c.wantPart) << c.manufacturer << "," << c.part;
  }
}

TEST(SelDevice, TheFilterNarrowsBothListsAndKeepsDatabaseIndices) {
  const DeviceDatabase database = SmallDatabase();
  SelDeviceModel model(database, kInterfaceI2c);
  model.SetFilter("256");
  const std::vector<int> manufacturers = model.Manufacturers();
  EXPECT_EQ(manufacturers, (std::vector<int>{0, 2, SelDeviceModel::kCustomEntry}));
  EXPECT_EQ(model.Parts(0), (std::vector<int>{1, 2}));
  EXPECT_EQ(Texts(model, model.Parts(2), 2), (std::vector<std::string>{"M24256"}));
  EXPECT_EQ(model.FirstPart(0), 1);

  model.SetFilter("lc");
  EXPECT_EQ(Texts(model, model.Parts(0), 0), (std::vector<std::string>{"24LC02B", "24LC256"}))
      << "letter case ignored";
  model.SetFilter("no such part");
  EXPECT_EQ(model.Manufacturers(), (std::vector<int>{SelDeviceModel::kCustomEntry}));
  model.SetFilter("");
  EXPECT_EQ(model.Manufacturers().size(), 4u);
}

}  // namespace
}  // namespace chipwright
