// SPDX-License-Identifier: MIT
#include "platform/UserSettings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::UserSettings;

// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (auto& [name, value] : m_saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    if (!m_saved.count(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(UserSettings, FileIsFoundByExplicitPathThenConfigFolderThenHome) {
  ScopedEnvironment env;
  env.Set("KORTARVIK_SETTINGS", "/etc/chosen.ini");
  env.Set("XDG_CONFIG_HOME", "/cfg");
  env.Set("HOME", "/home/user");
  EXPECT_EQ(UserSettings::FilePath(), "/etc/chosen.ini");
  env.Set("KORTARVIK_SETTINGS", "");
  EXPECT_EQ(UserSettings::FilePath(), "/cfg/VERAN/KOR-TARVIK.ini");
  env.Set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(UserSettings::FilePath(), "/home/user/.config/VERAN/KOR-TARVIK.ini");
}

TEST(UserSettings, LoadReadsTheFileNamedByTheEnvironment) {
  ScopedEnvironment env;
  std::string path = std::string(std::getenv("XDG_CONFIG_HOME")) + "/load-test.ini";
  std::ofstream(path) << "[KORTARVIK2]\nVendorId=0x04D8\n"
                         "[Software\\VERAN\\KOR-TARVIK2\\Settings]\nUnitID001=KT2-01A2B3\n";
  env.Set("KORTARVIK_SETTINGS", path.c_str());
  env.Set("KORTARVIK2_VENDOR_ID", nullptr);
  UserSettings settings = UserSettings::Load();
  EXPECT_EQ(settings.Tarvik2().vendorId, 0x04D8);
  EXPECT_EQ(settings.UnitId(1), "KT2-01A2B3");
}

TEST(UserSettings, EnvironmentVariableWinsEvenWhenEmpty) {
  ScopedEnvironment env;
  UserSettings settings = UserSettings::FromText(
      "[KORTARVIK2]\nSimulate=adapter KT2-00001\nCapture=/tmp/file.pcap\nProductId=1234\n");
  env.Set("KORTARVIK2_SIMULATE", "");
  env.Set("KORTARVIK2_CAPTURE", nullptr);
  env.Set("KORTARVIK2_PRODUCT_ID", "0xBEEF");
  platform::Tarvik2Settings values = settings.Tarvik2();
  EXPECT_EQ(values.simulate, "");
  EXPECT_EQ(values.capture, "/tmp/file.pcap");
  EXPECT_EQ(values.productId, 0xBEEF);
  EXPECT_EQ(values.vendorId, platform::kDefaultTarvik2VendorId);
  EXPECT_EQ(values.updateProductId, platform::kDefaultTarvik2UpdateProductId);
}

TEST(UserSettings, TarvikapiValuesAndDefaults) {
  ScopedEnvironment env;
  env.Set("TARVIKAPI_DEVICE_PATTERN", nullptr);
  env.Set("TARVIKAPI_SIMULATE", "legacy");
  UserSettings settings = UserSettings::FromText("[tarvikapi]\nDevicePattern=\n");
  EXPECT_EQ(settings.Tarvikapi().devicePattern, "/dev/sg%d");
  EXPECT_EQ(settings.Tarvikapi().simulate, "legacy");
}

TEST(UserSettings, TarvikapiCaptureFromFileAndEnvironment) {
  ScopedEnvironment env;
  env.Set("TARVIKAPI_CAPTURE", nullptr);
  UserSettings settings = UserSettings::FromText("[tarvikapi]\nCapture=/tmp/legacy.pcap\n");
  EXPECT_EQ(settings.Tarvikapi().capture, "/tmp/legacy.pcap");
  // The variable wins, and an empty one turns the capture off.
  env.Set("TARVIKAPI_CAPTURE", "");
  EXPECT_EQ(settings.Tarvikapi().capture, "");
}

