// SPDX-License-Identifier: MIT
#include "tests/capture/ScriptedTransport.h"

#include <algorithm>
#include <cstring>

namespace capture_test {

using chipwright::transport::usb::DeviceInfo;
using chipwright::transport::usb::Transfer;
using chipwright::transport::usb::TransferStatus;

ScriptedDevice::ScriptedDevice(DeviceInfo info, std::shared_ptr<Script> script)
    : info_(std::move(info)), script_(std::move(script)), worker_([this] { Run(); }) {}

ScriptedDevice::~ScriptedDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Transfer* transfer : held_) ready_.push_back({transfer, true});
    held_.clear();
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

bool ScriptedDevice::Submit(Transfer* transfer) {
  if (script_->refuse && script_->refuse(*transfer)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (script_->hold && script_->hold(*transfer))
      held_.push_back(transfer);
    else
      ready_.push_back({transfer, false});
  }
  wake_.notify_all();
  return true;
}

void ScriptedDevice::CancelLocked(Transfer* transfer) {
  auto held = std::find(held_.begin(), held_.end(), transfer);
  if (held != held_.end()) {
    held_.erase(held);
    ready_.push_back({transfer, true});
  }
}

void ScriptedDevice::Cancel(Transfer* transfer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CancelLocked(transfer);
  }
  wake_.notify_all();
}

void ScriptedDevice::AbortPipe(uint8_t endpoint) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Transfer*> matching;
    for (Transfer* transfer : held_)
      if (transfer->endpoint == endpoint) matching.push_back(transfer);
    for (Transfer* transfer : matching) CancelLocked(transfer);
  }
  wake_.notify_all();
}

bool ScriptedDevice::ClearHalt(uint8_t endpoint) {
  clearedEndpoints.push_back(endpoint);
  return script_->clearHaltResult;
}

bool ScriptedDevice::ScsiPassThroughDataIn(std::span<const uint8_t>, std::span<uint8_t>,
                                           std::size_t*, std::string* reason) {
  if (reason) *reason = "not carried";
  return false;
}

std::size_t ScriptedDevice::HeldCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

void ScriptedDevice::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (ready_.empty()) return;
    Job job = ready_.front();
    ready_.pop_front();
    lock.unlock();
    Transfer& transfer = *job.transfer;
    if (job.cancelled) {
      transfer.status = TransferStatus::Cancelled;
      transfer.actualLength = 0;
    } else if (script_->respond) {
      script_->respond(transfer);
    } else {
      std::fill(transfer.in.begin(), transfer.in.end(), 0xA5);
      transfer.status = TransferStatus::Completed;
      transfer.actualLength = transfer.Length();
    }
    transfer.onComplete(transfer);
    lock.lock();
  }
}

std::vector<DeviceInfo> ScriptedTransport::Enumerate(bool updateMode) {
  std::vector<DeviceInfo> found;
  for (const DeviceInfo& info : adapters_)
    if (info.updateMode == updateMode) found.push_back(info);
  return found;
}

std::unique_ptr<chipwright::transport::usb::Device> ScriptedTransport::Open(const DeviceInfo& info) {
  for (const DeviceInfo& adapter : adapters_)
    if (adapter.path == info.path) {
      auto device = std::make_unique<ScriptedDevice>(adapter, script_);
      lastOpened = device.get();
      return device;
    }
  return nullptr;
}

}  // namespace capture_test
