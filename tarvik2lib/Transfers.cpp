// SPDX-License-Identifier: MIT
// The Rs transfers: one USB request each (or one command block, its reports and its
// response for the bulk exchange), inside the frame of UnitUse.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "tarvik2lib/Library.h"
#include "tarvik2lib/ReportReader.h"
#include "tarvik2lib/UnitUse.h"
#include "tarvik2lib/UsbRequest.h"
#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

namespace {

using usb::EndpointType;
using usb::TransferStatus;
using Attempts = Library::UnitUse::Attempts;

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// One vendor request on the default pipe with the control time-out. A request that does not
// finish in time is cancelled and waited for: the caller's buffer must not stay in it.
int32_t RunControlRequest(usb::Device& device, uint8_t requestType, uint8_t request,
                          uint16_t value, uint16_t index, uint16_t length, void* data) {
  if (length > 0 && !data) return kControlFailed;
  UsbRequest control(device, EndpointType::Control, usb::kEndpointControl);
  if (!control.StartControl({requestType, request, value, index, length}, {Bytes(data), length},
                            kControlTimeoutMs))
    return kControlFailed;
  if (!control.Await(kControlTimeoutMs)) {
    control.Cancel();
    control.WaitUntilFinished();
    return kControlFailed;
  }
  // A stalled or failed request is a failure, not an answer.
  return control.Completed() ? kTransferOk : kControlFailed;
}

}  // namespace

// ---- Control requests ----

int32_t Library::ControlTransfer(uint8_t unit, uint8_t requestType, uint8_t request,
                                 uint16_t value, uint16_t index, uint16_t length, void* data) {
  UnitUse use(*this, unit, BusyKind::Control, Attempts::Once);
  usb::Device* device = use.Device();
  if (!device) return kNoAdapterResult;
  return RunControlRequest(*device, requestType, request, value, index, length, data);
}

// ---- Bulk exchange of one command block and one response block ----

int32_t Library::ReadResponseBlock(usb::Device& device, uint8_t unit, uint8_t* buffer,
                                   std::size_t length, std::size_t* count) {
  // A read of no bytes has no buffer at all (an empty vector's data may be null).
  if (length > 0) std::memset(buffer, 0, length);
  UsbRequest read(device, EndpointType::Bulk, usb::kEndpointBulkIn);
  if (!read.Receive({buffer, length}, kBulkReadTimeoutMs)) {
    CleanPipe(device, usb::kEndpointBulkIn);
    return kReadFailed;
  }
  bool ended;
  {
    WaitRegistration cancellable(*this, unit, WaitKind::BulkIn, read.CompletionEvent());
    ended = read.Await(kBulkReadTimeoutMs);
  }
  if (!ended || !read.Completed()) {
    CleanPipe(device, usb::kEndpointBulkIn, &read);
    return kReadFailed;
  }
  *count = std::min(read.ActualLength(), length);
  return kTransferOk;
}

namespace {

// What both bulk transfers answer to arguments that ask for nothing or give a negative
// length; kTransferOk when they are sound.
int32_t BulkArgumentsResult(const void* out, int32_t outLength, const void* in, int32_t inLength) {
  if (!out && !in) return kNoAdapterResult;
  if (out && outLength < 0) return kBulkWriteFailed;
  if (in && inLength < 0) return kReadFailed;
  return kTransferOk;
}

}  // namespace

