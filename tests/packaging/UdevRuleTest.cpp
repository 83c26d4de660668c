// SPDX-License-Identifier: MIT
// The udev rule that gives users the adapters: read as udev reads it (comma-separated
// KEY op "value" pairs, one rule a line), every key one udev knows with an operator it takes,
// and rules for the KOR-TARVIK2's vendor id and both product ids the library looks for,
// each tagged for the seat's user.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/UserSettings.h"

namespace {

struct Pair {
  std::string key;  // with its {attribute}, as written
  std::string op;
  std::string value;
};
using Rule = std::vector<Pair>;

// One rule line into its pairs; nothing, with *error, for a line udev would refuse.
std::optional<Rule> ParseRuleLine(const std::string& line, std::string* error) {
  Rule rule;
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  while (true) {
    skipBlanks();
    if (i >= line.size()) break;
    Pair pair;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
      pair.key += line[i++];
    if (i < line.size() && line[i] == '{') {
      const std::size_t close = line.find('}', i);
      if (close == std::string::npos) {
        *error = "unclosed {";
        return std::nullopt;
      }
      pair.key += line.substr(i, close - i + 1);
      i = close + 1;
    }
    skipBlanks();
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (line.compare(i, std::char_traits<char>::length(op), op) == 0) {
        pair.op = op;
        i += pair.op.size();
        break;
      }
    }
    skipBlanks();
    if (pair.key.empty() || pair.op.empty() || i >= line.size() || line[i] != '"') {
      *error = "expected KEY op \"value\" at column " + std::to_string(i + 1);
      return std::nullopt;
    }
    const std::size_t close = line.find('"', i + 1);
    if (close == std::string::npos) {
      *error = "unclosed value";
      return std::nullopt;
    }
    pair.value = line.substr(i + 1, close - i - 1);
    i = close + 1;
    rule.push_back(pair);
    skipBlanks();
    if (i < line.size()) {
      if (line[i] != ',') {
        *error = "expected ',' at column " + std::to_string(i + 1);
        return std::nullopt;
      }
      ++i;
    }
  }
  return rule;
}

std::string BaseKey(const std::string& key) { return key.substr(0, key.find('{')); }

// The keys udev knows that this rule may use, and whether each matches or assigns.
const std::map<std::string, bool>& KnownKeys() {
  static const std::map<std::string, bool> keys = {
      {"ACTION", true},  {"SUBSYSTEM", true}, {"SUBSYSTEMS", true}, {"KERNEL", true},
      {"ATTR", true},    {"ATTRS", true},     {"ENV", true},        {"DRIVER", true},
      {"TAG", false},    {"MODE", false},     {"GROUP", false},     {"OWNER", false},
      {"GOTO", false},   {"LABEL", false},    {"SYMLINK", false},
  };
  return keys;
}

std::vector<Rule> ReadRules(const std::string& path, std::vector<std::string>* problems) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<Rule> rules;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string error;
    std::optional<Rule> rule = ParseRuleLine(line, &error);
    if (!rule) {
      problems->push_back("line " + std::to_string(number) + ": " + error);
      continue;
    }
    for (const Pair& p : *rule) {
      const auto known = KnownKeys().find(BaseKey(p.key));
      if (known == KnownKeys().end()) {
        problems->push_back("line " + std::to_string(number) + ": unknown key " + p.key);
        continue;
      }
      const bool match = p.op == "==" || p.op == "!=";
      if (known->second != match) {
        problems->push_back("line " + std::to_string(number) + ": " + p.key + p.op +
                            " mixes up matching and assigning");
      }
    }
    rules.push_back(*rule);
  }
  return rules;
}

std::string Hex4(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);  // sysfs writes the ids in lower case
  return text;
}

std::string ValueOf(const Rule& rule, const std::string& key, const std::string& op) {
  for (const Pair& p : rule) {
    if (p.key == key && p.op == op) return p.value;
  }
  return "";
}

const std::string kRulePath = std::string(CHIPWRIGHT_SOURCE_DIR) + "/packaging/70-chipwright.rules";

TEST(UdevRule, EveryKeyIsKnownAndUsedAsUdevTakesIt) {
  std::vector<std::string> problems;
  const std::vector<Rule> rules = ReadRules(kRulePath, &problems);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  EXPECT_GE(rules.size(), 3u);
  // Every jump has its label, after it.
  std::set<std::string> labels;
  for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
    for (const Pair& p : *rule) {
      if (p.key == "LABEL") labels.insert(p.value);
      if (p.key == "GOTO") {
        EXPECT_TRUE(labels.count(p.value)) << "GOTO without a later LABEL: " << p.value;
      }
    }
  }
}

TEST(UdevRule, BothProductIdsOfTheAdapterAreGivenToTheSeatsUser) {
  std::vector<std::string> problems;
  const std::vector<Rule> rules = ReadRules(kRulePath, &problems);
  const std::string vendor = Hex4(platform::kDefaultTarvik2VendorId);
  for (uint16_t product :
       {platform::kDefaultTarvik2ProductId, platform::kDefaultTarvik2UpdateProductId}) {
    int found = 0;
    for (const Rule& rule : rules) {
      if (ValueOf(rule, "ATTR{idVendor}", "==") != vendor ||
          ValueOf(rule, "ATTR{idProduct}", "==") != Hex4(product))
        continue;
      ++found;
      EXPECT_EQ(ValueOf(rule, "SUBSYSTEM", "=="), "usb");
      EXPECT_EQ(ValueOf(rule, "TAG", "+="), "uaccess");
      EXPECT_EQ(ValueOf(rule, "MODE", "="), "0660");
      EXPECT_EQ(ValueOf(rule, "GROUP", "="), "plugdev");
    }
    EXPECT_EQ(found, 1) << "rules for " << vendor << ":" << Hex4(product);
  }
}

TEST(UdevRule, ParserRefusesWhatUdevRefuses) {
  std::string error;
  EXPECT_TRUE(ParseRuleLine(R"(A=="1", B+="x")", &error)) << error;
  for (const char* bad : {R"(A=="1" B="x")", R"(A==1)", R"(A=="1)", R"(ATTR{x=="1")", R"(=="1")"}) {
    EXPECT_FALSE(ParseRuleLine(bad, &error)) << bad;
  }
}

}  // namespace
