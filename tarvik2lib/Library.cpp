// SPDX-License-Identifier: MIT
#include "tarvik2lib/Library.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tarvik2lib/SerialNumber.h"
#include "tarvik2lib/TransportChoice.h"
#include "tarvik2lib/UnitUse.h"

namespace tarvik2 {

Library::Library(platform::UserSettings settings, std::unique_ptr<usb::Transport> transport)
    : m_settings(std::move(settings)),
      m_transport(transport ? std::move(transport) : CreateEmptyTransport()) {
  BindUnits();
}

Library::~Library() {
  m_blockNumber = 1;
  StopAllMonitors();
  JoinBackground(true);
  for (UnitSlot& slot : m_slots) {
    std::lock_guard<std::mutex> use(slot.useMutex);
    slot.device.reset();
  }
  // A lock still held stays with the process until it ends (or runs another program): the
  // process may go on relying on it after unloading the library.
  std::lock_guard<std::mutex> lock(m_tableLock);
  for (auto& unitLock : m_unitLocks) {
    if (unitLock) unitLock->KeepUntilProcessEnds();
    unitLock.reset();
  }
}

Library& Library::Instance() {
  // Made on the first call of any export, so that nothing runs inside the loader. The
  // transport is made inside this initialisation, so the simulator's process-wide adapters
  // outlive the library's own state when the process ends.
  static Library instance = [] {
    platform::UserSettings settings = platform::UserSettings::Load();
    std::string error;
    const platform::Tarvik2Settings values = settings.Tarvik2();
    for (const std::string& line : values.ignored) std::fprintf(stderr, "%s\n", line.c_str());
    std::unique_ptr<usb::Transport> transport = CreateLibraryTransport(values, &error);
    if (!transport) {
      std::fprintf(stderr, "KORTARVIK2: no adapters can be reached: %s\n", error.c_str());
    }
    return Library(std::move(settings), std::move(transport));
  }();
  return instance;
}

// ---- Transport and adapters ----

std::shared_ptr<usb::Transport> Library::CurrentTransport() {
  std::lock_guard<std::mutex> lock(m_transportMutex);
  return m_transport;
}

const char* Library::TransportName() { return CurrentTransport()->Name(); }

bool Library::UsesSimulator() { return std::strcmp(TransportName(), "simulator") == 0; }

std::shared_ptr<usb::Device> Library::OpenDeviceByOrdinal(uint8_t ordinal, bool updateMode,
                                                          bool* listed) {
  if (listed) *listed = false;
  ++m_openAttempts;
  if (ordinal == kNoAdapter) return nullptr;
  std::shared_ptr<usb::Transport> transport = CurrentTransport();
  ++m_enumerations;
  std::vector<usb::DeviceInfo> adapters = transport->Enumerate(updateMode);
  if (ordinal >= adapters.size()) return nullptr;
  if (listed) *listed = true;
  std::unique_ptr<usb::Device> device = transport->Open(adapters[ordinal]);
  if (!device) return nullptr;
  // The transport must outlive every adapter opened through it, also when it is replaced.
  return std::shared_ptr<usb::Device>(device.release(),
                                      [transport](usb::Device* d) { delete d; });
}

std::shared_ptr<usb::Device> Library::OpenUnitAdapter(uint8_t unit, std::string* serial) {
  UnitSlot& slot = m_slots[unit];
  const uint8_t ordinal = slot.deviceOrdinal;
  if (serial) *serial = slot.boundSerial;
  if (ordinal == kNoAdapter) {
    ++m_openAttempts;
    return nullptr;
  }
  ++m_openAttempts;
  std::shared_ptr<usb::Transport> transport = CurrentTransport();
  ++m_enumerations;
  const std::vector<usb::DeviceInfo> adapters = transport->Enumerate(false);
  const usb::DeviceInfo* found = nullptr;
  if (slot.boundSerial.empty()) {
    if (ordinal < adapters.size()) found = &adapters[ordinal];
  } else {
    for (const usb::DeviceInfo& info : adapters) {
      if (info.serialNumber == slot.boundSerial) {
        found = &info;
        break;
      }
    }
  }
  if (!found) return nullptr;
  // An adapter that is listed but cannot be opened (another process has it) still names
  // its lock.
  if (serial) *serial = found->serialNumber;
  std::unique_ptr<usb::Device> device = transport->Open(*found);
  if (!device) return nullptr;
  // The transport must outlive every adapter opened through it, also when it is replaced.
  return std::shared_ptr<usb::Device>(device.release(),
                                      [transport](usb::Device* d) { delete d; });
}

bool Library::Idle(const UnitSlot& slot) {
  for (uint32_t count : slot.busy) {
    if (count != 0) return false;
  }
  return true;
}

void Library::SweepIdleHandles() {
  // A transfer closes its own adapter when it ends; only those that leave it open put their
  // unit on the list. So a sweep walks the few units listed, not the whole table, and one
  // with nothing listed costs a single load.
  if (!m_idleOpenListed.load(std::memory_order_acquire)) return;
  std::vector<uint8_t> listed;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    listed.swap(m_idleOpen);
    m_idleOpenListed.store(false, std::memory_order_release);
  }
  for (uint8_t unit : listed) {
    UnitSlot& slot = m_slots[unit];
    std::lock_guard<std::mutex> use(slot.useMutex);
    // A transfer that took the unit up meanwhile closes it (or lists it again) itself.
    if (Idle(slot)) slot.device.reset();
  }
}

