// SPDX-License-Identifier: MIT
// chipwright-cli run as a whole process by a benchmark: its exit status, wall time, processor
// time and peak resident set; the folder of its files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

struct ProcessOutcome {
  int status = -1;
  double seconds = 0;
  double peakBytes = 0;
  // User and system time of all its threads.
  double cpuSeconds = 0;
};

// Runs the program with its output to /dev/null.
inline ProcessOutcome RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProcessOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
      outcome.status = WEXITSTATUS(status);
      outcome.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
      auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
      outcome.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return outcome;
}

// A folder of the temporary folder with an empty settings file and an image of random bytes
// (the same for the same seed); removed with everything in it when it goes.
struct JobFolder {
  std::string folder, settings, image;
  JobFolder(const std::string& name, std::size_t imageBytes, unsigned seed) {
    folder = (std::filesystem::temp_directory_path() / name).string();
    std::filesystem::create_directories(folder);
    settings = File("Chipwright.ini");
    image = File("image.bin");
    std::ofstream(settings).flush();
    std::vector<char> bytes(imageBytes);
    std::mt19937 random(seed);
    for (char& b : bytes) b = static_cast<char>(random());
    std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~JobFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  std::string File(const std::string& name) const { return folder + "/" + name; }
};

}  // namespace bench_support
