// SPDX-License-Identifier: MIT
#include "testbed/EmulatedUsbBus.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include "sim/tarvik2/SimTransport.h"

namespace tarvik2::test_support {

namespace {

constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kDescriptorTypeString = 0x03;
constexpr uint8_t kStandardDeviceToHost = 0x80;
constexpr std::size_t kSetupSize = 8;
constexpr uint16_t kEnglishUs = 0x0409;
const char* const kManufacturer = "VERAN";
const char* const kProduct = "KOR-TARVIK2";

constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

void PutLe16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Device descriptor and the one configuration: interface 0 of the vendor class with bulk OUT
// 0x01, bulk IN 0x82 and the 32-byte interrupt IN 0x83.
std::vector<uint8_t> Descriptors(uint16_t vendorId, uint16_t productId) {
  std::vector<uint8_t> d = {18, 0x01};
  PutLe16(d, 0x0200);                      // bcdUSB
  d.insert(d.end(), {0x00, 0x00, 0x00, 64}); // class, subclass, protocol, ep0 size
  PutLe16(d, vendorId);
  PutLe16(d, productId);
  PutLe16(d, 0x0100);                      // bcdDevice
  d.insert(d.end(), {1, 2, 3, 1});          // strings, one configuration
  d.insert(d.end(), {9, 0x02});
  PutLe16(d, 9 + 9 + 3 * 7);
  d.insert(d.end(), {1, 1, 0, 0x80, 50});
  d.insert(d.end(), {9, 0x04, 0, 0, 3, 0xFF, 0x00, 0x00, 0});
  auto endpoint = [&](uint8_t address, uint8_t attributes, uint16_t size, uint8_t interval) {
    d.insert(d.end(), {7, 0x05, address, attributes});
    PutLe16(d, size);
    d.push_back(interval);
  };
  endpoint(usb::kEndpointBulkOut, 0x02, 512, 0);
  endpoint(usb::kEndpointBulkIn, 0x02, 512, 0);
  endpoint(usb::kEndpointInterrupt, 0x03, 32, 1);
  return d;
}

std::vector<uint8_t> StringDescriptor(uint8_t index, const std::string& serial) {
  std::vector<uint8_t> d = {0, kDescriptorTypeString};
  if (index == 0) {
    PutLe16(d, kEnglishUs);
  } else {
    const std::string text = index == 1 ? kManufacturer : index == 2 ? kProduct : serial;
    for (char c : text) PutLe16(d, static_cast<uint8_t>(c));
  }
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

int ErrnoStatus(usb::TransferStatus status) {
  switch (status) {
    case usb::TransferStatus::Completed:
      return 0;
    case usb::TransferStatus::Cancelled:
    case usb::TransferStatus::TimedOut:
      return -ENOENT;
    case usb::TransferStatus::Stall:
      return -EPIPE;
    case usb::TransferStatus::NoDevice:
      return -ENODEV;
    case usb::TransferStatus::Error:
      break;
  }
  return -EPROTO;
}

}  // namespace

// One URB between its SUBMITURB and its REAPURBNDELAY.
struct Urb {
  UMockdevIoctlClient* client = nullptr;
  UMockdevIoctlData* urbData = nullptr;
  uint8_t* clientBuffer = nullptr;
  bool control = false;
  bool toHost = false;
  std::vector<uint8_t> data;
  usb::Transfer transfer;
  bool modelRunning = false;
  bool done = false;
  bool orphaned = false;
  int status = 0;
  int actualLength = 0;
};

struct EmulatedUsbBus::Plugged {
  int port = 0;
  int deviceNumber = 0;
  std::string sysPath;
  std::string devNode;
  std::unique_ptr<usb::Device> model;
  UMockdevIoctlBase* handler = nullptr;
  bool unplugged = false;

  mutable std::mutex mutex;
  std::list<std::unique_ptr<Urb>> urbs;
  Counters counters;

  void Complete(Urb* urb, int status, int actualLength) {
    std::lock_guard<std::mutex> lock(mutex);
    urb->done = true;
    urb->modelRunning = false;
    urb->status = unplugged ? -ENODEV : status;
    urb->actualLength = actualLength;
  }

  // Drops URBs nobody will reap any more; caller holds mutex.
  void DropOrphans() {
    urbs.remove_if([](const std::unique_ptr<Urb>& urb) {
      if (!urb->orphaned || urb->modelRunning) return false;
      g_object_unref(urb->client);
      umockdev_ioctl_data_unref(urb->urbData);
      return true;
    });
  }

