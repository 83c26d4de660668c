// SPDX-License-Identifier: MIT
// Adapters present without access, found in a sysfs tree as the kernel lays it out: the USB
// devices by vendor and product id with their usbfs node, the SCSI generic nodes by the
// device's vendor and model texts; only a permission failure of the open counts.
#include "platform/DeviceNodeAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/TempFolder.h"

namespace {

using chipwright::test_support::TempFolder;

std::set<std::string>& DeniedNodes() {
  static std::set<std::string> nodes;
  return nodes;
}
std::set<std::string>& ProbedNodes() {
  static std::set<std::string> nodes;
  return nodes;
}

int ProbeDenyingSome(const std::string& node) {
  ProbedNodes().insert(node);
  if (DeniedNodes().count(node)) return EACCES;
  return std::filesystem::exists(node) ? 0 : ENOENT;
}

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text << "\n";
}

class SysfsTree : public ::testing::Test {
 protected:
  SysfsTree() {
    sysfs = root.File("sys/bus/usb/devices");
    dev = root.File("dev/bus/usb");
    std::filesystem::create_directories(sysfs);
    DeniedNodes().clear();
    ProbedNodes().clear();
  }
  void UsbDevice(const std::string& name, const char* vendor, const char* product, int bus,
                 int address) {
    Write(sysfs + "/" + name + "/idVendor", vendor);
    Write(sysfs + "/" + name + "/idProduct", product);
    Write(sysfs + "/" + name + "/busnum", std::to_string(bus));
    Write(sysfs + "/" + name + "/devnum", std::to_string(address));
    char node[16];
    std::snprintf(node, sizeof node, "/%03d/%03d", bus, address);
    Write(dev + node, "");
  }
  std::string Node(const char* busAndDevice) const { return dev + "/" + busAndDevice; }

  TempFolder root;
  std::string sysfs, dev;
};

TEST_F(SysfsTree, OnlyTheAdaptersIdsWithADeniedNodeAreFound) {
  UsbDevice("usb1", "1d6b", "0002", 1, 1);      // root hub
  UsbDevice("1-4", "1209", "4b32", 1, 7);       // adapter, normal mode
  UsbDevice("1-5.2", "1209", "4B33", 1, 12);    // adapter in update mode, upper-case id
  UsbDevice("2-1", "1209", "4b31", 2, 3);       // another product of the vendor
  UsbDevice("2-2", "1209", "4b32", 2, 4);       // adapter the user may open
  Write(sysfs + "/1-4:1.0/bInterfaceClass", "ff");  // an interface, no device
  for (const char* node : {"001/001", "001/007", "001/012", "002/003"}) DeniedNodes().insert(Node(node));

  const auto denied = platform::FindUsbDevicesWithoutAccess(0x1209, {0x4B32, 0x4B33}, sysfs, dev,
                                                            ProbeDenyingSome);
  ASSERT_EQ(denied.size(), 2u);
  EXPECT_EQ(denied[0].node, Node("001/007"));
  EXPECT_EQ(denied[0].place, "USB 1-4");
  EXPECT_EQ(denied[0].error, EACCES);
  EXPECT_EQ(denied[1].node, Node("001/012"));
  EXPECT_EQ(denied[1].place, "USB 1-5.2");
  // Nodes of other devices are never opened.
  EXPECT_EQ(ProbedNodes(), (std::set<std::string>{Node("001/007"), Node("001/012"), Node("002/004")}));
}

TEST_F(SysfsTree, NoSysfsAndOtherFailuresAreNoPermissionProblem) {
  EXPECT_TRUE(platform::FindUsbDevicesWithoutAccess(0x1209, {0x4B32}, root.File("none"), dev,
                                                    ProbeDenyingSome).empty());
  // A node that is missing (the adapter just went away) is not a permission problem.
  UsbDevice("1-4", "1209", "4b32", 1, 7);
  std::filesystem::remove(Node("001/007"));
  EXPECT_TRUE(platform::FindUsbDevicesWithoutAccess(0x1209, {0x4B32}, sysfs, dev, ProbeDenyingSome).empty());
  // Unreadable or malformed attributes skip the device.
  Write(sysfs + "/1-6/idVendor", "12zz");
  Write(sysfs + "/1-6/idProduct", "4b32");
  EXPECT_TRUE(platform::FindUsbDevicesWithoutAccess(0x1209, {0x4B32}, sysfs, dev, ProbeDenyingSome).empty());
}

TEST_F(SysfsTree, TheRealOpenSeesAnUnreadableNode) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every node";
  UsbDevice("1-4", "1209", "4b32", 1, 7);
  ASSERT_EQ(::chmod(Node("001/007").c_str(), 0), 0);
  const auto denied = platform::FindUsbDevicesWithoutAccess(0x1209, {0x4B32}, sysfs, dev);
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0].error, EACCES);
  ASSERT_EQ(::chmod(Node("001/007").c_str(), 0600), 0);
  EXPECT_TRUE(platform::FindUsbDevicesWithoutAccess(0x1209, {0x4B32}, sysfs, dev).empty());
}

TEST_F(SysfsTree, ScsiGenericNodesByVendorAndModel) {
  const std::string sg = root.File("sys/class/scsi_generic");
  const std::string nodes = root.File("dev");
  Write(sg + "/sg0/device/vendor", "ATA     ");
  Write(sg + "/sg0/device/model", "Samsung SSD 870 ");
  Write(sg + "/sg1/device/vendor", "VERAN   ");
  Write(sg + "/sg1/device/model", "USB-SPI/I2C Cnv.");
  Write(sg + "/sg2/device/vendor", "VERAN   ");
  Write(sg + "/sg2/device/model", "USB-SPI/I2C Cnv.");
  for (const char* name : {"sg0", "sg1", "sg2"}) Write(nodes + "/" + name, "");
  DeniedNodes() = {nodes + "/sg0", nodes + "/sg2"};
  const auto denied = platform::FindScsiGenericWithoutAccess("VERAN", "USB-SPI/I2C Cnv.", sg, nodes,
                                                             ProbeDenyingSome);
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0].node, nodes + "/sg2");
  EXPECT_EQ(denied[0].place, "sg2");
}

}  // namespace
