// SPDX-License-Identifier: MIT
// A stand-in for the wire below the capture in its unit tests: it completes each request on a
// thread of its own, the way the real transports do, with outcomes chosen by the test. The
// end-to-end tests use the simulator instead.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/UsbTransport.h"

namespace capture_test {

struct Script {
  // Submit returns false for these (after running refuse, which may set status).
  std::function<bool(chipwright::transport::usb::Transfer&)> refuse;
  // These stay pending until Cancel or AbortPipe.
  std::function<bool(const chipwright::transport::usb::Transfer&)> hold;
  // Sets the outcome of a request that is not held; the default moves every byte, filling
  // IN buffers with 0xA5.
  std::function<void(chipwright::transport::usb::Transfer&)> respond;
  bool clearHaltResult = true;
};

class ScriptedDevice : public chipwright::transport::usb::Device {
 public:
  ScriptedDevice(chipwright::transport::usb::DeviceInfo info, std::shared_ptr<Script> script);
  ~ScriptedDevice() override;

  const chipwright::transport::usb::DeviceInfo& Info() const override { return info_; }
  bool Submit(chipwright::transport::usb::Transfer* transfer) override;
  void Cancel(chipwright::transport::usb::Transfer* transfer) override;
  void AbortPipe(uint8_t endpoint) override;
  bool ClearHalt(uint8_t endpoint) override;
  bool ResetPort() override { return true; }
  bool ScsiPassThroughDataIn(std::span<const uint8_t>, std::span<uint8_t>, std::size_t*,
                             std::string* reason) override;

  // Requests held right now.
  std::size_t HeldCount();
  // Endpoints passed to ClearHalt, in order.
  std::vector<uint8_t> clearedEndpoints;

 private:
  void Run();
  void CancelLocked(chipwright::transport::usb::Transfer* transfer);

  chipwright::transport::usb::DeviceInfo info_;
  std::shared_ptr<Script> script_;
  std::mutex mutex_;
  std::condition_variable wake_;
  struct Job {
    chipwright::transport::usb::Transfer* transfer;
    bool cancelled;
  };
  std::deque<Job> ready_;
  std::vector<chipwright::transport::usb::Transfer*> held_;
  bool stopping_ = false;
  std::thread worker_;
};

class ScriptedTransport : public chipwright::transport::usb::Transport {
 public:
  ScriptedTransport(std::vector<chipwright::transport::usb::DeviceInfo> adapters, std::shared_ptr<Script> script)
      : adapters_(std::move(adapters)), script_(std::move(script)) {}
  const char* Name() const override { return "scripted"; }
  std::vector<chipwright::transport::usb::DeviceInfo> Enumerate(bool updateMode) override;
  std::unique_ptr<chipwright::transport::usb::Device> Open(const chipwright::transport::usb::DeviceInfo& info) override;

  // The device the last Open made (owned by whoever holds the opened device).
  ScriptedDevice* lastOpened = nullptr;

 private:
  std::vector<chipwright::transport::usb::DeviceInfo> adapters_;
  std::shared_ptr<Script> script_;
};

}  // namespace capture_test