  gboolean HandleIoctl(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Vanished(UMockdevIoctlClient* client);
};

void EmulatedUsbBus::Plugged::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (!urbData) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* request = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  int length = request->buffer_length;
  UMockdevIoctlData* bufferData =
      length > 0 ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(length), nullptr)
                 : nullptr;
  if (length < 0 || (length > 0 && !bufferData) ||
      (request->type == USBDEVFS_URB_TYPE_CONTROL && length < static_cast<int>(kSetupSize))) {
    if (bufferData) umockdev_ioctl_data_unref(bufferData);
    umockdev_ioctl_data_unref(urbData);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }

  auto urb = std::make_unique<Urb>();
  urb->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
  urb->urbData = urbData;
  urb->clientBuffer = static_cast<uint8_t*>(request->buffer);
  if (bufferData) {
    urb->data.assign(bufferData->data, bufferData->data + length);
    umockdev_ioctl_data_unref(bufferData);
  }
  Urb* raw = urb.get();
  usb::Transfer& t = raw->transfer;
  bool answerHere = false;
  switch (request->type) {
    case USBDEVFS_URB_TYPE_CONTROL: {
      raw->control = true;
      std::memcpy(t.setup, raw->data.data(), kSetupSize);
      raw->toHost = (t.setup[0] & usb::kEndpointDirectionIn) != 0;
      t.type = usb::EndpointType::Control;
      t.endpoint = usb::kEndpointControl;
      t.SetDataStage(std::span<uint8_t>(raw->data).subspan(kSetupSize));
      answerHere = t.setup[0] == kStandardDeviceToHost && t.setup[1] == kGetDescriptor &&
                   t.setup[3] == kDescriptorTypeString;
      break;
    }
    case USBDEVFS_URB_TYPE_BULK:
    case USBDEVFS_URB_TYPE_INTERRUPT:
      t.type = request->type == USBDEVFS_URB_TYPE_BULK ? usb::EndpointType::Bulk
                                                       : usb::EndpointType::Interrupt;
      t.endpoint = request->endpoint;
      raw->toHost = (t.endpoint & usb::kEndpointDirectionIn) != 0;
      t.SetDataStage(raw->data);
      break;
    default:
      g_object_unref(raw->client);
      umockdev_ioctl_data_unref(urbData);
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
  }
  // libusb ends its transfers itself when they run out of time, by discarding the URB.
  t.timeoutMs = 0;
  t.onComplete = [this, raw](usb::Transfer& done) {
    Complete(raw, ErrnoStatus(done.status), static_cast<int>(done.actualLength));
  };

  {
    std::lock_guard<std::mutex> lock(mutex);
    if (unplugged) {
      g_object_unref(raw->client);
      umockdev_ioctl_data_unref(urbData);
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    ++counters.submitted;
    raw->modelRunning = !answerHere;
    urbs.push_back(std::move(urb));
  }
  if (answerHere) {
    std::vector<uint8_t> answer = StringDescriptor(t.setup[2], model->Info().serialNumber);
    std::size_t count = std::min(answer.size(), t.in.size());
    std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(count), t.in.begin());
    Complete(raw, 0, static_cast<int>(count));
  } else if (!model->Submit(&t)) {
    Complete(raw, -ENODEV, 0);
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedUsbBus::Plugged::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  std::unique_lock<std::mutex> lock(mutex);
  DropOrphans();
  for (auto it = urbs.begin(); it != urbs.end(); ++it) {
    Urb* urb = it->get();
    if (urb->client != client || !urb->done) continue;
    auto* request = reinterpret_cast<usbdevfs_urb*>(urb->urbData->data);
    request->status = urb->status;
    request->actual_length = urb->actualLength;
    if (urb->toHost && urb->actualLength > 0) {
      // Test and client share one address space; the data goes straight into the client's
      // buffer, as the kernel would copy it.
      std::size_t offset = urb->control ? kSetupSize : 0;
      std::memcpy(urb->clientBuffer + offset, urb->data.data() + offset,
                  static_cast<std::size_t>(urb->actualLength));
    }
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, urb->urbData);
    umockdev_ioctl_data_unref(pointer);
    g_object_unref(urb->client);
    umockdev_ioctl_data_unref(urb->urbData);
    urbs.erase(it);
    lock.unlock();
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  bool gone = unplugged;
  lock.unlock();
  umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
}

void EmulatedUsbBus::Plugged::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
  Urb* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& urb : urbs) {
      if (urb->client == client && urb->urbData->client_addr == address && !urb->done) {
        target = urb.get();
        ++counters.discarded;
        break;
      }
    }
  }
  if (!target) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  // The model ends the transfer with Cancelled, which the reap reports as -ENOENT.
  model->Cancel(&target->transfer);
  umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedUsbBus::Plugged::Vanished(UMockdevIoctlClient* client) {
  std::vector<usb::Transfer*> running;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& urb : urbs) {
      if (urb->client != client) continue;
      urb->orphaned = true;
      if (urb->modelRunning) running.push_back(&urb->transfer);
    }
    DropOrphans();
  }
  for (usb::Transfer* t : running) model->Cancel(t);
}

