// SPDX-License-Identifier: MIT
// Which transport the library talks through: the simulator when a simulator configuration
// is set, SCSI generic nodes otherwise; with a capture file set, either one recorded there.
#pragma once

#include <memory>
#include <string>

#include "platform/UserSettings.h"
#include "transport/ScsiTransport.h"
#include "transport/capture/PcapWriter.h"

namespace tarvik {

namespace scsi = chipwright::transport::scsi;

// The transport for these settings, recorded through capture when it is not null. A
// simulator configuration that cannot be used gives a transport without adapters and *error.
std::unique_ptr<scsi::Transport> CreateLibraryTransport(const platform::TarvikapiSettings& settings,
                                                        std::shared_ptr<chipwright::transport::usb::PcapWriter> capture,
                                                        std::string* error);

}  // namespace tarvik
