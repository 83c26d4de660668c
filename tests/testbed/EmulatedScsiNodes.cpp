// SPDX-License-Identifier: MIT
#include "testbed/EmulatedScsiNodes.h"

#include <scsi/sg.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim/tarvik/LegacySimTransport.h"
#include "transport/ScsiTransport.h"

namespace tarvik::test_support {

namespace scsi = chipwright::transport::scsi;

namespace {

// What the sg driver of Debian 12 reports.
constexpr int kSgVersion = 30536;
constexpr uint8_t kDriverSense = 0x08;

}  // namespace

struct EmulatedScsiNodes::Node {
  int number = 0;
  std::string devNode;
  UMockdevIoctlBase* handler = nullptr;
  // Either the simulator's adapter, or a plain device of this identification.
  std::shared_ptr<sim::LegacyAdapter> adapter;
  std::string vendor, product;

  mutable std::mutex mutex;
  std::vector<std::vector<uint8_t>> received;

  void RunOther(const scsi::Command& command, scsi::Outcome* outcome) {
    *outcome = scsi::Outcome();
    if (!command.cdb.empty() && command.cdb[0] == scsi::kInquiryOpcode) {
      uint8_t answer[scsi::kInquiryLength] = {};
      std::memset(answer + 8, ' ', 28);
      std::memcpy(answer + 8, vendor.data(), std::min<std::size_t>(vendor.size(), 8));
      std::memcpy(answer + 16, product.data(), std::min<std::size_t>(product.size(), 16));
      const std::size_t n = std::min(command.in.size(), sizeof answer);
      std::copy(answer, answer + n, command.in.begin());
      outcome->residual = command.in.size() - n;
      return;
    }
    outcome->status = scsi::kStatusCheckCondition;
    outcome->sense[0] = 0x70;
    outcome->sense[2] = 0x05;
    outcome->sense[7] = 10;
    outcome->sense[12] = 0x20;
    outcome->senseLength = scsi::kSenseLength;
    outcome->residual = command.Length();
  }

  gboolean HandleIoctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (request == SG_GET_VERSION_NUM) {
      int version = kSgVersion;
      UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
      umockdev_ioctl_data_update(out, 0, reinterpret_cast<guint8*>(&version), sizeof version);
      umockdev_ioctl_data_unref(out);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    if (request != SG_IO) {
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
    }
    UMockdevIoctlData* headerData = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), nullptr);
    if (!headerData) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    sg_io_hdr_t header;
    std::memcpy(&header, headerData->data, sizeof header);
    auto resolve = [&](std::size_t offset, std::size_t length) -> UMockdevIoctlData* {
      return length > 0 ? umockdev_ioctl_data_resolve(headerData, offset, length, nullptr) : nullptr;
    };
    UMockdevIoctlData* cdbData = header.cmdp ? resolve(offsetof(sg_io_hdr_t, cmdp), header.cmd_len) : nullptr;
    UMockdevIoctlData* data = header.dxferp ? resolve(offsetof(sg_io_hdr_t, dxferp), header.dxfer_len) : nullptr;
    UMockdevIoctlData* senseData = header.sbp ? resolve(offsetof(sg_io_hdr_t, sbp), header.mx_sb_len) : nullptr;

    std::vector<uint8_t> cdb(cdbData ? cdbData->data : nullptr,
                             cdbData ? cdbData->data + header.cmd_len : nullptr);
    std::vector<uint8_t> buffer(data ? data->data : nullptr,
                                data ? data->data + header.dxfer_len : nullptr);
    scsi::Command command;
    command.cdb = cdb;
    command.direction = header.dxfer_direction == SG_DXFER_FROM_DEV ? scsi::DataDirection::In
                        : header.dxfer_direction == SG_DXFER_TO_DEV ? scsi::DataDirection::Out
                                                                    : scsi::DataDirection::None;
    command.SetDataPhase(buffer);
    command.timeoutMs = header.timeout;
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(cdb);
    }
    scsi::Outcome outcome;
    if (adapter) adapter->Execute(command, &outcome);
    else RunOther(command, &outcome);

    if (outcome.osError != 0) {
      header.host_status = 0x01;  // no connect
      header.info = SG_INFO_CHECK;
    } else {
      header.host_status = 0;
      header.status = outcome.status;
      header.masked_status = static_cast<unsigned char>(outcome.status >> 1);
      header.driver_status = outcome.status == scsi::kStatusCheckCondition ? kDriverSense : 0;
      header.info = outcome.status == scsi::kStatusGood ? SG_INFO_OK : SG_INFO_CHECK;
      header.resid = static_cast<int>(outcome.residual);
      const std::size_t sense = std::min<std::size_t>(outcome.senseLength, header.mx_sb_len);
      header.sb_len_wr = static_cast<unsigned char>(sense);
      if (senseData && sense > 0) umockdev_ioctl_data_update(senseData, 0, outcome.sense, static_cast<gint>(sense));
      if (data && command.direction == scsi::DataDirection::In) {
        umockdev_ioctl_data_update(data, 0, buffer.data(), static_cast<gint>(buffer.size()));
      }
    }
    umockdev_ioctl_data_update(headerData, 0, reinterpret_cast<guint8*>(&header), sizeof header);
    if (cdbData) umockdev_ioctl_data_unref(cdbData);
    if (data) umockdev_ioctl_data_unref(data);
    if (senseData) umockdev_ioctl_data_unref(senseData);
    umockdev_ioctl_data_unref(headerData);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
};