gboolean EmulatedUsbBus::Plugged::HandleIoctl(UMockdevIoctlClient* client) {
  gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  bool gone;
  {
    std::lock_guard<std::mutex> lock(mutex);
    gone = unplugged;
  }
  if (gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB &&
      request != USBDEVFS_RELEASEINTERFACE) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
      std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
      umockdev_ioctl_data_unref(caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      // No kernel driver is bound to the interface, so there is none to ask or disconnect.
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData* ep = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
      unsigned endpoint = 0;
      std::memcpy(&endpoint, ep->data, sizeof endpoint);
      umockdev_ioctl_data_unref(ep);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++counters.clearHalts;
      }
      bool cleared = model->ClearHalt(static_cast<uint8_t>(endpoint));
      umockdev_ioctl_client_complete(client, cleared ? 0 : -1, cleared ? 0 : EIO);
      return TRUE;
    }
    case USBDEVFS_RESET: {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++counters.resets;
      }
      bool reset = model->ResetPort();
      umockdev_ioctl_client_complete(client, reset ? 0 : -1, reset ? 0 : EIO);
      return TRUE;
    }
    case USBDEVFS_SUBMITURB:
      Submit(client, arg);
      return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      Reap(client, arg);
      return TRUE;
    case USBDEVFS_DISCARDURB:
      Discard(client, arg);
      return TRUE;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}

namespace {

gboolean OnHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer plugged) {
  return static_cast<EmulatedUsbBus::Plugged*>(plugged)->HandleIoctl(client);
}

void OnClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer plugged) {
  static_cast<EmulatedUsbBus::Plugged*>(plugged)->Vanished(client);
}

}  // namespace

struct EmulatedUsbBus::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<usb::Transport>> simulators;
  std::vector<std::unique_ptr<Plugged>> ports;
  int nextDeviceNumber = 2;

  Plugged* Find(int port) const {
    if (port < 1 || port > static_cast<int>(ports.size())) return nullptr;
    return ports[static_cast<std::size_t>(port - 1)].get();
  }
};

