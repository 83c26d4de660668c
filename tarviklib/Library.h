// SPDX-License-Identifier: MIT
// The state of the tarvikapi library (one per process) and the one routine that moves a
// command to an adapter: identification of the adapters, the handle table, the open flag,
// the slave handle and flag, and the slave reception threads.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tarviklib/TarvikCommands.h"
#include "tarviklib/include/tarvikapi.h"
#include "transport/ScsiTransport.h"
#include "transport/capture/PcapWriter.h"

namespace tarvik {

namespace scsi = chipwright::transport::scsi;

// The node numbers tried when looking for adapters.
constexpr int kFirstNodeNumber = 1;
constexpr int kLastNodeNumber = 9;

// Runs one command on a device and returns its result. The data phase is the one the CDB's
// direction names: sent from `sent`, or received into `received`; the other is ignored. A
// one-byte data phase travels in a two-byte buffer (the CDB keeps the length 1). A read that
// brings fewer bytes than asked for fails with TARVIK_ERR_COMM rather than leave stale bytes
// in the caller's buffer.
int32_t ExecuteCdb(scsi::Device& device, const Cdb& cdb, std::span<const uint8_t> sent,
                   std::span<uint8_t> received);

class Library {
 public:
  // The library of the process, made on first use.
  static Library& Instance();
  Library();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Node numbers of the adapters that identify themselves, ascending.
  std::vector<int> FindAdapters();
  TARVIK_HANDLE Open(int32_t* result);
  TARVIK_HANDLE OpenNumber(int32_t number, int32_t* result);
  int32_t Close(TARVIK_HANDLE handle);

  // One command on an open handle, with its data phase as for ExecuteCdb; EBADF for a handle
  // that is not open.
  int32_t Run(TARVIK_HANDLE handle, const Cdb& cdb, std::span<const uint8_t> sent = {},
              std::span<uint8_t> received = {});

  // After a successful mode change: a slave mode makes the handle the slave handle; any
  // other mode on the slave handle ends slave reception.
  void NoteModeChange(TARVIK_HANDLE handle, int32_t mode);
  // Starts one slave reception of a kind on its own thread (nothing when the slave flag is
  // clear).
  void StartSlaveReception(TARVIK_HANDLE handle, bool i2c, int32_t deliveryMode,
                           TARVIK_SLAVE_CALLBACK callback, const TARVIK_NOTIFY_TARGET* window);

  // For tests: the status bytes 2-5 of the last slave block.
  std::array<uint8_t, 4> SlaveStatusBytes() const;

 private:
  struct SlaveRequest {
    TARVIK_HANDLE handle = 0;
    int32_t deliveryMode = 0;
    TARVIK_SLAVE_CALLBACK callback = nullptr;
    TARVIK_NOTIFY_TARGET window{};
  };
  struct SlaveThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // The transport of the settings as they are now: the simulator, or SG_IO nodes, with the
  // capture when one is set.
  std::unique_ptr<scsi::Transport> MakeTransport();
  // The capture file's writer: made once per path and kept, so that every transport of the
  // process adds to the same file (started afresh when the library loads); null without.
  std::shared_ptr<chipwright::transport::usb::PcapWriter> CaptureWriter(const std::string& path,
                                                          uint64_t sizeLimit);
  // Opens node n and asks it for its INQUIRY identification; the device when it is the
  // adapter, else null.
  std::unique_ptr<scsi::Device> OpenAdapter(scsi::Transport& transport, int number);
  TARVIK_HANDLE AddHandle(std::unique_ptr<scsi::Device> device);
  std::shared_ptr<scsi::Device> DeviceOf(TARVIK_HANDLE handle);
  void ReceiveSlaveBlock(bool i2c);
  // Waits up to ms for the slave flag to clear; true while it is still set.
  bool WaitWhileSlave(int ms);

  mutable std::mutex m_mutex;
  std::map<TARVIK_HANDLE, std::shared_ptr<scsi::Device>> m_handles;
  TARVIK_HANDLE m_nextHandle = 1;
  bool m_open = false;
  TARVIK_HANDLE m_slaveHandle = 0;
  bool m_slaveFlag = false;
  bool m_stopping = false;
  std::condition_variable m_slaveWake;
  SlaveRequest m_slaveI2c, m_slaveSpi;
  std::array<uint8_t, kSlaveStatusLength> m_slaveStatus{};
  uint8_t m_slaveBuffer[TARVIK_SLAVE_BUFFER_SIZE] = {};
  std::list<SlaveThread> m_slaveThreads;
  std::string m_capturePath;
  std::shared_ptr<chipwright::transport::usb::PcapWriter> m_captureWriter;
};

}  // namespace tarvik