void Library::ListIdleOpen(uint8_t unit) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  if (std::find(m_idleOpen.begin(), m_idleOpen.end(), unit) == m_idleOpen.end())
    m_idleOpen.push_back(unit);
  m_idleOpenListed.store(true, std::memory_order_release);
}

std::shared_ptr<usb::Device> Library::AcquireUnit(uint8_t unit, bool withRetries) {
  UnitSlot& slot = m_slots[unit];
  if (!slot.device) slot.device = OpenUnitAdapter(unit);
  if (withRetries) {
    // The pauses hold the unit's lock on purpose: its other transfers wait for the outcome
    // (and find the adapter opened), while the other units go on.
    for (int attempt = 0; attempt < kOpenRetries && !slot.device; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryPauseMs));
      if (!slot.device) slot.device = OpenUnitAdapter(unit);
    }
  }
  return slot.device;
}

uint8_t Library::DeviceOrdinal(uint8_t unit) { return m_slots[unit].deviceOrdinal; }

bool Library::UnitOpen(uint8_t unit) {
  UnitSlot& slot = m_slots[unit];
  std::lock_guard<std::mutex> use(slot.useMutex);
  return slot.device != nullptr;
}

// ---- Binding units to adapters ----

void Library::BindUnits() {
  std::array<uint32_t, kUnitCount> configured{};
  std::array<bool, kUnitCount> hasId{};
  for (int u = 1; u < kUnitCount; ++u) {
    if (std::optional<std::string> id = m_settings.UnitId(u)) {
      configured[u] = SerialSuffixValue(*id);
      hasId[u] = true;
    }
  }

  ++m_enumerations;
  const std::vector<usb::DeviceInfo> adapters = CurrentTransport()->Enumerate(false);
  std::size_t present = adapters.size();
  if (present > kUnitCount) present = kUnitCount;

  // While binding, the units reach the adapters by their place in the list.
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (UnitSlot& slot : m_slots) {
      std::lock_guard<std::mutex> use(slot.useMutex);
      slot.boundSerial.clear();
    }
  }

  std::array<uint8_t, kUnitCount> bound;
  bound.fill(kNoAdapter);
  // Ordinals past the adapters present cannot answer; asking them would only make lock
  // files for adapters that do not exist.
  for (std::size_t a = 0; a < present; ++a) {
    uint8_t ordinal = static_cast<uint8_t>(a);
    {
      std::lock_guard<std::mutex> lock(m_tableLock);
      m_slots[ordinal].deviceOrdinal = ordinal;
    }
    uint8_t text[wire::serial_text::kSize];
    if (ReadSerialText(ordinal, text) != 0) continue;
    uint32_t suffix =
        SerialSuffixValue(wire::DecodeSerialText(text, sizeof text));
    if (suffix == 0) continue;
    for (int u = 1; u < kUnitCount; ++u) {
      // A later ordinal overrides an earlier one with the same suffix.
      if (configured[u] == suffix) bound[u] = ordinal;
    }
  }

  if (UsesSimulator()) {
    // A simulated adapter may carry its unit id in the simulator's configuration; a setting
    // of the same id still wins. A unit named by neither reaches nothing, as on hardware.
    // Unit 0 named so is that adapter's, wherever it stands in the list.
    for (std::size_t a = 0; a < present; ++a) {
      if (!adapters[a].simulatedUnitId) continue;
      const uint8_t u = *adapters[a].simulatedUnitId;
      if (!hasId[u]) bound[u] = static_cast<uint8_t>(a);
    }
  }

  // With unit ids in use, every unit keeps the adapter it found now, unit 0 included: an
  // adapter unplugged later must not move the units after it onto their neighbours'
  // adapters. Without any, unit 0 is whatever adapter comes first at each open.
  bool anyBound = false;
  for (int u = 0; u < kUnitCount; ++u) anyBound = anyBound || bound[u] != kNoAdapter;
  if (bound[0] == kNoAdapter) bound[0] = 0;
  std::lock_guard<std::mutex> lock(m_tableLock);
  for (int u = 0; u < kUnitCount; ++u) {
    UnitSlot& slot = m_slots[u];
    std::lock_guard<std::mutex> use(slot.useMutex);
    slot.deviceOrdinal = bound[u];
    const bool keepsItsAdapter = bound[u] != kNoAdapter && bound[u] < present && anyBound;
    slot.boundSerial = keepsItsAdapter ? adapters[bound[u]].serialNumber : std::string();
  }
}

