// SPDX-License-Identifier: MIT
#include "sim/tarvik2/AdapterInternal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ByteOrder.h"

namespace sim {

using chipwright::transport::usb::EndpointType;
using chipwright::transport::usb::Transfer;
using chipwright::transport::usb::TransferStatus;

// ---------------------------------------------------------------------------------------
// USB side

bool Adapter::Submit(SimDevice* owner, Transfer* t) {
  if (!t) return false;
  std::vector<Completion> done;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_started) return false;
  Pending p;
  p.transfer = t;
  p.owner = owner;
  t->actualLength = 0;
  t->status = TransferStatus::Error;
  const bool in = (t->endpoint & chipwright::transport::usb::kEndpointDirectionIn) != 0;
  std::deque<Pending>* queue = nullptr;
  switch (t->type) {
    case EndpointType::Control:
      if (t->endpoint != chipwright::transport::usb::kEndpointControl) return false;
      break;
    case EndpointType::Bulk:
      if (t->endpoint == chipwright::transport::usb::kEndpointBulkOut) queue = &m_bulkOut;
      else if (t->endpoint == chipwright::transport::usb::kEndpointBulkIn) queue = &m_bulkIn;
      else return false;
      break;
    case EndpointType::Interrupt:
      if (t->endpoint != chipwright::transport::usb::kEndpointInterrupt || !in) return false;
      queue = &m_interrupt;
      break;
  }
  owner->m_outstanding++;
  // The firmware is woken (with instant timing: run) once the lock is free, so that it does
  // not wake only to wait for the mutex this thread still holds.
  m_firmwareWakeDeferred = true;
  if (!m_present) {
    CompleteLocked(p, TransferStatus::NoDevice, 0, &done);
  } else if (!queue) {
    HandleControlLocked(t);
    done.push_back(Completion{t, owner});
    // A request may have made room (a reset empties the code buffer) or queued a report.
    ServiceLocked(&done);
  } else {
    if (t->timeoutMs != 0) {
      p.deadline = SteadyClock::now() + std::chrono::milliseconds(t->timeoutMs);
    }
    queue->push_back(p);
    ServiceLocked(&done);
    // The USB thread is woken only for a deadline earlier than the one it already keeps,
    // not for every request.
    if (p.deadline < m_usbWakeAt) {
      m_usbWakeAt = p.deadline;
      m_usbWake.notify_one();
    }
  }
  m_firmwareWakeDeferred = false;
  const bool wakeFirmware = std::exchange(m_firmwareWakeDue, false);
  // What can be answered at once is completed here, on the caller's thread, without a
  // hand-off to the USB thread and back.
  lock.unlock();
  if (!wakeFirmware || !m_firmwareFiber) {
    if (wakeFirmware) m_firmwareWake.notify_one();
    Deliver(&done);
    return true;
  }
  // The firmware runs here, after this request's own completion, as it would once the
  // request had reached the adapter. The completion may let the last owner of the adapter
  // go, so the adapter is kept for as long as its firmware runs.
  const std::shared_ptr<Adapter> keep = weak_from_this().lock();
  Deliver(&done);
  RunFirmware();
  return true;
}

void Adapter::Cancel(SimDevice* owner, Transfer* t) {
  std::vector<Completion> done;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto* queue : {&m_bulkOut, &m_bulkIn, &m_interrupt}) {
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      if (it->transfer == t && it->owner == owner) {
        Pending p = *it;
        queue->erase(it);
        m_stats.transfersCancelled++;
        CompleteLocked(p, TransferStatus::Cancelled, 0, &done);
        HandOverLocked(&done);
        return;
      }
    }
  }
}

void Adapter::AbortPipe(SimDevice* owner, uint8_t endpoint) {
  std::vector<Completion> done;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::deque<Pending>* queue = endpoint == chipwright::transport::usb::kEndpointBulkOut  ? &m_bulkOut
                               : endpoint == chipwright::transport::usb::kEndpointBulkIn ? &m_bulkIn
                               : endpoint == chipwright::transport::usb::kEndpointInterrupt ? &m_interrupt
                                                                               : nullptr;
  if (!queue) return;
  for (auto it = queue->begin(); it != queue->end();) {
    if (it->owner == owner) {
      m_stats.transfersCancelled++;
      CompleteLocked(*it, TransferStatus::Cancelled, 0, &done);
      it = queue->erase(it);
    } else {
      ++it;
    }
  }
  if (!done.empty()) HandOverLocked(&done);
}