namespace {

gboolean OnHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node) {
  return static_cast<EmulatedScsiNodes::Node*>(node)->HandleIoctl(client);
}

}  // namespace

struct EmulatedScsiNodes::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<scsi::Transport>> simulators;
};

bool EmulatedScsiNodes::Available() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

EmulatedScsiNodes& EmulatedScsiNodes::Shared() {
  static EmulatedScsiNodes nodes;
  return nodes;
}

EmulatedScsiNodes::EmulatedScsiNodes() : m_impl(std::make_unique<Impl>()) {
  m_impl->testbed = umockdev_testbed_new();
}

EmulatedScsiNodes::~EmulatedScsiNodes() {
  for (auto& node : m_impl->nodes) {
    umockdev_testbed_detach_ioctl(m_impl->testbed, node->devNode.c_str(), nullptr);
    g_object_unref(node->handler);
  }
  g_object_unref(m_impl->testbed);
}

std::string EmulatedScsiNodes::NodeName(int number) {
  return "/dev/chipwright-sg" + std::to_string(number);
}

bool EmulatedScsiNodes::AddNode(std::unique_ptr<Node> node, std::string* error) {
  node->devNode = NodeName(node->number);
  node->handler = umockdev_ioctl_base_new();
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(OnHandleIoctl), node.get());
  GError* failure = nullptr;
  if (!umockdev_testbed_attach_ioctl(m_impl->testbed, node->devNode.c_str(), node->handler,
                                     &failure)) {
    if (error) *error = failure ? failure->message : "cannot attach the SG_IO handler";
    if (failure) g_error_free(failure);
    g_object_unref(node->handler);
    return false;
  }
  const std::string n = std::to_string(node->number);
  const std::string device =
      "/devices/pci0000:00/0000:00:14.0/usb1/1-" + n + "/1-" + n + ":1.0/host" + n +
      "/target" + n + ":0:0/" + n + ":0:0:0";
  std::string record;
  record += "P: " + device + "/scsi_generic/chipwright-sg" + n + "\n";
  record += "N: chipwright-sg" + n + "=00\n";
  record += "E: SUBSYSTEM=scsi_generic\n";
  record += "E: DEVNAME=" + node->devNode + "\n";
  record += "E: MAJOR=21\nE: MINOR=" + n + "\nA: dev=21:" + n + "\n\n";
  record += "P: " + device + "\n";
  record += "E: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\n";
  record += "A: vendor=" + (node->adapter ? std::string("VERAN") : node->vendor) + "\n";
  record += "A: model=" + (node->adapter ? std::string("USB-SPI/I2C Cnv.") : node->product) + "\n";
  record += "A: type=0\n";
  if (!umockdev_testbed_add_from_string(m_impl->testbed, record.c_str(), &failure)) {
    if (error) *error = failure ? failure->message : "cannot add the node";
    if (failure) g_error_free(failure);
    umockdev_testbed_detach_ioctl(m_impl->testbed, node->devNode.c_str(), nullptr);
    g_object_unref(node->handler);
    return false;
  }
  m_impl->nodes.push_back(std::move(node));
  return true;
}

bool EmulatedScsiNodes::AddAdapter(int number, const std::string& config, std::string* error) {
  std::vector<std::shared_ptr<sim::LegacyAdapter>> adapters = sim::AcquireLegacyAdapters(config, error);
  if (adapters.empty()) return false;
  auto node = std::make_unique<Node>();
  node->number = number;
  node->adapter = adapters.front();
  return AddNode(std::move(node), error);
}

bool EmulatedScsiNodes::AddOtherDevice(int number, const std::string& vendor,
                                       const std::string& product, std::string* error) {
  auto node = std::make_unique<Node>();
  node->number = number;
  node->vendor = vendor;
  node->product = product;
  return AddNode(std::move(node), error);
}

std::vector<std::vector<uint8_t>> EmulatedScsiNodes::ReceivedCdbs(int number) const {
  for (const auto& node : m_impl->nodes) {
    if (node->number != number) continue;
    std::lock_guard<std::mutex> lock(node->mutex);
    return node->received;
  }
  return {};
}

}  // namespace tarvik::test_support
