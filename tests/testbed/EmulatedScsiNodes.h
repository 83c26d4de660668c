// SPDX-License-Identifier: MIT
// Emulated SCSI generic nodes for tests of the SG_IO transport: umockdev's ioctl emulation
// answers SG_IO on a node with the legacy adapter's firmware model (or with a plain device
// that is not the adapter), so that the unmodified SG_IO code runs against them.
//
// The program must run with umockdev's preload library (chipwright_umockdev_test in CMake).
// Nodes are named with kNodePattern, which names nothing on a real machine: a scan of the
// numbers 1-9 reaches the nodes of the testbed and nothing else, never a real disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvik::test_support {

class EmulatedScsiNodes {
 public:
  static constexpr const char* kNodePattern = "/dev/chipwright-sg%d";

  // True when the process runs under umockdev's preload library.
  static bool Available();
  // One set of nodes for the whole program.
  static EmulatedScsiNodes& Shared();

  EmulatedScsiNodes();
  ~EmulatedScsiNodes();
  EmulatedScsiNodes(const EmulatedScsiNodes&) = delete;
  EmulatedScsiNodes& operator=(const EmulatedScsiNodes&) = delete;

  // Node number n answered by the first adapter of a simulator configuration (the test's
  // own copy of the simulator: inspect it with sim::FindLegacyAdapter). False with *error.
  bool AddAdapter(int number, const std::string& config, std::string* error = nullptr);
  // Node number n answered by a device that identifies as vendor/product and fails every
  // other command with ILLEGAL REQUEST, recording what it received.
  bool AddOtherDevice(int number, const std::string& vendor, const std::string& product,
                      std::string* error = nullptr);
  // The CDBs a node has received through SG_IO, oldest first.
  std::vector<std::vector<uint8_t>> ReceivedCdbs(int number) const;

  static std::string NodeName(int number);

  struct Node;

 private:
  bool AddNode(std::unique_ptr<Node> node, std::string* error);
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tarvik::test_support
