// The process-wide set of simulated adapters: one bench per configuration text, each with the
// adapters plugged into it. Transports enumerate a bench; the control interface finds
// adapters by serial number on every bench.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/tarvik2/Adapter.h"

namespace sim {

class Bench {
 public:
  explicit Bench(std::string text) : m_text(std::move(text)) {}
  std::vector<std::shared_ptr<Adapter>> Adapters() const;
  void Replace(std::vector<std::shared_ptr<Adapter>> adapters);
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Adapter>> m_adapters;
};

// Makes the adapters of a parsed configuration and starts them; false with *error when an
// image file cannot be used.
bool MakeAdapters(const std::string& text, std::vector<std::shared_ptr<Adapter>>* adapters,
                  std::string* error);

// The bench of a configuration text, made on first use.
std::shared_ptr<Bench> AcquireBench(const std::string& text, std::string* error);
// The bench made or re-attached last; null before the first.
std::shared_ptr<Bench> ActiveBench();
// Every bench, the active one first.
std::vector<std::shared_ptr<Bench>> AllBenches();

}  // namespace sim
