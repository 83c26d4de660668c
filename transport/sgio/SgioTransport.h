// SPDX-License-Identifier: MIT
// Real KOR-TARVIK adapters: SCSI commands through Linux SG_IO on SCSI generic nodes.
//
// Which nodes are tried is a setting (a printf pattern with one %d, "/dev/sg%d" by default).
// A node that has not answered INQUIRY as the adapter gets no other command: the device
// refuses it before anything is sent, so that a disk or any other SCSI device behind a
// matching node name can never receive one of the adapter's vendor commands.
#pragma once

#include <memory>
#include <string>

#include "transport/ScsiTransport.h"

namespace chipwright::transport::scsi {

class SgioTransport : public Transport {
 public:
  explicit SgioTransport(std::string devicePattern);
  const char* Name() const override { return "sg"; }
  std::unique_ptr<Device> Open(int number, int* osError) override;

  // The node name for a number under a pattern; empty when the pattern does not hold exactly
  // one %d (and no other conversion).
  static std::string NodeName(const std::string& pattern, int number);

 private:
  std::string m_pattern;
};

}  // namespace chipwright::transport::scsi
