// SPDX-License-Identifier: MIT
// One asynchronous USB request of a transfer, with its own completion event.
//
// The event is set when the transport reports the end of the request, and also by the
// cancel functions, which end a wait early without ending the request. A request is never
// left running on memory that its owner is about to free: the destructor cancels a request
// that is still pending and waits until the transport has finished with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "tarvik2lib/Event.h"
#include "transport/UsbTransport.h"
#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

namespace usb = chipwright::transport::usb;

// How much longer the library waits than the transport's own time-out before it gives up on
// a request itself.
inline constexpr int64_t kWaitMarginMs = 500;

class UsbRequest {
 public:
  UsbRequest(usb::Device& device, usb::EndpointType type, uint8_t endpoint);
  ~UsbRequest();
  UsbRequest(const UsbRequest&) = delete;
  UsbRequest& operator=(const UsbRequest&) = delete;

  // Re-arms the event and starts the request: Send on an OUT endpoint, Receive on an IN one.
  // False when the transport did not accept it. timeoutMs < 0: no limit. The request must not
  // be pending, and the bytes must stay alive until it has ended.
  bool Send(std::span<const uint8_t> bytes, int64_t timeoutMs);
  bool Receive(std::span<uint8_t> room, int64_t timeoutMs);
  // A control request of either direction; data holds setup.length bytes, sent or filled as
  // bit 7 of setup.requestType says.
  bool StartControl(const chipwright::wire::SetupPacket& setup, std::span<uint8_t> data,
                    int64_t timeoutMs);

  // Waits for the completion event, a little longer than timeoutMs so that the transport's
  // own time-out normally ends the request first. True when the request has ended; false
  // when the wait ran out or a cancel function ended it (the request may still be pending).
  bool Await(int64_t timeoutMs);
  // Asks the transport to end a pending request.
  void Cancel();
  // Blocks until the transport has ended the request (after a Cancel or AbortPipe).
  void WaitUntilFinished();

  bool Finished() const;
  // Ended by the transport with Completed.
  bool Completed() const;
  usb::TransferStatus Status() const;
  std::size_t ActualLength() const;
  const std::shared_ptr<Event>& CompletionEvent() const { return m_event; }
  uint8_t Endpoint() const { return m_transfer.endpoint; }

 private:
  bool Submit(int64_t timeoutMs);

  usb::Device& m_device;
  usb::Transfer m_transfer;
  std::shared_ptr<Event> m_event = std::make_shared<Event>();
  mutable std::mutex m_mutex;
  std::condition_variable m_finishedChanged;
  bool m_pending = false;
  bool m_finished = false;
};

// Abort-reset-flush of one pipe after a failure: cancels every request pending on it, waits
// for the given requests (those of this transfer on that pipe) to end, then clears a halt so
// that the next transfer finds the pipe idle. Flushing has no counterpart here.
void CleanPipe(usb::Device& device, uint8_t endpoint, UsbRequest* request = nullptr,
               UsbRequest* other = nullptr);

}  // namespace tarvik2
