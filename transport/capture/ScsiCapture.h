// SPDX-License-Identifier: MIT
// A SCSI transport that records every command of the transport it wraps into a usbmon pcap
// file, as the command travels to the legacy adapter over USB mass storage (Bulk-Only
// Transport): the command block wrapper with the CDB on bulk OUT, the data on bulk OUT or IN,
// the command status wrapper on bulk IN, and after a failed command the REQUEST SENSE that
// fetches its sense data. Each opened node first shows its device and configuration
// descriptors (a mass-storage interface), so that Wireshark hands the bulk transfers to its
// mass-storage and SCSI dissectors. It changes nothing for the layers above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "transport/ScsiTransport.h"
#include "transport/capture/PcapWriter.h"

namespace chipwright::transport::scsi {

// Endpoints and wrapper layouts of the Bulk-Only Transport as the capture writes them.
constexpr uint8_t kMassStorageBulkOut = 0x02;
constexpr uint8_t kMassStorageBulkIn = 0x81;
constexpr std::size_t kCommandWrapperLength = 31;
constexpr std::size_t kStatusWrapperLength = 13;
constexpr uint32_t kCommandWrapperSignature = 0x43425355;  // "USBC"
constexpr uint32_t kStatusWrapperSignature = 0x53425355;   // "USBS"
// The ids the capture's descriptors give the adapter.
constexpr uint16_t kCaptureVendorId = 0x1209;
constexpr uint16_t kCaptureProductId = 0x4B31;

// The command block wrapper of a command (tag, the data length and direction, the CDB).
std::vector<uint8_t> CommandWrapper(uint32_t tag, const Command& command);
// The command status wrapper: status 0 passed, 1 failed.
std::vector<uint8_t> StatusWrapper(uint32_t tag, uint32_t residue, uint8_t status);

// Wraps transport so that its nodes are recorded through writer; null writer: transport as
// it is. Node n appears as device address n + 1 on bus 1.
std::unique_ptr<Transport> AddScsiCapture(std::unique_ptr<Transport> transport,
                                          std::shared_ptr<chipwright::transport::usb::PcapWriter> writer);

}  // namespace chipwright::transport::scsi
