// SPDX-License-Identifier: MIT
#include "control/Tarvik2Binding.h"

#include <dlfcn.h>

#include "tarvik2lib/include/KORTARVIK2.h"

namespace chipwright {

namespace {

constexpr const char* kSymbolNames[] = {
    "tarvik2_lock",
    "tarvik2_unlock",
    "tarvik2_get_serial",
    "tarvik2_get_state_device",
    "tarvik2_get_buffer_size",
    "tarvik2_execute_code",
    "tarvik2_reset_code",
    "RsControlTransfer",
    "RsBulkTransfer2",
    "RsInterruptTransferTimeOut",
    "RsInterruptCancel",
    "RsBulkInCancel",
    "tarvik2_sim_control",
};
static_assert(std::size(kSymbolNames) == static_cast<std::size_t>(Tarvik2Function::kCount));

template <typename F>
F As(void* symbol) {
  return reinterpret_cast<F>(symbol);
}

}  // namespace

Tarvik2Binding::Tarvik2Binding(std::string fileName) : m_fileName(std::move(fileName)) {}

Tarvik2Binding::~Tarvik2Binding() {
  if (m_handle) dlclose(m_handle);
}

Tarvik2Binding& Tarvik2Binding::Default() {
  // Never destroyed: worker threads may still be inside the library at exit.
  static Tarvik2Binding* library = new Tarvik2Binding(TARVIK2_LIBRARY_NAME);
  return *library;
}

void* Tarvik2Binding::Resolve(Tarvik2Function function) {
  const auto slot = static_cast<int>(function);
  if (void* bound = m_functions[slot].load(std::memory_order_acquire)) return bound;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (void* bound = m_functions[slot].load(std::memory_order_relaxed)) return bound;
  // A library that could not be loaded is looked for again on the next call, so that one
  // installed meanwhile is found.
  if (!m_handle) m_handle = dlopen(m_fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) return nullptr;
  void* symbol = dlsym(m_handle, kSymbolNames[slot]);
  if (symbol) m_functions[slot].store(symbol, std::memory_order_release);
  return symbol;
}

bool Tarvik2Binding::Available(Tarvik2Function function) { return Resolve(function) != nullptr; }

template <typename Function, typename... Args>
int32_t Tarvik2Binding::Call(Tarvik2Function function, Args... args) {
  auto f = As<Function>(Resolve(function));
  return f ? f(args...) : kUnavailable;
}

int32_t Tarvik2Binding::Lock(int32_t unit) {
  return Call<decltype(&tarvik2_lock)>(Tarvik2Function::kLock, unit);
}

int32_t Tarvik2Binding::Unlock(int32_t unit) {
  return Call<decltype(&tarvik2_unlock)>(Tarvik2Function::kUnlock, unit);
}

int32_t Tarvik2Binding::GetSerial(int32_t unit, int32_t bufferSize, char* buffer) {
  return Call<decltype(&tarvik2_get_serial)>(Tarvik2Function::kGetSerial, unit, bufferSize, buffer);
}

int32_t Tarvik2Binding::GetStateDevice(int32_t unit, uint8_t* out8) {
  return Call<decltype(&tarvik2_get_state_device)>(Tarvik2Function::kGetStateDevice, unit, out8);
}

int32_t Tarvik2Binding::GetBufferSize(int32_t unit, uint8_t* out8) {
  return Call<decltype(&tarvik2_get_buffer_size)>(Tarvik2Function::kGetBufferSize, unit, out8);
}

int32_t Tarvik2Binding::ExecuteCode(int32_t unit, const uint8_t* record16) {
  return Call<decltype(&tarvik2_execute_code)>(Tarvik2Function::kExecuteCode, unit, record16);
}

int32_t Tarvik2Binding::ResetCode(int32_t unit, int32_t waitMs) {
  return Call<decltype(&tarvik2_reset_code)>(Tarvik2Function::kResetCode, unit, waitMs);
}

int32_t Tarvik2Binding::ControlTransfer(int32_t unit, int32_t requestType, int32_t request,
                                        int32_t value, int32_t index, int32_t length, void* data) {
  return Call<decltype(&RsControlTransfer)>(Tarvik2Function::kControlTransfer, unit, requestType, request, value, index, length, data);
}

int32_t Tarvik2Binding::BulkTransfer2(int32_t unit, const void* out, int32_t outLength, void* in,
                                      int32_t inLength) {
  return Call<decltype(&RsBulkTransfer2)>(Tarvik2Function::kBulkTransfer2, unit, out, outLength, in, inLength);
}

int32_t Tarvik2Binding::InterruptTransferTimeOut(int32_t unit, void* buffer, int32_t length,
                                                 int32_t timeoutMs) {
  return Call<decltype(&RsInterruptTransferTimeOut)>(Tarvik2Function::kInterruptTransferTimeOut, unit, buffer, length, timeoutMs);
}

int32_t Tarvik2Binding::InterruptCancel(int32_t unit) {
  return Call<decltype(&RsInterruptCancel)>(Tarvik2Function::kInterruptCancel, unit);
}

int32_t Tarvik2Binding::BulkInCancel(int32_t unit) {
  return Call<decltype(&RsBulkInCancel)>(Tarvik2Function::kBulkInCancel, unit);
}

std::string Tarvik2Binding::SimulatorControl(const std::string& request) {
  auto f = As<decltype(&tarvik2_sim_control)>(Resolve(Tarvik2Function::kSimulatorControl));
  if (!f) return "error: the adapter library has no simulator";
  char reply[512] = {};
  f(request.c_str(), reply, static_cast<int32_t>(sizeof reply));
  reply[sizeof reply - 1] = '\0';
  return reply;
}

bool Tarvik2Binding::Loaded() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_handle != nullptr;
}

}  // namespace chipwright