void Library::RebindUnits() { BindUnits(); }

void Library::ReplaceTransport(std::unique_ptr<usb::Transport> transport) {
  {
    std::lock_guard<std::mutex> lock(m_transportMutex);
    m_transport = transport ? std::move(transport) : CreateEmptyTransport();
  }
  SweepIdleHandles();
  BindUnits();
}

// ---- Init, lock, serial ----

int32_t Library::Init(TARVIK2_NOTIFY_CALLBACK callback, void* context) {
  {
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    m_notifyCallback = callback;
    m_notifyContext = context;
  }
  m_blockNumber = 1;
  return 0;
}

void Library::Notify(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  TARVIK2_NOTIFY_CALLBACK callback;
  void* context;
  {
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    callback = m_notifyCallback;
    context = m_notifyContext;
  }
  if (callback) callback(context, message, wParam, lParam);
}

std::string Library::UnitLockName(const std::string& serial, uint8_t ordinal) {
  if (serial.empty()) return "TARVIK2_" + std::to_string(ordinal);
  // A serial number may hold any character; the lock's file name keeps letters, digits and
  // "-" as they are and writes every other byte as %XX, so that no two serials share a name.
  std::string name = "TARVIK2_";
  for (unsigned char c : serial) {
    if (std::isalnum(c) || c == '-') {
      name += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      name += escaped;
    }
  }
  return name;
}

int32_t Library::Lock(uint8_t unit) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  UnitSlot& slot = m_slots[unit];
  // Held to the end, so that no transfer of this process opens the unit while it is locked.
  std::lock_guard<std::mutex> use(slot.useMutex);
  if (slot.device) return kLockInUse;
  uint8_t ordinal = slot.deviceOrdinal;
  // A second lock from this process is refused without touching the first.
  if (m_unitLocks[ordinal] || m_simulatedHolds[ordinal]) return kLockHeld;

  std::string serial;
  std::shared_ptr<usb::Device> device = OpenUnitAdapter(unit, &serial);
  if (UsesSimulator()) {
    // A simulated adapter exists in this process alone, so the lock stays in the process:
    // independent simulations never wait for each other, and two that share a chip image
    // are kept apart by the simulator's lock on that image.
    if (!device) return kLockNoAdapter;
    m_simulatedHolds[ordinal] = true;
    return kLockTaken;
  }
  std::unique_ptr<platform::NamedLock> named;
  int error = 0;
  platform::NamedLockOutcome outcome =
      platform::NamedLock::TryAcquire(UnitLockName(serial, ordinal), &named, &error);
  if (!device) {
    // Without an adapter no lock is kept; the probe only tells "someone else has it".
    return outcome == platform::NamedLockOutcome::HeldElsewhere ? kLockHeld : kLockNoAdapter;
  }
  device.reset();
  switch (outcome) {
    case platform::NamedLockOutcome::Taken:
      m_unitLocks[ordinal] = std::move(named);
      return kLockTaken;
    case platform::NamedLockOutcome::HeldElsewhere:
      return kLockHeld;
    case platform::NamedLockOutcome::CannotCreate:
      return kLockCannotCreate;
    case platform::NamedLockOutcome::Failed:
      break;
  }
  // A system error number that collides with the fixed results would be misread.
  return error > kLockInUse ? error : kLockCannotCreate;
}

