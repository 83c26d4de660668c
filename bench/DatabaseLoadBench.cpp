// Loading the device database: the shipped file, a generated one ten times its size, and a
// plain read of the same bytes for comparison.
//
// Goals: the ten-times file loads in at most 12 times the time of the shipped one, and
// loading takes at most 10 times as long as reading the bytes.
//
// The shipped file is <bin>/EEPROMData.ini, or the file named by CHIPWRIGHT_DATABASE.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/DeviceDatabase.h"
#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"

namespace {

std::string ShippedPath() {
  const char* path = std::getenv("CHIPWRIGHT_DATABASE");
  return path && *path ? path : CHIPWRIGHT_BIN_DIR "/EEPROMData.ini";
}

// The shipped database ten times over: every manufacturer repeated ten times under new
// numbers, with its part lines, and the sets once.
std::string TenTimes(const std::string& shippedText) {
  platform::ProfileFile shipped = platform::ProfileFile::FromText(shippedText);
  std::string text = "[Header]\nVersion=" + shipped.GetString("Header", "Version", "0") + "\n";
  const char* const sections[] = {"SPI_Device", "I2C_Device"};
  for (const char* section : sections) {
    text += std::string("[") + section + "]\n";
    for (const std::string& key : shipped.Keys(section)) {
      if (key.rfind("SPI_", 0) == 0) text += key + "=" + shipped.GetString(section, key, "") + "\n";
    }
    const int makers = chipwright::CountKeys(shipped, section, "Manufacturer%02d");
    for (int copy = 0; copy < 10; ++copy) {
      for (int k = 1; k <= makers; ++k) {
        const int number = copy * makers + k;
        const std::string from = chipwright::FormatKeyName("%02d", k);
        const std::string to = chipwright::FormatKeyName("%02d", number);
        text += "Manufacturer" + to + "=" + shipped.GetString(section, "Manufacturer" + from, "") +
                " " + std::to_string(copy) + "\n";
        if (std::string(section) == "SPI_Device")
          text += "DeviceType" + to + "=" + shipped.GetString(section, "DeviceType" + from, "0") + "\n";
        const std::string pattern = "Device" + from + "_%03d";
        for (int m = 1;; ++m) {
          std::optional<std::string> line =
              shipped.Find(section, chipwright::FormatKeyName(pattern, m));
          if (!line || line->empty()) break;
          text += "Device" + to + chipwright::FormatKeyName("_%03d", m) + "=" + *line + "\n";
        }
      }
    }
  }
  return text;
}

struct Files {
  std::string shipped;
  std::string tenTimes;
  std::size_t shippedBytes = 0;
  std::size_t tenTimesBytes = 0;
};

const Files& TheFiles() {
  static Files files = [] {
    Files made;
    made.shipped = ShippedPath();
    std::string text;
    if (!platform::ReadWholeFile(made.shipped, &text)) {
      std::fprintf(stderr, "cannot read %s\n", made.shipped.c_str());
      std::exit(1);
    }
    made.shippedBytes = text.size();
    std::string big = TenTimes(text);
    made.tenTimesBytes = big.size();
    const char* tmp = std::getenv("TMPDIR");
    made.tenTimes = std::string(tmp && *tmp ? tmp : "/tmp") + "/chipwright-bench-" +
                    std::to_string(::getpid()) + "-EEPROMData.ini";
    if (!platform::ReplaceFileAtomically(made.tenTimes, big)) std::exit(1);
    std::atexit([] { ::unlink(TheFiles().tenTimes.c_str()); });
    return made;
  }();
  return files;
}

void Load(benchmark::State& state, const std::string& path, std::size_t bytes) {
  int parts = 0;
  for (auto _ : state) {
    chipwright::DeviceDatabase database;
    database.Load(path);
    parts = 0;
    for (int k = 0; k < database.ManufacturerCount(chipwright::kInterfaceSpi); ++k)
      parts += database.PartCount(chipwright::kInterfaceSpi, k);
    benchmark::DoNotOptimize(parts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["spi_parts"] = parts;
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void PlainRead(benchmark::State& state, const std::string& path, std::size_t bytes) {
  std::string text;
  for (auto _ : state) {
    platform::ReadWholeFile(path, &text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The profile file alone: read, split into lines and indexed, no database built.
void ProfileOnly(benchmark::State& state, const std::string& path, std::size_t bytes) {
  for (auto _ : state) {
    platform::ProfileFile file;
    file.Load(path);
    benchmark::DoNotOptimize(file.FindSection("SPI_Device").IsValid());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_LoadShipped(benchmark::State& state) {
  Load(state, TheFiles().shipped, TheFiles().shippedBytes);
}
void BM_LoadTenTimes(benchmark::State& state) {
  Load(state, TheFiles().tenTimes, TheFiles().tenTimesBytes);
}
void BM_ProfileOnlyShipped(benchmark::State& state) {
  ProfileOnly(state, TheFiles().shipped, TheFiles().shippedBytes);
}
void BM_ProfileOnlyTenTimes(benchmark::State& state) {
  ProfileOnly(state, TheFiles().tenTimes, TheFiles().tenTimesBytes);
}
void BM_PlainReadShipped(benchmark::State& state) {
  PlainRead(state, TheFiles().shipped, TheFiles().shippedBytes);
}
void BM_PlainReadTenTimes(benchmark::State& state) {
  PlainRead(state, TheFiles().tenTimes, TheFiles().tenTimesBytes);
}

BENCHMARK(BM_LoadShipped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadTenTimes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProfileOnlyShipped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProfileOnlyTenTimes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReadShipped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReadTenTimes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
