// SPDX-License-Identifier: MIT
// The simulated adapters of the process, as "--simulate" makes them: which unit carries
// which chip, backed by which image, with which timing.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flows/Simulation.h"
#include "model/ProgramState.h"
#include "python/JobError.h"

namespace chipwright::python {

// One simulated unit: the simulator's chip, the image file that backs it, the timing.
struct SimulatedSetup {
  std::string chip;
  std::string image;
  std::string timing;
  bool operator==(const SimulatedSetup&) const = default;
};

// The simulated adapters of the process. The simulator replaces all of them at once, so a
// change is refused while a chip on one of them is open.
class Simulation {
 public:
  static Simulation& Instance() {
    static Simulation simulation;
    return simulation;
  }

  // Makes the units simulate the setups (units not named keep theirs); nothing when they
  // do so already.
  // With replace, the setups become the whole simulation (chipwright.simulate()).
  void Set(const std::map<int, SimulatedSetup>& setups, Instrument instrument, bool replace = false) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<int, SimulatedSetup> wanted =
        instrument == m_instrument && !replace ? m_units : std::map<int, SimulatedSetup>();
    bool changed = instrument != m_instrument || (replace && setups.size() != m_units.size());
    // The simulator's configuration carries one chip and timing for all its units: units of
    // another chip or timing give way to the new ones.
    const SimulatedSetup& kind = setups.begin()->second;
    for (auto unit = wanted.begin(); unit != wanted.end();) {
      if (unit->second.chip == kind.chip && unit->second.timing == kind.timing) {
        ++unit;
      } else {
        unit = wanted.erase(unit);
        changed = true;
      }
    }
    for (const auto& [unit, setup] : setups) {
      auto found = wanted.find(unit);
      if (found != wanted.end() && found->second == setup) continue;
      wanted[unit] = setup;
      changed = true;
    }
    if (!changed) return;
    if (m_open > 0) {
      Fail("SimulationError",
           "the simulated adapters are in use by an open chip: close it first, or set every "
           "unit up at once with chipwright.simulate()");
    }
    // The simulator's configuration carries one chip and timing for all its units.
    const SimulatedSetup& first = wanted.begin()->second;
    std::vector<SimulatedUnit> units;
    for (const auto& [unit, setup] : wanted) {
      if (setup.chip != first.chip || setup.timing != first.timing) {
        Fail("SimulationError", "the simulated units must all carry the same chip with the same "
                                "timing; unit " + std::to_string(unit) + " has " + setup.chip +
                                    ", unit " + std::to_string(wanted.begin()->first) + " " + first.chip);
      }
      units.push_back({unit, setup.image});
    }
    std::string config, error;
    if (!BuildSimulatorConfig(first.chip, units, first.timing, &config, &error)) Fail("SimulationError", error);
    if (!AttachAdapter({instrument, config, ""}, &error)) Fail("SimulationError", error);
    m_units = std::move(wanted);
    m_instrument = instrument;
  }
  // The setup of a unit that simulates the chip now, for an open() that names no image or
  // timing: it keeps what the unit has.
  std::optional<SimulatedSetup> Current(int unit, const std::string& chip, Instrument instrument) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (instrument != m_instrument || m_units.empty()) return std::nullopt;
    auto found = m_units.find(unit);
    // A unit not simulated yet joins the others with the part's chip and their timing.
    if (found == m_units.end()) {
      const SimulatedSetup& other = m_units.begin()->second;
      if (other.chip != chip) return std::nullopt;
      return SimulatedSetup{chip, "", other.timing};
    }
    // simulate() may have put the part's chip with faults or protection there
    // ("W25Q32JV-IQ:protect=bp"), or none (an empty clip).
    const std::string& there = found->second.chip;
    if (there != chip && there != "none" && there.rfind(chip + ":", 0) != 0) return std::nullopt;
    return found->second;
  }
  bool Active(Instrument instrument) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return instrument == m_instrument && !m_units.empty();
  }
  void Opened() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_open;
  }
  void Closed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_open;
  }

 private:
  std::mutex m_mutex;
  std::map<int, SimulatedSetup> m_units;
  std::optional<Instrument> m_instrument;  // none before the first simulation
  int m_open = 0;
};

// The simulator's chip for the part.
inline std::string SimulatedChip(const ProgramState& state) {
  std::string chip, note, error;
  if (!SimulatedChipFor(state, &chip, &note, &error)) Fail("SimulationError", error);
  return chip;
}

}  // namespace chipwright::python