int32_t Library::Unlock(uint8_t unit) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  const uint8_t ordinal = m_slots[unit].deviceOrdinal;
  if (m_simulatedHolds[ordinal]) {
    m_simulatedHolds[ordinal] = false;
    return 0;
  }
  std::unique_ptr<platform::NamedLock>& held = m_unitLocks[ordinal];
  // A child forked without exec sees its parent's lock but does not hold it.
  if (!held || !held->Held()) return 1;
  int error = 0;
  if (!held->Release(&error)) return error != 0 ? error : 1;
  held.reset();
  return 0;
}

int32_t Library::ReadSerialText(uint8_t unit, uint8_t* buffer) {
  int32_t result;
  {
    std::lock_guard<std::mutex> api(m_apiLock);
    uint8_t text[wire::serial_text::kSize] = {};
    result = ControlTransfer(unit, wire::kVendorFromDevice, wire::REQ_GET_SERIAL_TEXT, 0, 0,
                             wire::serial_text::kSize, text);
    if (buffer) std::memcpy(buffer, text, sizeof text);
  }
  if (result == 0) return 0;

  // The adapter did not answer. When another holder has it, its configured id stands in.
  // No other process holds a simulated adapter.
  if (UsesSimulator()) return result;
  uint8_t ordinal = DeviceOrdinal(unit);
  std::string serial;
  {
    std::lock_guard<std::mutex> use(m_slots[unit].useMutex);
    OpenUnitAdapter(unit, &serial);
  }
  std::unique_ptr<platform::NamedLock> probe;
  platform::NamedLockOutcome outcome =
      platform::NamedLock::TryAcquire(UnitLockName(serial, ordinal), &probe);
  if (outcome != platform::NamedLockOutcome::HeldElsewhere) return result;
  std::optional<std::string> configured = m_settings.UnitId(ordinal);
  if (!configured) return result;
  if (buffer) EncodeFallbackSerialText(*configured, buffer);
  return 0;
}

int32_t Library::GetSerial(uint8_t unit, uint16_t size, char* buffer) {
  if (!buffer) return -1;
  std::memset(buffer, 0, size);
  uint8_t text[wire::serial_text::kSize];
  if (ReadSerialText(unit, text) != 0) return -1;
  std::string decoded = wire::DecodeSerialText(text, sizeof text);
  std::string_view suffix = SerialSuffix(decoded);
  std::size_t count = suffix.size() < size ? suffix.size() : size;
  std::memcpy(buffer, suffix.data(), count);
  return 0;
}

// ---- Background threads (the polling of tarvik2_reset_code) ----

void Library::StartBackground(std::function<void()> work) {
  JoinBackground(false);
  ++m_backgroundStarted;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done] {
    work();
    done->store(true);
  });
  std::lock_guard<std::mutex> lock(m_backgroundMutex);
  m_background.push_back({std::move(thread), done});
}

void Library::JoinBackground(bool all) {
  std::list<Background> finished;
  {
    std::lock_guard<std::mutex> lock(m_backgroundMutex);
    for (auto it = m_background.begin(); it != m_background.end();) {
      if (all || it->done->load()) {
        finished.splice(finished.end(), m_background, it++);
      } else {
        ++it;
      }
    }
  }
  for (Background& b : finished) b.thread.join();
}

}  // namespace tarvik2