int32_t Library::BulkTransfer2(uint8_t unit, const void* out, int32_t outLength, void* in,
                               int32_t inLength) {
  if (const int32_t bad = BulkArgumentsResult(out, outLength, in, inLength); bad != kTransferOk) {
    return bad;
  }

  UnitUse use(*this, unit, BusyKind::Bulk, Attempts::WithRetries);
  usb::Device* device = use.Device();
  if (!device) return kNoAdapterResult;

  if (out) {
    UsbRequest write(*device, EndpointType::Bulk, usb::kEndpointBulkOut);
    if (!write.Send({Bytes(out), static_cast<std::size_t>(outLength)}, kBulkWriteTimeoutMs)) {
      CleanPipe(*device, usb::kEndpointBulkOut);
      return kBulkWriteFailed;
    }
    bool ended;
    if (in) {
      // Only an exchange that goes on to read can be cancelled in its write.
      WaitRegistration cancellable(*this, unit, WaitKind::BulkOut, write.CompletionEvent());
      ended = write.Await(kBulkWriteTimeoutMs);
    } else {
      ended = write.Await(kBulkWriteTimeoutMs);
    }
    if (!ended || !write.Completed() ||
        write.ActualLength() != static_cast<std::size_t>(outLength)) {
      CleanPipe(*device, usb::kEndpointBulkOut, &write);
      return kBulkWriteFailed;
    }
  }

  if (!in) return kTransferOk;

  std::vector<uint8_t> received(static_cast<std::size_t>(inLength));
  int staleBlocks = 0;
  for (;;) {
    std::size_t count = 0;
    if (ReadResponseBlock(*device, unit, received.data(), received.size(), &count) != kTransferOk)
      return kReadFailed;
    // A stale block that answers another command is dropped and the next one read.
    if (out && wire::ResponseAnswersOtherCommand(Bytes(out),
                                                     static_cast<std::size_t>(outLength),
                                                     received.data(), received.size())) {
      if (++staleBlocks > kMostStaleBlocks) return kReadFailed;
      continue;
    }
    if (count > 0) std::memcpy(in, received.data(), count);
    return kTransferOk;
  }
}

// ---- Bulk exchange that follows the adapter's interrupt reports ----

int32_t Library::PollBufferState(uint8_t unit, std::size_t byteIndex, bool untilMarked,
                                 int64_t timeoutMs, bool* timedOut) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t state[wire::buffer_state::kSize] = {};
  for (;;) {
    // The preset makes a reply that leaves the byte alone read as "not there yet".
    state[byteIndex] = untilMarked ? 0 : wire::buffer_state::kWhollyFree;
    int32_t result = ControlTransfer(unit, wire::kVendorFromDevice, wire::REQ_GET_BUFFER_SIZE,
                                     0, 0, wire::buffer_state::kSize, state);
    if (result != 0) return result;
    bool marked = state[byteIndex] == wire::buffer_state::kWhollyFree;
    if (marked == untilMarked) return 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (timedOut) *timedOut = true;
      return kControlFailed;
    }
  }
}

