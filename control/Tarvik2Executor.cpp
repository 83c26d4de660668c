// SPDX-License-Identifier: MIT
#include "control/Tarvik2Executor.h"

#include "control/Tarvik2Codes.h"
#include "control/Tarvik2Binding.h"
#include "control/Tarvik2Packet.h"
#include "control/Tarvik2Programs.h"
#include "platform/ByteOrder.h"

namespace chipwright {

namespace {

constexpr std::chrono::milliseconds kProgressPeriod{100};

// Results of tarvik2_lock other than 0.
ResultCode MapLockResult(int32_t value) {
  switch (value) {
    case 1: return RC_DEVICE_LOCKED;
    case 2: return RC_LOCK_FAILED;
    case 3: return RC_DEVICE_MISSING;
    case 4: return RC_DEVICE_BUSY;
    case Tarvik2Binding::kUnavailable: return RC_LIBRARY_LOAD;
    default:
      // Other positive values are system error numbers and are reported as such.
      return value > 0 ? value : MapTarvik2Code(value);
  }
}

}  // namespace

ResultCode MapExecutionValue(int32_t value) {
  if (value == Tarvik2Binding::kUnavailable) return RC_LIBRARY_LOAD;
  if (value == CTarvik2Executor::kNoMemory) return RC_UNDEFINED;
  if (value == CTarvik2Executor::kResponsesBeyondProgram) return RC_LINK_ERROR;
  return MapTarvik2Code(value);
}

int CTarvik2Executor::Fail(int32_t value) { return FailWith(MapExecutionValue(value)); }

int CTarvik2Executor::FailWith(ResultCode code) {
  m_packet.m_error = code;
  return kRunFailed;
}

int32_t CTarvik2Executor::SendBlock(const uint8_t* bytes) {
  return m_library.BulkTransfer2(m_packet.m_unitId, bytes, static_cast<int32_t>(wire::kBlockSize),
                                 nullptr, 0);
}

int CTarvik2Executor::Run() {
  const int32_t locked = m_library.Lock(m_packet.m_unitId);
  if (locked != 0) return FailWith(MapLockResult(locked));
  if (m_steps) {
    // Every run makes the program from its first step: a run again repeats all of it.
    m_packet.Restart(true);
    m_nextStep = 0;
  }
  int result = kRunFailed;
  // In a streamed run the next segment comes to be while the current one is made.
  for (std::size_t i = 0; i < m_packet.SegmentCount(); ++i) {
    m_packet.SelectSegment(i);
    result = Stopped() ? FailWith(RC_UNDEFINED) : RunSegment();
    if (m_steps) m_packet.ReleaseSegment(i);
    // A request to run again concerns the whole packet, so the later segments wait for it.
    if (result != kRunEnded) break;
  }
  m_library.Unlock(m_packet.m_unitId);
  return result;
}

const CommandBlock* CTarvik2Executor::NextBlockToSend() {
  for (;;) {
    if (const CommandBlock* block = m_packet.NextUnsentBlock()) return block;
    if (!m_steps || m_nextStep >= m_steps->count || m_packet.CurrentSegment().finished ||
        m_packet.BuildFailed()) {
      return nullptr;
    }
    ProgramMarks marks;  // known before the run
    m_steps->add(m_packet, m_nextStep++, marks);
  }
}

std::size_t CTarvik2Executor::ReportLimit() {
  // A sound adapter reports when a block moves (code taken, a response block ready, the
  // buffer state changed with it) and when the program ends; two reports a block and a few
  // to spare leave room for adapters that report somewhat more often. Reports that announce
  // nothing the run can act on would otherwise keep it going for ever.
  constexpr std::size_t kSpareReports = 8;
  return 2 * (m_packet.ResponseBlockLimit() + m_packet.CurrentSegment().commandBlocks.size()) +
         kSpareReports;
}

int32_t CTarvik2Executor::ReadResponseBlock() {
  // Blocks that are dropped count too: an adapter that floods blocks without their mark
  // would otherwise keep the run going for ever.
  if (m_blocksReceived >= m_packet.ResponseBlockLimit()) return kResponsesBeyondProgram;
  ++m_blocksReceived;
  ResponseBlock* block = m_packet.AppendResponseBlock();
  if (!block) return kNoMemory;
  const int32_t r = m_library.BulkTransfer2(m_packet.m_unitId, nullptr, 0, block->bytes.get(),
                                            static_cast<int32_t>(wire::kBlockSize));
  if (r == 0 && block->bytes[wire::response_block::kMark] == wire::kResponseBlockMark) return 0;
  m_packet.DropLastResponseBlock();
  return r;
}

ResultCode CTarvik2Executor::ReceiveResponse() {
  const int32_t r = ReadResponseBlock();
  if (r != 0) return MapExecutionValue(r);
  // The responses are collected as their blocks arrive, and a failed one ends the run as
  // soon as it is here: the adapter would otherwise run the rest of the program, which may
  // take many minutes, before the failure is reported.
  return m_packet.CollectResponses(false);
}

ResultCode CTarvik2Executor::UploadWhileCodeFits() {
  const int32_t unit = m_packet.m_unitId;
  uint8_t state[wire::device_state::kSize] = {};
  int32_t r = m_library.GetStateDevice(unit, state);
  if (r != 0) return MapExecutionValue(r);
  while (!(state[wire::device_state::kFlags] & wire::device_state::kCodeBufferFull)) {
    const CommandBlock* block = NextBlockToSend();
    if (!block) break;
    r = SendBlock(block->bytes.get());
    if (r > 0) break;
    if (r != 0) return MapExecutionValue(r);
    m_packet.AdvanceUploadCursor();
    r = m_library.GetStateDevice(unit, state);
    if (r != 0) return MapExecutionValue(r);
  }
  return RC_SUCCESS;
}

int CTarvik2Executor::AwaitProgramEnd() {
  const int32_t unit = m_packet.m_unitId;
  uint8_t report[wire::report::kSize];
  std::size_t reports = 0;
  for (;;) {
    if (++reports > ReportLimit()) return FailWith(RC_LINK_ERROR);
    int32_t r = m_library.InterruptTransferTimeOut(
        unit, report, static_cast<int32_t>(sizeof report), m_packet.m_timeoutMs);
    if (Stopped()) return FailWith(RC_UNDEFINED);
    if (r != 0) return Fail(r);
    const uint8_t events = report[wire::report::kEvents];
    if (events & wire::report::kResponseReady) {
      const ResultCode failed = ReceiveResponse();
      if (failed != RC_SUCCESS) return FailWith(failed);
    }
    if (!(events & wire::report::kErrorWordInvalid)) {
      const uint16_t word = platform::LoadLe16(report + wire::report::kErrorWord);
      if (word != 0) return FailWith(MapErrorWord(word));
    }
    if (events & wire::report::kRunAgain) return kRunAgain;
    if (events & wire::report::kProgramEnded) return kRunEnded;
    if (events & wire::report::kWantsCode) {
      if (const CommandBlock* block = NextBlockToSend()) {
        r = SendBlock(block->bytes.get());
        if (r == 0) {
          m_packet.AdvanceUploadCursor();
        } else if (r != 1) {
          return Fail(r);
        }
      } else if (m_packet.BuildFailed()) {
        return FailWith(RC_UNDEFINED);
      }
    }
  }
}

ResultCode CTarvik2Executor::DrainResponses() {
  const int32_t unit = m_packet.m_unitId;
  uint8_t report[wire::report::kSize];
  uint8_t buffers[wire::buffer_state::kSize] = {};
  int32_t r = m_library.GetBufferSize(unit, buffers);
  if (r != 0) return MapExecutionValue(r);
  // A sound adapter drains within as many reports as the program has blocks left to send.
  std::size_t drainReports = 0;
  while (buffers[wire::buffer_state::kResponseCapacity] !=
         buffers[wire::buffer_state::kResponseFree]) {
    if (++drainReports > m_packet.ResponseBlockLimit()) return RC_LINK_ERROR;
    r = m_library.InterruptTransferTimeOut(unit, report, static_cast<int32_t>(sizeof report),
                                           m_packet.m_timeoutMs);
    if (Stopped()) return RC_UNDEFINED;
    if (r != 0) return MapExecutionValue(r);
    const uint8_t events = report[wire::report::kEvents];
    const uint16_t word = platform::LoadLe16(report + wire::report::kErrorWord);
    if (!(events & wire::report::kErrorWordInvalid) && word != 0) return MapErrorWord(word);
    if (events & wire::report::kResponseReady) {
      if (const ResultCode failed = ReceiveResponse(); failed != RC_SUCCESS) return failed;
    }
    r = m_library.GetBufferSize(unit, buffers);
    if (r != 0) return MapExecutionValue(r);
  }
  return RC_SUCCESS;
}

int CTarvik2Executor::RunSegment() {
  // Responses of an earlier attempt of this segment belong to a program that was reset.
  m_packet.BeginSegmentResponses();
  m_blocksReceived = 0;

  // Upload while the adapter takes code, then start the program.
  if (const ResultCode code = UploadWhileCodeFits(); code != RC_SUCCESS) return FailWith(code);
  uint8_t record[wire::execute_record::kSize] = {};
  record[wire::execute_record::kStart] = wire::execute_record::kStartValue;
  if (m_packet.BuildFailed()) return FailWith(RC_UNDEFINED);
  if (const int32_t r = m_library.ExecuteCode(m_packet.m_unitId, record); r != 0) return Fail(r);

  const int result = AwaitProgramEnd();
  if (result == kRunFailed) return result;
  // Drain what the adapter still holds.
  if (const ResultCode code = DrainResponses(); code != RC_SUCCESS) return FailWith(code);

  if (result != kRunEnded) return result;
  // An adapter that ends a program it has not been sent whole is not running this one.
  if (!m_packet.CurrentSegment().finished || m_packet.NextUnsentBlock()) {
    return FailWith(RC_LINK_ERROR);
  }
  if (const ResultCode code = m_packet.CollectResponses(true); code != RC_SUCCESS) {
    return FailWith(code);
  }
  return result;
}

// ---- Stop event and progress ----

void StopEvent::Set() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_set = true;
  m_changed.notify_all();
}

