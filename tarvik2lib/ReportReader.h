// SPDX-License-Identifier: MIT
// The report reading of the exchanges that follow the adapter's interrupt reports.
#pragma once

#include <cstring>

#include "tarvik2lib/Library.h"
#include "tarvik2lib/UsbRequest.h"
#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

// A request that has ended with a failure of its own rather than by running out of time.
inline bool EndedWithFault(const UsbRequest& request) {
  if (!request.Finished()) return false;
  usb::TransferStatus status = request.Status();
  return status == usb::TransferStatus::Stall || status == usb::TransferStatus::NoDevice ||
         status == usb::TransferStatus::Error;
}

// The report buffer and report request of one exchange. Reading a report means: start a read
// of 32 bytes on the interrupt pipe and wait up to the report time-out.
struct Library::ReportReader {
  enum class Outcome { Received, TimedOut, Failed };

  explicit ReportReader(usb::Device& device)
      : request(device, usb::EndpointType::Interrupt, usb::kEndpointInterrupt) {}

  bool Start() { return request.Receive(report, kReportTimeoutMs); }

  Outcome Wait() {
    if (!request.Await(kReportTimeoutMs)) {
      request.Cancel();
      request.WaitUntilFinished();
      return Outcome::TimedOut;
    }
    if (request.Completed()) return Outcome::Received;
    return EndedWithFault(request) ? Outcome::Failed : Outcome::TimedOut;
  }

  Outcome Read() { return Start() ? Wait() : Outcome::Failed; }

  bool Has(uint8_t bit) const { return (report[wire::report::kEvents] & bit) != 0; }
  void Clear() { std::memset(report, 0, sizeof report); }

  uint8_t report[wire::report::kSize] = {};
  UsbRequest request;
};

}  // namespace tarvik2
