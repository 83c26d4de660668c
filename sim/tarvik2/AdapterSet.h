// SPDX-License-Identifier: MIT
// The simulated adapters of the process, in sets: one set per configuration text, holding the
// adapters plugged in for it. A transport enumerates its set; the control interface finds
// adapters by serial number in every set.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "sim/tarvik2/Adapter.h"

namespace sim {

class AdapterSet {
 public:
  explicit AdapterSet(std::string text) : m_text(std::move(text)) {}
  std::vector<std::shared_ptr<Adapter>> Adapters() const;
  // Runs work(adapters) while the set is held shared: every unit's transfer enumerates and
  // opens through its set, and units that do so at once neither wait for each other nor copy
  // the list. Replace waits for the work to end; work must not call back into the set.
  template <typename Work>
  void Visit(Work&& work) const {
    std::shared_lock<std::shared_mutex> hold(m_mutex);
    work(m_adapters);
  }
  void Replace(std::vector<std::shared_ptr<Adapter>> adapters);
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
  mutable std::shared_mutex m_mutex;
  std::vector<std::shared_ptr<Adapter>> m_adapters;
};

// Runs work(0) … work(count - 1), each on a thread of its own when there are several: what
// every adapter of a set does for itself (filling or loading its chip, saving its image)
// then takes the time of one adapter rather than of all one after the other.
void ForEachAtOnce(std::size_t count, const std::function<void(std::size_t)>& work);

// Makes the adapters of a parsed configuration and starts them; false with *error when an
// image file cannot be used.
bool MakeAdapters(const std::string& text, std::vector<std::shared_ptr<Adapter>>* adapters,
                  std::string* error);

// The set of a configuration text, made on first use.
std::shared_ptr<AdapterSet> AcquireAdapterSet(const std::string& text, std::string* error);
// The set made or re-attached last; null before the first.
std::shared_ptr<AdapterSet> ActiveAdapterSet();
// Every set, the active one first.
std::vector<std::shared_ptr<AdapterSet>> AllAdapterSets();

}  // namespace sim
