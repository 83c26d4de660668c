// SPDX-License-Identifier: MIT
#include "dialogs/SelDeviceModel.h"

#include <algorithm>

#include <cctype>

namespace chipwright {

namespace {

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

}  // namespace

SelDeviceModel::SelDeviceModel(const DeviceDatabase& database, InterfaceKind interfaceKind)
    : m_database(database), m_interface(interfaceKind) {}

bool SelDeviceModel::Matches(int manufacturer, int part) const {
  if (m_restricted &&
      std::find(m_only.begin(), m_only.end(), std::make_pair(manufacturer, part)) == m_only.end())
    return false;
  if (m_filter.empty()) return true;
  return Folded(m_database.PartName(m_interface, manufacturer, part)).find(Folded(m_filter)) !=
         std::string::npos;
}

std::vector<int> SelDeviceModel::Manufacturers() const {
  std::vector<int> list;
  const int count = m_database.ManufacturerCount(m_interface);
  for (int m = 0; m < count; ++m) {
    if ((m_filter.empty() && !m_restricted) || !Parts(m).empty()) list.push_back(m);
  }
  list.push_back(kCustomEntry);
  return list;
}

std::string SelDeviceModel::ManufacturerText(int manufacturer) const {
  if (manufacturer == kCustomEntry) return kCustomParametersEntry;
  return m_database.ManufacturerName(m_interface, manufacturer);
}

std::vector<int> SelDeviceModel::Parts(int manufacturer) const {
  std::vector<int> list;
  if (manufacturer < 0) return list;
  const int count = m_database.PartCount(m_interface, manufacturer);
  for (int p = 0; p < count; ++p)
    if (Matches(manufacturer, p)) list.push_back(p);
  return list;
}

std::string SelDeviceModel::PartText(int manufacturer, int part) const {
  return m_database.PartName(m_interface, manufacturer, part);
}

SelDeviceModel::Selection SelDeviceModel::Preselect(int manufacturer, int part) const {
  Selection selection;
  if (manufacturer < 0) {
    manufacturer = 0;
    part = 0;
  }
  selection.manufacturer = manufacturer;
  for (int listed : Parts(manufacturer))
    if (listed == part) selection.part = part;
  return selection;
}

int SelDeviceModel::FirstPart(int manufacturer) const {
  const std::vector<int> parts = Parts(manufacturer);
  return parts.empty() ? -1 : parts.front();
}

}  // namespace chipwright
