// SPDX-License-Identifier: MIT
#include "sim/tarvik/LegacySimTransport.h"

#include <cerrno>
#include <map>
#include <mutex>

namespace sim {

namespace {

using Adapters = std::vector<std::shared_ptr<LegacyAdapter>>;

class LegacyRegistry {
 public:
  Adapters Acquire(const std::string& text, std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sets.find(text);
    if (it != m_sets.end()) return it->second;
    std::string why;
    std::optional<SimConfig> config = ParseSimConfig(text, &why);
    if (!config) {
      if (error) *error = why;
      return {};
    }
    Adapters made;
    for (AdapterConfig& ac : config->adapters) {
      std::unique_ptr<Chip> chip = ac.hasChip ? MakeChip(ac.chip, ac.fill) : nullptr;
      auto adapter = std::make_shared<LegacyAdapter>(ac, std::move(chip));
      if (!adapter->Start(&why)) {
        if (error) *error = "simulator configuration: " + why;
        return {};
      }
      made.push_back(std::move(adapter));
    }
    m_sets[text] = made;
    m_order.push_back(text);
    return made;
  }

  std::shared_ptr<LegacyAdapter> Find(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The text made last first, as a test that attaches anew means its newest adapters.
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
      for (const auto& adapter : m_sets[*it]) {
        if (adapter->Serial() == serial) return adapter;
      }
    }
    return nullptr;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, Adapters> m_sets;
  std::vector<std::string> m_order;
};

LegacyRegistry& TheLegacyRegistry() {
  static LegacyRegistry registry;
  return registry;
}

class SimulatedNode : public chipwright::transport::scsi::Device {
 public:
  explicit SimulatedNode(std::shared_ptr<LegacyAdapter> adapter)
      : m_adapter(std::move(adapter)), m_name("sim:" + m_adapter->Serial()) {}
  ~SimulatedNode() override { m_adapter->Release(); }
  const std::string& Name() const override { return m_name; }
  void Execute(const chipwright::transport::scsi::Command& command, chipwright::transport::scsi::Outcome* outcome) override {
    m_adapter->Execute(command, outcome);
  }

 private:
  std::shared_ptr<LegacyAdapter> m_adapter;
  std::string m_name;
};

class SimulatedScsiTransport : public chipwright::transport::scsi::Transport {
 public:
  explicit SimulatedScsiTransport(Adapters adapters) : m_adapters(std::move(adapters)) {}
  const char* Name() const override { return "simulator"; }
  std::unique_ptr<chipwright::transport::scsi::Device> Open(int number, int* osError) override {
    if (number < 1 || static_cast<std::size_t>(number) > m_adapters.size() ||
        !m_adapters[number - 1]->Present()) {
      *osError = ENOENT;
      return nullptr;
    }
    if (!m_adapters[number - 1]->Claim()) {
      *osError = EBUSY;
      return nullptr;
    }
    *osError = 0;
    return std::make_unique<SimulatedNode>(m_adapters[number - 1]);
  }

 private:
  Adapters m_adapters;
};

}  // namespace

Adapters AcquireLegacyAdapters(const std::string& config, std::string* error) {
  return TheLegacyRegistry().Acquire(config, error);
}

std::unique_ptr<chipwright::transport::scsi::Transport> CreateSimulatedScsiTransport(const std::string& config,
                                                                      std::string* error) {
  std::string why;
  Adapters adapters = AcquireLegacyAdapters(config, &why);
  if (adapters.empty()) {
    if (error) *error = why.empty() ? "the simulator configuration names no adapter" : why;
    return nullptr;
  }
  return std::make_unique<SimulatedScsiTransport>(std::move(adapters));
}

std::shared_ptr<LegacyAdapter> FindLegacyAdapter(const std::string& serial) {
  return TheLegacyRegistry().Find(serial);
}

}  // namespace sim