void StopEvent::Reset() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_set = false;
}

bool StopEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_changed.wait_for(lock, timeout, [this] { return m_set; })) return false;
  m_set = false;
  return true;
}

void RunProgressMonitor(Tarvik2Binding& library, CTarvik2Packet& packet, StopEvent& stop,
                        const ProgressSpan& span, std::atomic<int32_t>* progress) {
  const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(span.progressMax) -
                                               static_cast<int64_t>(span.progressMin));
  uint32_t last = 0;
  while (!stop.WaitFor(kProgressPeriod)) {
    uint8_t state[wire::device_state::kSize] = {};
    library.GetStateDevice(packet.m_unitId, state);
    const uint32_t current = static_cast<uint32_t>(packet.m_segmentBase.load()) +
                             platform::LoadBe16(state + wire::device_state::kCurrentCommand);
    packet.m_currentCommand = static_cast<int32_t>(current);
    if (current <= span.firstCommand || current <= last) continue;
    if (span.lastCommand <= span.firstCommand) continue;
    const uint64_t p = static_cast<uint64_t>(current - span.firstCommand) * range /
                       (span.lastCommand - span.firstCommand);
    if (p >= static_cast<uint64_t>(span.progressMax)) {
      *progress = span.progressMax;
      return;
    }
    *progress = static_cast<int32_t>(p);
    last = current;
  }
}

}  // namespace chipwright
