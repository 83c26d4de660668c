// SPDX-License-Identifier: MIT
// The simulator as the tarvikapi library sees it: a SCSI transport whose device nodes are
// simulated legacy adapters, numbered 1, 2, … in the order of the configuration text (the
// same grammar as for the KOR-TARVIK2, sim/README.md; options that only the KOR-TARVIK2 has
// are accepted and have no effect).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/tarvik/LegacyAdapter.h"
#include "transport/ScsiTransport.h"

namespace sim {

// A transport over the adapters of the configuration text. The adapters are made once per
// text and live for the whole process (saving their images when a node is closed and at
// exit), so that every transport made from the same text sees the same chips. Null with
// *error for a malformed text or an unusable image file.
std::unique_ptr<chipwright::transport::scsi::Transport> CreateSimulatedScsiTransport(const std::string& config,
                                                                      std::string* error);

// The simulated legacy adapter of that serial number, made from any configuration text so
// far; null when there is none.
std::shared_ptr<LegacyAdapter> FindLegacyAdapter(const std::string& serial);

// The adapters of a configuration text, made on first use; empty with *error when the text
// is malformed.
std::vector<std::shared_ptr<LegacyAdapter>> AcquireLegacyAdapters(const std::string& config,
                                                                  std::string* error);

}  // namespace sim