bool EmulatedUsbBus::Available() {
  // umockdev's own test only answers yes once a testbed exists.
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

EmulatedUsbBus& EmulatedUsbBus::Shared() {
  static EmulatedUsbBus bus;
  return bus;
}

EmulatedUsbBus::EmulatedUsbBus() : m_impl(std::make_unique<Impl>()) {
  m_impl->testbed = umockdev_testbed_new();
}

EmulatedUsbBus::~EmulatedUsbBus() {
  for (auto& plugged : m_impl->ports) {
    if (!plugged->unplugged) Unplug(plugged->port);
  }
  for (auto& plugged : m_impl->ports) {
    // The model ends its transfers before it goes; then no completion can reach the URBs.
    plugged->model.reset();
    std::lock_guard<std::mutex> lock(plugged->mutex);
    for (auto& urb : plugged->urbs) {
      g_object_unref(urb->client);
      umockdev_ioctl_data_unref(urb->urbData);
    }
    plugged->urbs.clear();
  }
  for (auto& plugged : m_impl->ports) {
    umockdev_testbed_detach_ioctl(m_impl->testbed, plugged->devNode.c_str(), nullptr);
    g_object_unref(plugged->handler);
  }
  g_object_unref(m_impl->testbed);
}

std::string EmulatedUsbBus::PathOfPort(int port) { return "usb:1-" + std::to_string(port); }

int EmulatedUsbBus::Plug(std::unique_ptr<usb::Device> model, std::string* error) {
  if (!model) {
    if (error) *error = "no adapter model";
    return -1;
  }
  auto plugged = std::make_unique<Plugged>();
  plugged->port = static_cast<int>(m_impl->ports.size()) + 1;
  plugged->deviceNumber = m_impl->nextDeviceNumber++;
  char number[8];
  std::snprintf(number, sizeof number, "%03d", plugged->deviceNumber);
  plugged->devNode = std::string("/dev/bus/usb/001/") + number;
  plugged->sysPath =
      "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(plugged->port);
  const usb::DeviceInfo& info = model->Info();
  plugged->model = std::move(model);

  plugged->handler = umockdev_ioctl_base_new();
  g_signal_connect(plugged->handler, "handle-ioctl", G_CALLBACK(OnHandleIoctl), plugged.get());
  g_signal_connect(plugged->handler, "client-vanished", G_CALLBACK(OnClientVanished),
                   plugged.get());
  GError* failure = nullptr;
  // The handler is in place before the device appears, so that an open after the "add"
  // event is answered.
  if (!umockdev_testbed_attach_ioctl(m_impl->testbed, plugged->devNode.c_str(),
                                     plugged->handler, &failure)) {
    if (error) *error = failure ? failure->message : "cannot attach the usbfs handler";
    if (failure) g_error_free(failure);
    g_object_unref(plugged->handler);
    return -1;
  }

  std::string record;
  record += "P: " + plugged->sysPath + "\n";
  record += "N: bus/usb/001/" + std::string(number) + "\n";
  record += "E: DEVNAME=" + plugged->devNode + "\n";
  record += "E: DEVTYPE=usb_device\n";
  record += "E: DRIVER=usb\n";
  record += "E: SUBSYSTEM=usb\n";
  record += "E: BUSNUM=001\n";
  record += "E: DEVNUM=" + std::string(number) + "\n";
  record += "A: busnum=1\\n\n";
  record += "A: devnum=" + std::to_string(plugged->deviceNumber) + "\\n\n";
  record += "A: speed=480\\n\n";
  record += "A: bConfigurationValue=1\\n\n";
  record += "H: descriptors=" + Hex(Descriptors(info.vendorId, info.productId)) + "\n";
  if (!umockdev_testbed_add_from_string(m_impl->testbed, record.c_str(), &failure)) {
    if (error) *error = failure ? failure->message : "cannot add the device";
    if (failure) g_error_free(failure);
    umockdev_testbed_detach_ioctl(m_impl->testbed, plugged->devNode.c_str(), nullptr);
    g_object_unref(plugged->handler);
    return -1;
  }
  m_impl->ports.push_back(std::move(plugged));
  return static_cast<int>(m_impl->ports.size());
}

bool EmulatedUsbBus::PlugSimulator(const std::string& config, std::string* error) {
  std::string reason;
  std::unique_ptr<usb::Transport> simulator = sim::CreateSimulatedTransport(config, &reason);
  if (!simulator) {
    if (error) *error = reason;
    return false;
  }
  for (bool updateMode : {false, true}) {
    for (const usb::DeviceInfo& info : simulator->Enumerate(updateMode)) {
      if (Plug(simulator->Open(info), error) < 0) return false;
    }
  }
  // The models' transport stays as long as the bus: the models may rely on it.
  m_impl->simulators.push_back(std::move(simulator));
  return true;
}

void EmulatedUsbBus::Unplug(int port) {
  Plugged* plugged = m_impl->Find(port);
  if (!plugged) return;
  std::vector<usb::Transfer*> running;
  {
    std::lock_guard<std::mutex> lock(plugged->mutex);
    if (plugged->unplugged) return;
    plugged->unplugged = true;
    for (auto& urb : plugged->urbs) {
      if (urb->modelRunning) running.push_back(&urb->transfer);
      if (urb->done) urb->status = -ENODEV;
    }
  }
  for (usb::Transfer* t : running) plugged->model->Cancel(t);
  std::string sysfs = "/sys" + plugged->sysPath;
  umockdev_testbed_uevent(m_impl->testbed, sysfs.c_str(), "remove");
  umockdev_testbed_remove_device(m_impl->testbed, sysfs.c_str());
}

EmulatedUsbBus::Counters EmulatedUsbBus::Stats(int port) const {
  Plugged* plugged = m_impl->Find(port);
  if (!plugged) return {};
  std::lock_guard<std::mutex> lock(plugged->mutex);
  return plugged->counters;
}

int EmulatedUsbBus::PendingUrbs(int port, uint8_t endpoint) const {
  Plugged* plugged = m_impl->Find(port);
  if (!plugged) return 0;
  std::lock_guard<std::mutex> lock(plugged->mutex);
  int count = 0;
  for (auto& urb : plugged->urbs) {
    if (urb->done || urb->orphaned) continue;
    if (endpoint == 0xFF || urb->transfer.endpoint == endpoint) ++count;
  }
  return count;
}

bool EmulatedUsbBus::WaitForPendingUrbs(int port, uint8_t endpoint, int count,
                                        int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (PendingUrbs(port, endpoint) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tarvik2::test_support
