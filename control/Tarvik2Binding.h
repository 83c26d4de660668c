// SPDX-License-Identifier: MIT
// The functions of libKORTARVIK2.so the programming path uses, bound by name on first
// use (dlopen by the normal library search, then dlsym). The program does not link the
// library: a missing library or function is a result the caller can report, not a crash.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

namespace chipwright {

enum class Tarvik2Function : int {
  kLock,
  kUnlock,
  kGetSerial,
  kGetStateDevice,
  kGetBufferSize,
  kExecuteCode,
  kResetCode,
  kControlTransfer,
  kBulkTransfer2,
  kInterruptTransferTimeOut,
  kInterruptCancel,
  kBulkInCancel,
  kSimulatorControl,
  kCount
};

class Tarvik2Binding {
 public:
  // What a call returns when its function cannot be bound; no function of the library
  // returns this value.
  static constexpr int32_t kUnavailable = INT32_MIN;

  // fileName: the name handed to dlopen.
  explicit Tarvik2Binding(std::string fileName);
  ~Tarvik2Binding();
  Tarvik2Binding(const Tarvik2Binding&) = delete;
  Tarvik2Binding& operator=(const Tarvik2Binding&) = delete;

  // The binding of "libKORTARVIK2.so", shared by the whole program.
  static Tarvik2Binding& Default();

  // True when the function is bound or can be bound now.
  bool Available(Tarvik2Function function);

  int32_t Lock(int32_t unit);
  int32_t Unlock(int32_t unit);
  int32_t GetSerial(int32_t unit, int32_t bufferSize, char* buffer);
  int32_t GetStateDevice(int32_t unit, uint8_t* out8);
  int32_t GetBufferSize(int32_t unit, uint8_t* out8);
  int32_t ExecuteCode(int32_t unit, const uint8_t* record16);
  int32_t ResetCode(int32_t unit, int32_t waitMs);
  int32_t ControlTransfer(int32_t unit, int32_t requestType, int32_t request, int32_t value,
                          int32_t index, int32_t length, void* data);
  int32_t BulkTransfer2(int32_t unit, const void* out, int32_t outLength, void* in,
                        int32_t inLength);
  int32_t InterruptTransferTimeOut(int32_t unit, void* buffer, int32_t length, int32_t timeoutMs);
  int32_t InterruptCancel(int32_t unit);
  int32_t BulkInCancel(int32_t unit);
  // A request to the simulator inside the library ("attach CONFIG", "save", …); its reply,
  // or "error: …" when the library has no simulator to ask.
  std::string SimulatorControl(const std::string& request);

  // True once the library has been loaded by a call.
  bool Loaded();

 private:
  void* Resolve(Tarvik2Function function);
  // The library's function in that slot, called as the type Function with args; kUnavailable
  // when the library or the function is missing.
  template <typename Function, typename... Args>
  int32_t Call(Tarvik2Function function, Args... args);

  const std::string m_fileName;
  std::mutex m_mutex;  // guards loading
  void* m_handle = nullptr;
  std::atomic<void*> m_functions[static_cast<int>(Tarvik2Function::kCount)] = {};
};

}  // namespace chipwright
