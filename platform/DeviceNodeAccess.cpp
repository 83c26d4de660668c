// SPDX-License-Identifier: MIT
#include "platform/DeviceNodeAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace platform {

namespace {

// The first line of a sysfs attribute; nothing when it cannot be read.
std::optional<std::string> Attribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<unsigned long> Number(const std::optional<std::string>& text, int base) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text->c_str(), &end, base);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

}  // namespace

int OpenForReadWrite(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::vector<DeniedDevice> FindUsbDevicesWithoutAccess(uint16_t vendorId,
                                                      const std::vector<uint16_t>& productIds,
                                                      const std::string& sysfsDevices,
                                                      const std::string& devUsb, OpenProbe probe) {
  std::vector<DeniedDevice> denied;
  for (const std::string& name : Entries(sysfsDevices)) {
    const std::string device = sysfsDevices + "/" + name + "/";
    const auto vendor = Number(Attribute(device + "idVendor"), 16);
    const auto product = Number(Attribute(device + "idProduct"), 16);
    if (!vendor || *vendor != vendorId || !product ||
        std::find(productIds.begin(), productIds.end(), *product) == productIds.end())
      continue;
    const auto bus = Number(Attribute(device + "busnum"), 10);
    const auto address = Number(Attribute(device + "devnum"), 10);
    if (!bus || !address || *bus > 999 || *address > 999) continue;
    char node[32];
    std::snprintf(node, sizeof node, "/%03lu/%03lu", *bus, *address);
    const int error = probe(devUsb + node);
    if (IsPermissionError(error)) denied.push_back({devUsb + node, "USB " + name, error});
  }
  return denied;
}

std::vector<DeniedDevice> FindScsiGenericWithoutAccess(std::string_view vendorContains,
                                                       std::string_view modelContains,
                                                       const std::string& sysfsClass,
                                                       const std::string& dev, OpenProbe probe) {
  std::vector<DeniedDevice> denied;
  for (const std::string& name : Entries(sysfsClass)) {
    const auto vendor = Attribute(sysfsClass + "/" + name + "/device/vendor");
    const auto model = Attribute(sysfsClass + "/" + name + "/device/model");
    if (!vendor || !model || vendor->find(vendorContains) == std::string::npos ||
        model->find(modelContains) == std::string::npos)
      continue;
    const std::string node = dev + "/" + name;
    const int error = probe(node);
    if (IsPermissionError(error)) denied.push_back({node, name, error});
  }
  return denied;
}

}  // namespace platform
