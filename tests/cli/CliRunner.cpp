// SPDX-License-Identifier: MIT
#include "tests/cli/CliRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>

extern char** environ;

namespace cli::testing {

std::string CliPath() {
  const char* bin = std::getenv("CHIPWRIGHT_BIN_DIR");
  return std::string(bin ? bin : ".") + "/chipwright-cli";
}

namespace {

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

}  // namespace

CliResult RunCli(const CliCall& call) {
  // A child that exits before it has read its input must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  CliResult result;
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      pipe2(inPipe, O_CLOEXEC) != 0) {
    return result;
  }
  // Everything the child needs is made before the fork.
  const std::string program = call.program.empty() ? CliPath() : call.program;
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), call.args.begin(), call.args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = call.env.count(name) != 0;
    for (const std::string& u : call.unset) drop = drop || u == name;
    if (!drop) envStore.push_back(entry);
  }
  for (const auto& [name, value] : call.env) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(inPipe[0], STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (!call.workFolder.empty() && chdir(call.workFolder.c_str()) != 0) _exit(127);
    if (call.fileSizeLimit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(call.fileSizeLimit),
                            static_cast<rlim_t>(call.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // The input is small; a child that does not read it must not block the test.
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  std::size_t inputDone = 0;
  if (call.input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(call.timeoutSeconds);
  bool outOpen = true, errOpen = true;
  bool signalSent = call.signalAfterError.empty();
  std::optional<std::chrono::steady_clock::time_point> signalAt;
  char buffer[65536];
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
    fds[0].fd = outOpen ? outPipe[0] : -1;
    fds[1].fd = errOpen ? errPipe[0] : -1;
    long wait = std::min<long>(left.count(), 1000);
    if (signalAt) {
      const auto untilSignal = std::chrono::duration_cast<std::chrono::milliseconds>(
          *signalAt - std::chrono::steady_clock::now());
      wait = std::clamp<long>(untilSignal.count(), 0, wait);
    }
    const int ready = poll(fds, 3, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
    if (!signalSent && !signalAt && Occurrences(result.err, call.signalAfterError) >= call.signalAfterCount) {
      signalAt = std::chrono::steady_clock::now() + call.signalDelay;
    }
    if (!signalSent && signalAt && std::chrono::steady_clock::now() >= *signalAt) {
      kill(pid, call.signalNumber);
      signalSent = true;
    }
    if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t written =
          write(inPipe[1], call.input.data() + inputDone, call.input.size() - inputDone);
      if (written > 0) inputDone += static_cast<std::size_t>(written);
      if (written < 0 && errno != EAGAIN && errno != EINTR) inputDone = call.input.size();
      if (inputDone == call.input.size()) {
        close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(generator());
  return bytes;
}

}  // namespace cli::testing
