// SPDX-License-Identifier: MIT
// The two exchanges behind the library's command exports: one block and its response for the
// single-command exports, and the chunked exchange of long packets and long responses.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tarvik2lib/Library.h"
#include "tarvik2lib/ReportReader.h"
#include "tarvik2lib/UnitUse.h"
#include "tarvik2lib/UsbRequest.h"
#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

namespace {

using usb::EndpointType;
using Attempts = Library::UnitUse::Attempts;

int32_t ResponseResult(int32_t exchange, const uint8_t* response, std::size_t responseLength) {
  if (exchange != kTransferOk) return exchange;
  if (responseLength <= wire::response_block::kFirstStatus ||
      response[wire::response_block::kMark] != wire::kResponseBlockMark)
    return TARVIK2_NO_RESPONSE;
  return response[wire::response_block::kFirstStatus];
}

}  // namespace

int32_t Library::CommandExchange(uint8_t unit, const std::vector<uint8_t>& block,
                                 uint8_t* response, std::size_t responseLength) {
  std::memset(response, 0, responseLength);
  int32_t r = BulkTransfer(unit, block.data(), static_cast<int32_t>(block.size()), response,
                           static_cast<int32_t>(responseLength));
  return ResponseResult(r, response, responseLength);
}

// One function, long as it is: the unit's use, the report reader, the block being written and
// the counts of blocks sent and received live for the whole exchange, and every failure
// cleans up the same pipes (`fail`); split up, each part would take all of them as arguments.
int32_t Library::ChunkedExchange(uint8_t unit, const std::vector<uint8_t>& packet,
                                 uint8_t* response, std::size_t responseLength) {
  m_endAlert = false;
  if (response) std::memset(response, 0, responseLength);
  UnitUse use(*this, unit, BusyKind::Bulk, Attempts::WithRetries);
  usb::Device* device = use.Device();
  if (!device) return kNoAdapterResult;

  using Outcome = ReportReader::Outcome;
  ReportReader reports(*device);
  std::unique_ptr<UsbRequest> write;
  std::size_t sent = 0, chunk = 0, received = 0;
  bool finished = false;
  bool firstBlock = true;
  std::vector<uint8_t> block(wire::kBlockSize);

  auto fail = [&](int32_t result) {
    if (write) CleanPipe(*device, usb::kEndpointBulkOut, write.get());
    CleanPipe(*device, usb::kEndpointInterrupt, &reports.request);
    return result;
  };
  // Reads the response block a report announced. Every block is read whole (a shorter read
  // would leave the rest for the next exchange); what does not fit the caller's buffer is
  // dropped.
  auto readBlock = [&]() -> int32_t {
    // As in the bulk exchange: a failed poll leaves the read to be tried, a stuck one ends it.
    bool stuck = false;
    PollBufferState(unit, wire::buffer_state::kResponseFree, false, kResponseStateTimeoutMs,
                    &stuck);
    if (stuck) return kControlFailed;
    std::size_t count = 0;
    int32_t r = ReadResponseBlock(*device, unit, block.data(), block.size(), &count);
    if (r != kTransferOk) return r;
    // A stale block that answers another command is dropped; the one announced next is ours.
    if (firstBlock && wire::ResponseAnswersOtherCommand(packet.data(), packet.size(),
                                                        block.data(), count))
      return kTransferOk;
    firstBlock = false;
    if (response && received < responseLength) {
      const std::size_t n = std::min(count, responseLength - received);
      std::memcpy(response + received, block.data(), n);
      received += n;
    }
    return kTransferOk;
  };

  if (!reports.Start()) return fail(kReportFailed);
  int64_t quietMs = 0;
  for (;;) {
    if (!write && sent < packet.size()) {
      chunk = std::min(packet.size() - sent, wire::kBlockSize);
      write = std::make_unique<UsbRequest>(*device, EndpointType::Bulk, usb::kEndpointBulkOut);
      if (!write->Send(std::span<const uint8_t>(packet).subspan(sent, chunk), kBulkWriteTimeoutMs)) {
        write.reset();
        CleanPipe(*device, usb::kEndpointBulkOut);
        return fail(kBulkWriteFailed);
      }
    }
    if (!write && finished) break;

    int woke;
    {
      std::unique_ptr<WaitRegistration> cancellable;
      if (write)
        cancellable = std::make_unique<WaitRegistration>(*this, unit, WaitKind::BulkOut,
                                                         write->CompletionEvent());
      woke = write ? Event::WaitAny(*write->CompletionEvent(), *reports.request.CompletionEvent(),
                                    kReportTimeoutMs + kWaitMarginMs)
                   : (reports.request.CompletionEvent()->Wait(kReportTimeoutMs + kWaitMarginMs)
                          ? 1
                          : -1);
    }
    if (write && (write->Finished() || woke == 0)) {
      if (!write->Finished() || !write->Completed() || write->ActualLength() != chunk)
        return fail(kBulkWriteFailed);
      sent += chunk;
      write.reset();
      quietMs = 0;
      continue;
    }
    if (!reports.request.Finished()) {
      // Nothing for a report time-out; a write that stays pending fails on its own time-out.
      if (write) continue;
      quietMs += kReportTimeoutMs;
      if (quietMs >= ReportWaitLimitMs(unit)) return fail(kReportFailed);
      continue;
    }
    Outcome outcome = reports.Wait();
    if (outcome == Outcome::Failed) return fail(kReadFailed);
    if (outcome == Outcome::TimedOut) {
      // A program that runs long without reporting (a long status poll, a slow bus) is still
      // alive while the adapter answers its state.
      uint8_t state[wire::buffer_state::kSize];
      int32_t alive = ControlTransfer(unit, wire::kVendorFromDevice, wire::REQ_GET_BUFFER_SIZE,
                                      0, 0, sizeof state, state);
      quietMs += kReportTimeoutMs;
      if (alive != kTransferOk) return fail(alive);
      if (quietMs >= ReportWaitLimitMs(unit)) return fail(kReportFailed);
      reports.Clear();
      if (!reports.Start()) return fail(kReportFailed);
      continue;
    }
    quietMs = 0;
    if (reports.Has(wire::report::kAlert)) m_endAlert = true;
    if (reports.Has(wire::report::kProgramEnded)) finished = true;
    const bool dataReady = reports.Has(wire::report::kResponseReady);
    const bool bufferChanged = reports.Has(wire::report::kBufferChanged);
    reports.Clear();
    if (bufferChanged) {
      bool stuck = false;
      PollBufferState(unit, wire::buffer_state::kCodeFree, true, kCodeStateTimeoutMs, &stuck);
      if (stuck) return fail(kControlFailed);
    }
    if (dataReady) {
      int32_t r = readBlock();
      if (r != kTransferOk) return fail(r);
    }
    if (!finished && !reports.Start()) return fail(kReportFailed);
    if (finished && write) {
      // The program ended before taking all of its code: the rest is refused.
      return fail(kBulkWriteFailed);
    }
  }
  return kTransferOk;
}

}  // namespace tarvik2
