// SPDX-License-Identifier: MIT
#include "sim/tarvik2/SimTransport.h"

#include <latch>
#include <map>
#include <thread>

#include "sim/tarvik2/AdapterSet.h"

namespace sim {

namespace {

class Registry {
 public:
  ~Registry() {
    // At process exit every adapter stops and saves its chip.
    std::vector<std::shared_ptr<AdapterSet>> sets;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto& [text, set] : m_sets) sets.push_back(set);
    }
    for (auto& set : sets) {
      for (auto& adapter : set->Adapters()) adapter->Shutdown();
    }
  }

  std::shared_ptr<AdapterSet> Acquire(const std::string& text, std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sets.find(text);
    if (it != m_sets.end()) {
      m_active = it->second;
      return it->second;
    }
    std::vector<std::shared_ptr<Adapter>> adapters;
    if (!MakeAdapters(text, &adapters, error)) return nullptr;
    auto set = std::make_shared<AdapterSet>(text);
    set->Replace(std::move(adapters));
    m_sets[text] = set;
    m_order.push_back(set);
    m_active = set;
    return set;
  }

  std::shared_ptr<AdapterSet> Active() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
  }

  std::vector<std::shared_ptr<AdapterSet>> All() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<AdapterSet>> out;
    if (m_active) out.push_back(m_active);
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
      if (*it != m_active) out.push_back(*it);
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<AdapterSet>> m_sets;
  std::vector<std::shared_ptr<AdapterSet>> m_order;
  std::shared_ptr<AdapterSet> m_active;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

class SimTransport : public chipwright::transport::usb::Transport {
 public:
  explicit SimTransport(std::shared_ptr<AdapterSet> set) : m_set(std::move(set)) {}
  const char* Name() const override { return "simulator"; }

  std::vector<chipwright::transport::usb::DeviceInfo> Enumerate(bool updateMode) override {
    std::vector<chipwright::transport::usb::DeviceInfo> found;
    m_set->Visit([&](const std::vector<std::shared_ptr<Adapter>>& adapters) {
      for (const auto& adapter : adapters) {
        if (adapter->Present() && adapter->UpdateMode() == updateMode) found.push_back(adapter->Info());
      }
    });
    return found;
  }

  std::unique_ptr<chipwright::transport::usb::Device> Open(const chipwright::transport::usb::DeviceInfo& info) override {
    std::unique_ptr<chipwright::transport::usb::Device> device;
    m_set->Visit([&](const std::vector<std::shared_ptr<Adapter>>& adapters) {
      for (const auto& adapter : adapters) {
        if (adapter->HasPath(info.path)) {
          device = adapter->Open();
          return;
        }
      }
    });
    return device;
  }

 private:
  std::shared_ptr<AdapterSet> m_set;
};

}  // namespace

std::vector<std::shared_ptr<Adapter>> AdapterSet::Adapters() const {
  std::shared_lock<std::shared_mutex> hold(m_mutex);
  return m_adapters;
}

void AdapterSet::Replace(std::vector<std::shared_ptr<Adapter>> adapters) {
  std::vector<std::shared_ptr<Adapter>> old;
  {
    std::unique_lock<std::shared_mutex> hold(m_mutex);
    old.swap(m_adapters);
    m_adapters = std::move(adapters);
  }
  for (auto& adapter : old) adapter->Shutdown();
}

void ForEachAtOnce(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 1) {
    work(0);
    return;
  }
  // The threads begin together, once all of them exist. Making a thread maps its stack,
  // and that waits while the threads already running fault in the fresh memory of their
  // chips: threads made while the first ones work would start one after another.
  std::latch start(1);
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&start, &work, i] {
      start.wait();
      work(i);
    });
  }
  start.count_down();
  for (std::thread& thread : threads) thread.join();
}

bool MakeAdapters(const std::string& text, std::vector<std::shared_ptr<Adapter>>* adapters,
                  std::string* error) {
  std::string why;
  std::optional<SimConfig> config = ParseSimConfig(text, &why);
  if (!config) {
    if (error) *error = why;
    return false;
  }
  const std::size_t count = config->adapters.size();
  std::vector<std::shared_ptr<Adapter>> made(count);
  std::vector<std::string> failures(count);
  auto makeOne = [&](std::size_t i) {
    AdapterConfig& ac = config->adapters[i];
    std::unique_ptr<Chip> chip = ac.hasChip ? MakeChip(ac.chip, ac.fill) : nullptr;
    auto adapter = std::make_shared<Adapter>(ac, std::move(chip));
    if (adapter->Start(&failures[i])) made[i] = std::move(adapter);
  };
  ForEachAtOnce(count, makeOne);
  for (std::size_t i = 0; i < count; ++i) {
    if (made[i]) continue;
    for (auto& adapter : made) {
      if (adapter) adapter->Shutdown();
    }
    if (error) *error = "simulator configuration: " + failures[i];
    return false;
  }
  *adapters = std::move(made);
  return true;
}

std::shared_ptr<AdapterSet> AcquireAdapterSet(const std::string& text, std::string* error) {
  return TheRegistry().Acquire(text, error);
}

std::shared_ptr<AdapterSet> ActiveAdapterSet() { return TheRegistry().Active(); }

std::vector<std::shared_ptr<AdapterSet>> AllAdapterSets() { return TheRegistry().All(); }

std::unique_ptr<chipwright::transport::usb::Transport> CreateSimulatedTransport(const std::string& config,
                                                                  std::string* error) {
  std::shared_ptr<AdapterSet> set = AcquireAdapterSet(config, error);
  if (!set) return nullptr;
  return std::make_unique<SimTransport>(std::move(set));
}

}  // namespace sim