void Adapter::CloseDevice(SimDevice* owner) {
  std::vector<Completion> done;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (auto* queue : {&m_bulkOut, &m_bulkIn, &m_interrupt}) {
    for (auto it = queue->begin(); it != queue->end();) {
      if (it->owner == owner) {
        CompleteLocked(*it, TransferStatus::Cancelled, 0, &done);
        it = queue->erase(it);
      } else {
        ++it;
      }
    }
  }
  if (m_started) {
    HandOverLocked(&done);
    ++m_closers;
    m_closeWake.wait(lock, [&] { return owner->m_outstanding.load() == 0; });
    --m_closers;
    return;
  }
  // The USB thread is gone: run what is left here.
  for (auto it = m_handOver.begin(); it != m_handOver.end();) {
    if (it->owner == owner) {
      done.push_back(*it);
      it = m_handOver.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
  Deliver(&done);
}

void Adapter::CompleteLocked(const Pending& p, TransferStatus status, std::size_t length,
                             std::vector<Completion>* done) {
  p.transfer->status = status;
  p.transfer->actualLength = length;
  if (status == TransferStatus::TimedOut) m_stats.transfersTimedOut++;
  done->push_back(Completion{p.transfer, p.owner});
}

void Adapter::HandOverLocked(std::vector<Completion>* done) {
  if (done->empty()) return;
  m_handOver.insert(m_handOver.end(), done->begin(), done->end());
  done->clear();
  m_usbWake.notify_one();
}

void Adapter::Deliver(std::vector<Completion>* done) {
  bool closerWaits = false;
  for (const Completion& c : *done) {
    if (c.transfer->onComplete) c.transfer->onComplete(*c.transfer);
    // Counted down at once and without the mutex: the host that this completion woke
    // usually closes the adapter next, and finds nothing left to wait for. The owner may be
    // gone as soon as its count is down.
    if (c.owner->m_outstanding.fetch_sub(1) == 1 && m_closers.load() > 0) closerWaits = true;
  }
  done->clear();
  if (!closerWaits) return;
  // A closer checks its count under the mutex before it waits: taking the mutex here means
  // it either sees the count down or is already waiting for this notification.
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_closeWake.notify_all();
}

void Adapter::EndAllLocked(TransferStatus status, std::vector<Completion>* done) {
  for (auto* queue : {&m_bulkOut, &m_bulkIn, &m_interrupt}) {
    for (const Pending& p : *queue) CompleteLocked(p, status, 0, done);
    queue->clear();
  }
}

void Adapter::UsbThreadMain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  std::vector<Completion> done;
  while (!m_quit) {
    // A wake of the fiber that nobody else acts on (an unplug, a time-out, a report
    // released late) runs it here.
    if (m_firmwareFiber && m_fiberState == FiberState::Parked && m_fiberWakePending) {
      lock.unlock();
      RunFirmware();
      lock.lock();
      continue;
    }
    if (!m_handOver.empty()) {
      done.swap(m_handOver);
      lock.unlock();
      Deliver(&done);
      lock.lock();
      continue;
    }
    auto now = SteadyClock::now();
    auto next = SteadyClock::time_point::max();
    for (auto* queue : {&m_bulkOut, &m_bulkIn, &m_interrupt}) {
      for (auto it = queue->begin(); it != queue->end();) {
        if (it->deadline <= now) {
          CompleteLocked(*it, TransferStatus::TimedOut, 0, &done);
          it = queue->erase(it);
        } else {
          next = std::min(next, it->deadline);
          ++it;
        }
      }
    }
    ServiceLocked(&done);
    if (!m_interrupt.empty() && !m_reports.empty() && m_reports.front().notBefore > now) {
      next = std::min(next, m_reports.front().notBefore);
    }
    // Never while a program runs: the end of the program schedules the save anew.
    if (m_saveScheduled && !m_running) {
      if (m_saveAt <= now) {
        m_saveScheduled = false;
        lock.unlock();
        SaveImageNow(nullptr);
        lock.lock();
        continue;
      }
      next = std::min(next, m_saveAt);
    }
    if (!done.empty()) {
      lock.unlock();
      Deliver(&done);
      lock.lock();
      continue;
    }
    // Every path that let go of the lock went round again, so nothing handed over since the
    // checks above can be missed: HandOverLocked and Submit notify under the lock. A wake-up
    // time kept from a request that has completed meanwhile stays: it only costs one round
    // then, and it spares waking this thread for each later request whose deadline is later.
    if (m_usbWakeAt <= now) m_usbWakeAt = SteadyClock::time_point::max();
    m_usbWakeAt = std::min(m_usbWakeAt, next);
    if (m_usbWakeAt == SteadyClock::time_point::max()) m_usbWake.wait(lock);
    else m_usbWake.wait_until(lock, m_usbWakeAt);
  }
}

std::vector<uint8_t> Adapter::TakeBufferLocked() {
  if (m_buffers.empty()) return {};
  std::vector<uint8_t> b = std::move(m_buffers.back());
  m_buffers.pop_back();
  return b;
}

void Adapter::GiveBufferLocked(std::vector<uint8_t> buffer) {
  // Blocks are recycled so that streaming megabytes does not churn the allocator.
  if (m_buffers.size() < kBufferPoolLimit && buffer.capacity() >= wire::kResponseBlockSize) {
    buffer.clear();
    m_buffers.push_back(std::move(buffer));
  }
}

std::size_t Adapter::HeldCodeBlocksLocked() const {
  return m_code.size() + (m_interpreterHoldsBlock ? 1 : 0);
}

void Adapter::AcceptCommandBlocksLocked(std::vector<Completion>* done) {
  while (!m_bulkOut.empty() && HeldCodeBlocksLocked() < m_config.codeBlocks && m_present) {
    Pending p = m_bulkOut.front();
    m_bulkOut.pop_front();
    const uint8_t* bytes = p.transfer->out.data();
    std::size_t length = p.transfer->out.size();
    // A transfer longer than one block carries several blocks back to back.
    for (std::size_t offset = 0; offset < length; offset += wire::kCommandBlockSize) {
      std::size_t chunk = std::min(length - offset, wire::kCommandBlockSize);
      const uint8_t* block = bytes + offset;
      uint16_t errorWord = 0;
      std::size_t payload = 0;
      if (chunk < wire::command_block::kHeaderSize) {
        errorWord = wire::EW_PACKET_SIZE;
      } else if (block[wire::command_block::kMark] != wire::kCommandBlockMark) {
        errorWord = wire::EW_HEADER_INVALID;
      } else {
        payload = platform::LoadBe16(block + wire::command_block::kPayloadLength);
        if (payload > chunk - wire::command_block::kHeaderSize) errorWord = wire::EW_PACKET_SIZE;
      }
      m_stats.blocksOut++;
      if (errorWord != 0) {
        // The block is dropped; a running program stops at its next command, an idle
        // adapter says so at once.
        m_pendingErrorWord = static_cast<uint16_t>(m_pendingErrorWord | errorWord);
        if (!m_running) {
          QueuedReport r;
          wire::ReportValues v;
          v.events = wire::report::kProgramEnded;
          v.errorWord = m_pendingErrorWord;
          v.sequence = ++m_reportSequence;
          v.commandNumber = m_commandNumber;
          wire::EncodeReport(v, r.bytes);
          m_pendingErrorWord = 0;
          m_reports.push_back(r);
          m_stats.reportsRaised++;
        }
      } else if (payload > 0) {
        CodeBlock cb;
        if (m_config.realistic) cb.through = CarryOverUsbLocked(SteadyClock::now(), chunk);
        cb.payload = TakeBufferLocked();
        cb.payload.assign(block + wire::command_block::kHeaderSize,
                          block + wire::command_block::kHeaderSize + payload);
        m_code.push_back(std::move(cb));
      }
    }
    CompleteLocked(p, TransferStatus::Completed, length, done);
    m_blocksSinceFault++;
    WakeFirmwareLocked();
    if (m_faults.unplugAfterBlocks > 0 && m_blocksSinceFault >= m_faults.unplugAfterBlocks) {
      UnplugLocked(done);
      return;
    }
  }
}

void Adapter::ServiceLocked(std::vector<Completion>* done) {
  if (!m_present) return;
  AcceptCommandBlocksLocked(done);
  while (!m_bulkIn.empty() && !m_ready.empty()) {
    Pending p = m_bulkIn.front();
    m_bulkIn.pop_front();
    ResponseBlock& block = m_ready.front();
    std::size_t left = block.bytes.size() - m_inOffset;
    std::size_t n = std::min(left, p.transfer->in.size());
    if (n > 0) std::memcpy(p.transfer->in.data(), block.bytes.data() + m_inOffset, n);
    m_inOffset += n;
    if (m_inOffset >= block.bytes.size()) {
      m_readyBytes -= block.bytes.size();
      GiveBufferLocked(std::move(block.bytes));
      m_ready.pop_front();
      m_inOffset = 0;
      m_stats.blocksIn++;
      if (m_firmwareWaitsForRoom && m_ready.size() <= ResponseResumeLevel()) WakeFirmwareLocked();
    }
    CompleteLocked(p, TransferStatus::Completed, n, done);
  }
  auto now = SteadyClock::now();
  while (!m_interrupt.empty() && !m_reports.empty() && m_reports.front().notBefore <= now) {
    Pending p = m_interrupt.front();
    m_interrupt.pop_front();
    std::size_t n = std::min(p.transfer->in.size(), wire::kReportSize);
    if (n > 0) std::memcpy(p.transfer->in.data(), m_reports.front().bytes, n);
    m_reports.pop_front();
    m_stats.reportsDelivered++;
    if (m_firmwareWaitsForRoom) WakeFirmwareLocked();
    // A buffer shorter than the report overflows, as on a real interrupt pipe.
    CompleteLocked(p, n < wire::kReportSize ? TransferStatus::Error : TransferStatus::Completed,
                   n, done);
  }
}

}  // namespace sim