TEST(UserSettings, UsbIdsAreHexadecimalInEveryWrittenForm) {
  struct Case {
    const char* text;
    std::optional<uint16_t> value;
  } cases[] = {
      {"0x1209", 0x1209}, {"0X4b32", 0x4B32}, {"1209", 0x1209}, {"4B33h", 0x4B33},
      {"ffff", 0xFFFF},   {"0x", std::nullopt}, {"", std::nullopt}, {"12345", std::nullopt},
      {"0x12G4", std::nullopt}, {"h", std::nullopt}, {"-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UserSettings::ParseUsbId(c.text), c.value) << c.text;
}

TEST(UserSettings, ByteCountsAreDecimalWithABinarySuffix) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      {"1073741824", 1073741824ull}, {"512K", 524288}, {"512k", 524288}, {"3M", 3145728},
      {"2G", 2147483648ull},         {"0", 0},         {"", std::nullopt}, {"K", std::nullopt},
      {"1.5G", std::nullopt},        {"-1", std::nullopt}, {"12T", std::nullopt},
      {"1234567890123456", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UserSettings::ParseByteCount(c.text), c.value) << c.text;
}

TEST(UserSettings, CaptureLimitsComeFromTheFileOrTheEnvironment) {
  unsetenv("KORTARVIK2_CAPTURE_LIMIT");
  unsetenv("TARVIKAPI_CAPTURE_LIMIT");
  UserSettings none = UserSettings::FromText("");
  EXPECT_EQ(none.Tarvik2().captureLimit, std::nullopt);
  EXPECT_EQ(none.Tarvikapi().captureLimit, std::nullopt);
  UserSettings file = UserSettings::FromText(
      "[KORTARVIK2]\nCaptureLimit=64M\n[tarvikapi]\nCaptureLimit=1000\n");
  EXPECT_EQ(file.Tarvik2().captureLimit, 64u << 20);
  EXPECT_EQ(file.Tarvikapi().captureLimit, 1000u);
  setenv("KORTARVIK2_CAPTURE_LIMIT", "2G", 1);
  EXPECT_EQ(file.Tarvik2().captureLimit, 2ull << 30);
  setenv("KORTARVIK2_CAPTURE_LIMIT", "lots", 1);
  EXPECT_EQ(file.Tarvik2().captureLimit, std::nullopt);
  unsetenv("KORTARVIK2_CAPTURE_LIMIT");
}

// A malformed value keeps its default and is named for the library to show; the reading
// itself writes nothing.
TEST(UserSettings, MalformedValuesAreNamedAndLeftAtTheirDefaults) {
  unsetenv("KORTARVIK2_VENDOR_ID");
  unsetenv("KORTARVIK2_CAPTURE_LIMIT");
  unsetenv("TARVIKAPI_CAPTURE_LIMIT");
  UserSettings file = UserSettings::FromText(
      "[KORTARVIK2]\nVendorId=12G4\nCaptureLimit=lots\n[tarvikapi]\nCaptureLimit=1.5G\n");
  const platform::Tarvik2Settings tarvik2 = file.Tarvik2();
  EXPECT_EQ(tarvik2.vendorId, platform::kDefaultTarvik2VendorId);
  EXPECT_EQ(tarvik2.captureLimit, std::nullopt);
  EXPECT_EQ(tarvik2.ignored,
            (std::vector<std::string>{
                "KORTARVIK2: ignoring VendorId=\"12G4\": not a 16-bit hexadecimal id",
                "KORTARVIK2: ignoring CaptureLimit=\"lots\": not a size in bytes (1073741824, 512M, 1G)"}));
  EXPECT_EQ(file.Tarvikapi().ignored,
            (std::vector<std::string>{
                "tarvikapi: ignoring CaptureLimit=\"1.5G\": not a size in bytes (1073741824, 512M, 1G)"}));
  EXPECT_TRUE(UserSettings::FromText("[KORTARVIK2]\nVendorId=0x1209\n").Tarvik2().ignored.empty());
}

TEST(UserSettings, UnitIdsLongerThanFifteenCharactersOrEmptyAreAbsent) {
  UserSettings settings = UserSettings::FromText(
      "[software\\veran\\kor-tarvik2\\SETTINGS]\n"
      "UnitID001=123456789012345\n"
      "UnitID002=1234567890123456\n"
      "UnitID003=\n"
      "unitid004=1A2B3\n");
  EXPECT_EQ(settings.UnitId(1), "123456789012345");
  EXPECT_EQ(settings.UnitId(2), std::nullopt);
  EXPECT_EQ(settings.UnitId(3), std::nullopt);
  EXPECT_EQ(settings.UnitId(4), "1A2B3");
  EXPECT_EQ(settings.UnitId(5), std::nullopt);
  EXPECT_EQ(settings.UnitId(256), std::nullopt);
}

}  // namespace