// One function, long as it is: the unit's use, the report reader and the write and read in
// flight live for the whole transfer, and every way out of it cleans up the same pipes; split
// up, each part would take all of them as arguments.
int32_t Library::BulkTransfer(uint8_t unit, const void* out, int32_t outLength, void* in,
                              int32_t inLength) {
  m_endAlert = false;
  if (const int32_t bad = BulkArgumentsResult(out, outLength, in, inLength); bad != kTransferOk) {
    return bad;
  }

  UnitUse use(*this, unit, BusyKind::Bulk, Attempts::WithRetries);
  usb::Device* device = use.Device();
  if (!device) return kNoAdapterResult;

  using Outcome = ReportReader::Outcome;
  ReportReader reports(*device);
  // Reports that never come (a monitor on the unit took them) must not hold the caller for
  // ever.
  const auto reportDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ReportWaitLimitMs(unit));
  bool finished = false;
  auto noteReport = [&] {
    if (reports.Has(wire::report::kProgramEnded)) finished = true;
  };

  UsbRequest write(*device, EndpointType::Bulk, usb::kEndpointBulkOut);
  if (out) {
    const auto length = static_cast<std::size_t>(outLength);
    // Without a pending report read the block is not sent; the read phase still runs.
    bool send = !in || reports.Start();
    if (send) {
      if (!write.Send({Bytes(out), length}, kBulkWriteTimeoutMs)) {
        CleanPipe(*device, usb::kEndpointBulkOut);
        return kBulkWriteFailed;
      }
      if (!in) {
        bool ended = write.Await(kBulkWriteTimeoutMs);
        if (ended && write.Completed() && write.ActualLength() == length) return kTransferOk;
        CleanPipe(*device, usb::kEndpointBulkOut, &write);
        return kBulkWriteFailed;
      }

      WaitRegistration cancellable(*this, unit, WaitKind::BulkOut, write.CompletionEvent());
      for (;;) {
        Event::WaitAny(*write.CompletionEvent(), *reports.request.CompletionEvent(),
                       kBulkWriteTimeoutMs + kWaitMarginMs);
        if (write.Finished()) {
          if (!write.Completed() || write.ActualLength() != length) {
            CleanPipe(*device, usb::kEndpointBulkOut, &write);
            CleanPipe(*device, usb::kEndpointInterrupt, &reports.request);
            return kBulkWriteFailed;
          }
          // The block is out; follow the reports until one announces response data.
          for (;;) {
            Outcome outcome = reports.Wait();
            if (outcome != Outcome::Received) {
              CleanPipe(*device, usb::kEndpointInterrupt, &reports.request);
              break;
            }
            noteReport();
            if (reports.Has(wire::report::kAlert)) m_endAlert = true;
            bool again = (!reports.Has(wire::report::kProgramEnded) &&
                          reports.Has(wire::report::kBufferChanged)) ||
                         !reports.Has(wire::report::kResponseReady);
            if (!again || !reports.Start()) break;
          }
          break;
        }
        if (reports.request.Completed()) {
          noteReport();
          if (reports.Has(wire::report::kBufferChanged)) {
            reports.Start();
            continue;
          }
          if (reports.Has(wire::report::kAlert)) m_endAlert = true;
          // The write is not collected here; it ends before the exchange returns.
          break;
        }
        // Neither in time, a cancel, or a report read that failed.
        CleanPipe(*device, usb::kEndpointBulkOut, &write);
        CleanPipe(*device, usb::kEndpointInterrupt, &reports.request);
        return kBulkWriteFailed;
      }
    }
  }

  if (!in) return kTransferOk;

  int32_t result = kTransferOk;
  std::vector<uint8_t> received(static_cast<std::size_t>(inLength));
  bool haveResponse = false;
  int staleBlocks = 0;
  while (!haveResponse) {
    while (!reports.Has(wire::report::kResponseReady)) {
      if (std::chrono::steady_clock::now() >= reportDeadline) {
        CleanPipe(*device, usb::kEndpointInterrupt, &reports.request);
        return kReadFailed;
      }
      Outcome outcome = reports.Read();
      // An adapter that cannot deliver reports any more would keep this loop going forever.
      if (outcome == Outcome::Failed) {
        CleanPipe(*device, usb::kEndpointInterrupt, &reports.request);
        return kReadFailed;
      }
      if (outcome == Outcome::Received) noteReport();
    }
    // A failed poll still leaves the read to be tried; a poll that never sees the data the
    // report announced ends the exchange.
    bool stuck = false;
    PollBufferState(unit, wire::buffer_state::kResponseFree, false, kResponseStateTimeoutMs,
                    &stuck);
    if (stuck) {
      result = kControlFailed;
      break;
    }

    std::size_t count = 0;
    result = ReadResponseBlock(*device, unit, received.data(), received.size(), &count);
    if (result != kTransferOk) break;
    if (out && wire::ResponseAnswersOtherCommand(Bytes(out),
                                                     static_cast<std::size_t>(outLength),
                                                     received.data(), received.size())) {
      if (++staleBlocks > kMostStaleBlocks) {
        result = kReadFailed;
        break;
      }
      continue;
    }
    if (count > 0) std::memcpy(in, received.data(), count);
    haveResponse = true;
  }

  if (haveResponse) {
    while (!finished && result == kTransferOk) {
      reports.Clear();
      Outcome outcome = reports.Read();
      if (outcome != Outcome::Received) {
        result = kReportFailed;
        break;
      }
      noteReport();
      if (reports.Has(wire::report::kBufferChanged))
        result = PollBufferState(unit, wire::buffer_state::kCodeFree, true, kCodeStateTimeoutMs);
    }
  }
  // After a failure the adapter may still owe the report of the program's end.
  if (!reports.Has(wire::report::kProgramEnded) && result != kTransferOk) reports.Read();
  return result;
}

