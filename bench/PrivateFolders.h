// SPDX-License-Identifier: MIT
// Benchmarks that load the adapter library run with configuration and runtime folders of
// their own, as the tests do: the library's settings and unit locks of the user (or of a
// programmer running beside the benchmark) are neither read nor taken.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench_support {

// Points XDG_CONFIG_HOME and XDG_RUNTIME_DIR at fresh folders that are removed at exit.
// Call it first in main, before the library is loaded.
inline void UsePrivateUserFolders() {
  static std::string root;
  if (!root.empty()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "chipwright-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  root = pattern;
  std::filesystem::create_directories(root + "/config");
  std::filesystem::create_directories(root + "/runtime");
  std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
}

}  // namespace bench_support

// main of a benchmark program that loads the adapter library.
#define CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()            \
  int main(int argc, char** argv) {                                  \
    bench_support::UsePrivateUserFolders();                          \
    benchmark::Initialize(&argc, argv);                              \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                             \
    benchmark::Shutdown();                                           \
    return 0;                                                        \
  }
