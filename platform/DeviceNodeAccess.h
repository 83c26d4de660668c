// SPDX-License-Identifier: MIT
// Adapters that are plugged in but whose device node this process may not open: found the way
// the kernel shows them (sysfs), so that a program can tell "no adapter" from "no permission"
// whatever its adapter library reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DeniedDevice {
  std::string node;   // /dev/bus/usb/001/007, /dev/sg2
  std::string place;  // the kernel's name: USB 1-4, sg2
  int error = 0;      // errno of the open: EACCES or EPERM
};

// Opens the node for reading and writing as a device library would and closes it again: 0,
// or the errno.
int OpenForReadWrite(const std::string& node);
using OpenProbe = int (*)(const std::string& node);

// USB devices with the vendor id and one of the product ids whose node under devUsb
// (BUS/DEVICE, three digits each) fails to open for lack of permission.
std::vector<DeniedDevice> FindUsbDevicesWithoutAccess(uint16_t vendorId,
                                                      const std::vector<uint16_t>& productIds,
                                                      const std::string& sysfsDevices = "/sys/bus/usb/devices",
                                                      const std::string& devUsb = "/dev/bus/usb",
                                                      OpenProbe probe = OpenForReadWrite);

// SCSI generic nodes whose device's vendor and model texts contain the given ones and whose
// node under dev fails to open for lack of permission.
std::vector<DeniedDevice> FindScsiGenericWithoutAccess(std::string_view vendorContains,
                                                       std::string_view modelContains,
                                                       const std::string& sysfsClass = "/sys/class/scsi_generic",
                                                       const std::string& dev = "/dev",
                                                       OpenProbe probe = OpenForReadWrite);

}  // namespace platform