// ---- Interrupt reports ----

int32_t Library::InterruptTransfer(uint8_t unit, void* buffer, int32_t length, int64_t timeoutMs,
                                   bool withTimeOutResults) {
  if (buffer && length > 0) std::memset(buffer, 0, static_cast<std::size_t>(length));
  if (!buffer) return kNoAdapterResult;
  if (length < 0) return kReadFailed;

  UnitUse use(*this, unit, BusyKind::Interrupt, Attempts::WithRetries);
  usb::Device* device = use.Device();
  if (!device) return kNoAdapterResult;

  UsbRequest read(*device, EndpointType::Interrupt, usb::kEndpointInterrupt);
  if (!read.Receive({Bytes(buffer), static_cast<std::size_t>(length)}, timeoutMs))
    return kReadFailed;
  bool ended;
  {
    WaitRegistration cancellable(*this, unit, WaitKind::Interrupt, read.CompletionEvent());
    ended = read.Await(timeoutMs);
  }
  TransferStatus status = read.Status();
  if (!ended || status == TransferStatus::TimedOut || status == TransferStatus::Cancelled) {
    CleanPipe(*device, usb::kEndpointInterrupt, &read);
    return withTimeOutResults ? kReportFailed : kReadFailed;
  }
  if (status == TransferStatus::Completed && read.ActualLength() == wire::report::kSize)
    return kTransferOk;
  // A stalled pipe is cleared in any case, or every later report read would fail too.
  if (withTimeOutResults || status == TransferStatus::Stall)
    CleanPipe(*device, usb::kEndpointInterrupt, &read);
  return kReportFailed;
}

// ---- Cancels ----

int32_t Library::CancelWait(uint8_t unit, WaitKind kind) {
  std::shared_ptr<Event> wait;
  {
    UnitSlot& slot = m_slots[unit];
    std::lock_guard<std::mutex> lock(slot.waitMutex);
    wait = std::move(slot.waits[static_cast<std::size_t>(kind)]);
    slot.waits[static_cast<std::size_t>(kind)].reset();
  }
  if (wait) wait->Set();
  return 0;
}

// ---- SCSI pass-through and the firmware-update mode ----

int32_t Library::SptiExecDataIn(uint8_t unit, const void* cdb, uint8_t cdbLength, void* data,
                                int32_t* length) {
  if (!cdb || cdbLength == 0 || !length || *length < 0) return 0;
  // The adapter stays open until the next sweep, as the other transfers leave it.
  UnitUse use(*this, unit, BusyKind::PassThrough, Attempts::WithRetries,
              UnitUse::SweepAfter::No);
  usb::Device* device = use.Device();
  if (!device) return kNoAdapterResult;

  std::vector<uint8_t> transferred(static_cast<std::size_t>(*length));
  std::size_t count = 0;
  std::string reason;
  if (!device->ScsiPassThroughDataIn({Bytes(cdb), cdbLength}, transferred, &count, &reason))
    return 0;
  if (count > transferred.size()) count = transferred.size();
  if (count > 0 && data) std::memcpy(data, transferred.data(), count);
  *length = static_cast<int32_t>(count);
  return 1;
}

int32_t Library::DfuControlTransfer(uint8_t unit, uint8_t requestType, uint8_t request,
                                    uint16_t value, uint16_t index, uint16_t length,
                                    void* data) {
  bool listed = false;
  std::shared_ptr<usb::Device> device = OpenDeviceByOrdinal(DeviceOrdinal(unit), true, &listed);
  if (!listed) return kNoAdapterResult;
  if (!device) return kUpdateInterfaceFailed;
  return RunControlRequest(*device, requestType, request, value, index, length, data);
}

int32_t Library::DfuBusReset(uint8_t unit) {
  std::shared_ptr<usb::Device> device = OpenDeviceByOrdinal(DeviceOrdinal(unit), true);
  if (!device) return kNoAdapterResult;
  return device->ResetPort() ? kTransferOk : kControlFailed;
}

}  // namespace tarvik2
