// SPDX-License-Identifier: MIT
// Running a CTarvik2Packet on a KOR-TARVIK2 unit through the library: the unit's lock
// around the whole run, the upload of the command blocks while the adapter has room and on
// request, the start, the event loop on the interrupt reports, the response blocks and
// their collection as they arrive, the drain at the end of each segment; and the progress
// monitor that turns the adapter's current command number into a progress position.
// Given the program's steps, the executor makes the program as it uploads it, block by
// block, instead of running a packet built whole beforehand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "model/ResultCode.h"

namespace chipwright {

class CTarvik2Packet;
class Tarvik2Binding;
struct CommandBlock;
struct ProgramSteps;

// Outcome of a run and of one segment.
enum RunResult : int { kRunAgain = 0, kRunEnded = 1, kRunFailed = 2 };

// Library value and adapter status to result code, with the two values of the binding
// that are not library values.
ResultCode MapExecutionValue(int32_t value);

class CTarvik2Executor {
 public:
  // Returned by ReadResponseBlock when no buffer could be allocated for the block.
  static constexpr int32_t kNoMemory = INT32_MIN + 1;
  // Returned by ReadResponseBlock when the adapter announces more response blocks than the
  // program can produce (a broken adapter); a link error.
  static constexpr int32_t kResponsesBeyondProgram = INT32_MIN + 2;

  // stop, when given, is watched: once it is set the run ends as a failure. steps, when
  // given, is the program, made into the packet during each run (which must outlive the
  // executor); without it the packet holds the whole program.
  CTarvik2Executor(Tarvik2Binding& library, CTarvik2Packet& packet,
                   const std::atomic<bool>* stop = nullptr, const ProgramSteps* steps = nullptr)
      : m_library(library), m_packet(packet), m_stop(stop), m_steps(steps) {}

  // Every segment in order under the unit's lock. kRunFailed leaves the code in the
  // packet's m_error.
  int Run();
  // The current segment: upload, start, event loop, drain, collection of its responses.
  int RunSegment();
  // Receives one response block into the current segment. A block without the response
  // mark is dropped and counts as done. Returns the library's value, or
  // kResponsesBeyondProgram once the segment has received (kept or dropped) as many blocks
  // as its program can produce.
  int32_t ReadResponseBlock();

 private:
  int Fail(int32_t value);
  int FailWith(ResultCode code);
  int32_t SendBlock(const uint8_t* bytes);
  // The next block of the current segment to upload, making the program on as far as that
  // needs; null when the segment has no block left to send (or could not be made).
  const CommandBlock* NextBlockToSend();
  // Most interrupt reports the current segment's program (as far as it is made) can make a
  // sound adapter send before it ends.
  std::size_t ReportLimit();
  bool Stopped() const { return m_stop && m_stop->load(); }
  // The steps of RunSegment. Those that return a ResultCode leave m_error alone; the caller
  // fails the run with it.
  // Uploads blocks while the adapter's code buffer has room.
  ResultCode UploadWhileCodeFits();
  // Follows the adapter's reports, feeding it code, until the program ends or asks to be run
  // again: kRunEnded, kRunAgain, or kRunFailed with m_error set.
  int AwaitProgramEnd();
  // Reads the response blocks the adapter still holds after the program has ended.
  ResultCode DrainResponses();
  // Reads one announced response block and collects the responses so far.
  ResultCode ReceiveResponse();

  Tarvik2Binding& m_library;
  CTarvik2Packet& m_packet;
  const std::atomic<bool>* m_stop;
  const ProgramSteps* m_steps;
  uint32_t m_nextStep = 0;
  // Response blocks the current segment has received, dropped ones included.
  std::size_t m_blocksReceived = 0;
};

// An event that one thread sets and another waits for with a time-out (auto-reset).
class StopEvent {
 public:
  void Set();
  void Reset();
  // True when the event was set within the time-out; the wait clears it.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_set = false;
};

struct ProgressSpan {
  uint32_t firstCommand = 0;  // absolute number at which progress is 0
  uint32_t lastCommand = 0;   // absolute number at which progress is at its maximum
  int32_t progressMin = 0;
  int32_t progressMax = 0;
};

// Body of the progress thread: every 100 ms until stop is set, reads the device state,
// stores the absolute current command in the packet and raises *progress (never lowers it).
void RunProgressMonitor(Tarvik2Binding& library, CTarvik2Packet& packet, StopEvent& stop,
                        const ProgressSpan& span, std::atomic<int32_t>* progress);

}  // namespace chipwright
