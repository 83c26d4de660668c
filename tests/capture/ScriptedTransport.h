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
  std::function<bool(tarvik2::usb::Transfer&)> refuse;
  // These stay pending until Cancel or AbortPipe.
  std::function<bool(const tarvik2::usb::Transfer&)> hold;
  // Sets the outcome of a request that is not held; the default moves every byte, filling
  // IN buffers with 0xA5.
  std::function<void(tarvik2::usb::Transfer&)> respond;
  bool clearHaltResult = true;
};

class ScriptedDevice : public tarvik2::usb::Device {
 public:
  ScriptedDevice(tarvik2::usb::DeviceInfo info, std::shared_ptr<Script> script);
  ~ScriptedDevice() override;

  const tarvik2::usb::DeviceInfo& Info() const override { return info_; }
  bool Submit(tarvik2::usb::Transfer* transfer) override;
  void Cancel(tarvik2::usb::Transfer* transfer) override;
  void AbortPipe(uint8_t endpoint) override;
  bool ClearHalt(uint8_t endpoint) override;
  bool ResetPort() override { return true; }
  bool ScsiPassThroughDataIn(const uint8_t*, std::size_t, uint8_t*, std::size_t*,
                             std::string* reason) override;

  // Requests held right now.
  std::size_t HeldCount();
  // Endpoints passed to ClearHalt, in order.
  std::vector<uint8_t> clearedEndpoints;

 private:
  void Run();
  void CancelLocked(tarvik2::usb::Transfer* transfer);

  tarvik2::usb::DeviceInfo info_;
  std::shared_ptr<Script> script_;
  std::mutex mutex_;
  std::condition_variable wake_;
  struct Job {
    tarvik2::usb::Transfer* transfer;
    bool cancelled;
  };
  std::deque<Job> ready_;
  std::vector<tarvik2::usb::Transfer*> held_;
  bool stopping_ = false;
  std::thread worker_;
};

class ScriptedTransport : public tarvik2::usb::Transport {
 public:
  ScriptedTransport(std::vector<tarvik2::usb::DeviceInfo> adapters, std::shared_ptr<Script> script)
      : adapters_(std::move(adapters)), script_(std::move(script)) {}
  const char* Name() const override { return "scripted"; }
  std::vector<tarvik2::usb::DeviceInfo> Enumerate(bool updateMode) override;
  std::unique_ptr<tarvik2::usb::Device> Open(const tarvik2::usb::DeviceInfo& info) override;

  // The device the last Open made (owned by whoever holds the opened device).
  ScriptedDevice* lastOpened = nullptr;

 private:
  std::vector<tarvik2::usb::DeviceInfo> adapters_;
  std::shared_ptr<Script> script_;
};

}  // namespace capture_test
