// SPDX-License-Identifier: MIT
// The capture around a transport: what reaches the caller is unchanged, and what reaches the
// file is what Wireshark's usbmon dissector expects.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "transport/capture/UsbCapture.h"
#include "tests/capture/ScriptedTransport.h"
#include "tests/capture/TsharkRunner.h"

namespace {

using namespace chipwright::transport::usb;
using capture_test::Hex;
using capture_test::RunTshark;
using capture_test::Script;
using capture_test::ScriptedTransport;
using capture_test::TempPath;

// Counts completions of one transfer and lets the test wait for them.
struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;

  void Attach(Transfer& transfer) {
    transfer.onComplete = [this](Transfer&) {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      done.notify_all();
    };
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= count; });
  }
};

DeviceInfo Adapter(const std::string& path, uint8_t bus = 0, uint8_t address = 0) {
  DeviceInfo info;
  info.path = path;
  info.serialNumber = path;
  info.vendorId = 0x1209;
  info.productId = 0x0001;
  info.busNumber = bus;
  info.deviceAddress = address;
  return info;
}

class UsbCaptureTest : public ::testing::Test {
 protected:
  void MakeCapture(const std::string& name, std::vector<DeviceInfo> adapters = {}) {
    if (adapters.empty()) adapters.push_back(Adapter("sim:A0001"));
    path = TempPath(name);
    auto scriptedTransport = std::make_unique<ScriptedTransport>(adapters, script);
    scripted = scriptedTransport.get();
    transport = AddCapture(std::move(scriptedTransport), path);
    ASSERT_NE(transport.get(), static_cast<Transport*>(scripted));
  }
  std::unique_ptr<Device> OpenFirst() {
    auto found = transport->Enumerate(false);
    EXPECT_FALSE(found.empty());
    return found.empty() ? nullptr : transport->Open(found[0]);
  }
  // Submits and waits for the completion; true when onComplete ran exactly once.
  bool Run(Device& device, Transfer& transfer) {
    Completion completion;
    completion.Attach(transfer);
    if (!device.Submit(&transfer)) return false;
    if (!completion.WaitFor(1)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(completion.mutex);
    return completion.calls == 1;
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  ScriptedTransport* scripted = nullptr;
  std::unique_ptr<Transport> transport;
  std::string path;
};

Transfer BulkOut(uint8_t* data, std::size_t length) {
  Transfer transfer;
  transfer.type = EndpointType::Bulk;
  transfer.endpoint = kEndpointBulkOut;
  transfer.SetDataStage({data, length});
  transfer.timeoutMs = 10000;
  return transfer;
}

Transfer BulkIn(uint8_t* data, std::size_t length) {
  Transfer transfer = BulkOut(data, length);
  transfer.endpoint = kEndpointBulkIn;
  transfer.SetDataStage({data, length});
  return transfer;
}

TEST_F(UsbCaptureTest, OutcomesReachTheCallerUnchangedAndTheFileAsUsbmonStatus) {
  struct Case {
    TransferStatus status;
    std::size_t moved;
    const char* usbmonStatus;
  };
  const Case cases[] = {
      {TransferStatus::Completed, 16, "0"},  {TransferStatus::Completed, 5, "0"},
      {TransferStatus::TimedOut, 3, "-110"}, {TransferStatus::Cancelled, 0, "-2"},
      {TransferStatus::Stall, 0, "-32"},     {TransferStatus::NoDevice, 0, "-108"},
      {TransferStatus::Error, 0, "-71"},
  };
  std::size_t next = 0;
  script->respond = [&](Transfer& transfer) {
    const Case& c = cases[next];
    for (std::size_t i = 0; i < c.moved; ++i) transfer.in[i] = static_cast<uint8_t>(0x30 + i);
    transfer.status = c.status;
    transfer.actualLength = c.moved;
  };
  MakeCapture("outcomes.pcap");
  auto device = OpenFirst();
  ASSERT_TRUE(device);
  for (next = 0; next < std::size(cases); ++next) {
    uint8_t buffer[16] = {};
    Transfer transfer = BulkIn(buffer, sizeof buffer);
    ASSERT_TRUE(Run(*device, transfer)) << next;
    EXPECT_EQ(transfer.status, cases[next].status) << next;
    EXPECT_EQ(transfer.actualLength, cases[next].moved) << next;
  }
  device.reset();

  auto result = RunTshark(path, {"usb.urb_type", "usb.endpoint_address", "usb.urb_status",
                                 "usb.urb_len", "usb.data_len", "usb.capdata"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  ASSERT_EQ(result.rows.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& submitted = result.rows[2 * i];
    const auto& completed = result.rows[2 * i + 1];
    EXPECT_EQ(submitted[0], "'S'") << i;
    EXPECT_EQ(submitted[1], "0x82") << i;
    EXPECT_EQ(submitted[2], "-115") << i;
    EXPECT_EQ(submitted[3], "16") << i;
    EXPECT_EQ(submitted[4], "0") << i;
    EXPECT_EQ(completed[0], "'C'") << i;
    EXPECT_EQ(completed[2], cases[i].usbmonStatus) << i;
    EXPECT_EQ(completed[3], std::to_string(cases[i].moved)) << i;
    std::vector<uint8_t> expected;
    for (std::size_t b = 0; b < cases[i].moved; ++b)
      expected.push_back(static_cast<uint8_t>(0x30 + b));
    EXPECT_EQ(completed[5], Hex(expected)) << i;
  }
}

TEST_F(UsbCaptureTest, OutDataGoesOnTheSubmissionAndInDataOnTheCompletion) {
  MakeCapture("directions.pcap");
  auto device = OpenFirst();
  ASSERT_TRUE(device);
  std::vector<uint8_t> block(16384);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i ^ (i >> 8));
  Transfer out = BulkOut(block.data(), block.size());
  ASSERT_TRUE(Run(*device, out));

  uint8_t report[32] = {};
  Transfer interrupt;
  interrupt.type = EndpointType::Interrupt;
  interrupt.endpoint = kEndpointInterrupt;
  interrupt.SetDataStage({report, sizeof report});
  ASSERT_TRUE(Run(*device, interrupt));
  device.reset();

  auto result = RunTshark(path, {"usb.urb_type", "usb.transfer_type", "usb.endpoint_address",
                                 "usb.urb_len", "usb.data_len", "usb.capdata", "usb.data_flag"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  ASSERT_EQ(result.rows.size(), 4u);
  // Bulk OUT: the whole block on the submission, only the length on the completion.
  EXPECT_EQ(result.rows[0][1], "0x03");
  EXPECT_EQ(result.rows[0][2], "0x01");
  EXPECT_EQ(result.rows[0][4], "16384");
  EXPECT_EQ(result.rows[0][5], Hex(block));
  EXPECT_EQ(result.rows[1][0], "'C'");
  EXPECT_EQ(result.rows[1][3], "16384");
  EXPECT_EQ(result.rows[1][4], "0");
  EXPECT_EQ(result.rows[1][5], "");
  // Interrupt IN: nothing but the length asked for on the submission, the report after.
  EXPECT_EQ(result.rows[2][1], "0x01");
  EXPECT_EQ(result.rows[2][2], "0x83");
  EXPECT_EQ(result.rows[2][3], "32");
  EXPECT_EQ(result.rows[2][4], "0");
  EXPECT_EQ(result.rows[3][4], "32");
  EXPECT_EQ(result.rows[3][5], Hex(std::vector<uint8_t>(32, 0xA5)));
}

TEST_F(UsbCaptureTest, ControlRequestsShowTheirSetupPacket) {
  script->respond = [](Transfer& transfer) {
    for (std::size_t i = 0; i < transfer.in.size(); ++i)
      transfer.in[i] = static_cast<uint8_t>(0x10 + i);
    transfer.status = TransferStatus::Completed;
    transfer.actualLength = transfer.Length();
  };
  MakeCapture("control.pcap");
  auto device = OpenFirst();
  ASSERT_TRUE(device);

  // A vendor read (device to host) of 8 bytes: request 0x42, value 0x1234, index 0x0056.
  uint8_t state[8] = {};
  Transfer read;
  read.type = EndpointType::Control;
  read.endpoint = kEndpointControl;
  const uint8_t readSetup[8] = {0xC0, 0x42, 0x34, 0x12, 0x56, 0x00, 0x08, 0x00};
  std::memcpy(read.setup, readSetup, 8);
  read.SetDataStage({state, sizeof state});
  ASSERT_TRUE(Run(*device, read));
  // A vendor write (host to device) of 2 bytes: request 0x45.
  uint8_t payload[2] = {0xAB, 0xCD};
  Transfer write = read;
  const uint8_t writeSetup[8] = {0x40, 0x45, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00};
  std::memcpy(write.setup, writeSetup, 8);
  write.SetDataStage({payload, sizeof payload});
  ASSERT_TRUE(Run(*device, write));
  device.reset();

  auto result = RunTshark(
      path, {"usb.urb_type", "usb.transfer_type", "usb.endpoint_address", "usb.setup_flag",
             "usb.bmRequestType", "usb.setup.bRequest", "usb.setup.wValue", "usb.setup.wIndex",
             "usb.setup.wLength", "usb.data_len", "usb.control.Response", "usb.data_fragment"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  ASSERT_EQ(result.rows.size(), 4u);
  const std::vector<std::string> readSubmission = {"'S'",    "0x02", "0x80", "'\\0'", "0xc0", "66",
                                                   "0x1234", "86",   "8",    "0",     "",     ""};
  EXPECT_EQ(result.rows[0], readSubmission);
  EXPECT_EQ(result.rows[1][0], "'C'");
  EXPECT_EQ(result.rows[1][9], "8");
  EXPECT_EQ(result.rows[1][10], "1011121314151617");
  EXPECT_EQ(result.rows[2][2], "0x00");
  EXPECT_EQ(result.rows[2][4], "0x40");
  EXPECT_EQ(result.rows[2][5], "69");
  EXPECT_EQ(result.rows[2][8], "2");
  EXPECT_EQ(result.rows[2][9], "2");
  EXPECT_EQ(result.rows[2][11], "abcd");
  EXPECT_EQ(result.rows[3][9], "0");
}

TEST_F(UsbCaptureTest, ARefusedSubmissionIsRecordedAsAnErrorAndNeverCompletes) {
  script->refuse = [](Transfer& transfer) {
    transfer.status = TransferStatus::NoDevice;
    return transfer.endpoint == kEndpointBulkOut;
  };
  MakeCapture("refused.pcap");
  auto device = OpenFirst();
  ASSERT_TRUE(device);
  uint8_t block[4] = {1, 2, 3, 4};
  Transfer out = BulkOut(block, sizeof block);
  out.status = TransferStatus::Completed;
  int calls = 0;
  out.onComplete = [&](Transfer&) { ++calls; };
  EXPECT_FALSE(device->Submit(&out));
  // What the transport said about the refusal reaches the caller too.
  EXPECT_EQ(out.status, TransferStatus::NoDevice);
  device.reset();
  EXPECT_EQ(calls, 0);

  auto result = RunTshark(path, {"usb.urb_type", "usb.urb_id", "usb.urb_status", "usb.capdata"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0][0], "'S'");
  EXPECT_EQ(result.rows[0][3], "01020304");
  EXPECT_EQ(result.rows[1][0], "'E'");
  EXPECT_EQ(result.rows[1][1], result.rows[0][1]);
  EXPECT_EQ(result.rows[1][2], std::to_string(-ENODEV));
}

TEST_F(UsbCaptureTest, CancelAndAbortReachTheWrappedDevice) {
  script->hold = [](const Transfer& transfer) { return transfer.endpoint != kEndpointBulkOut; };
  MakeCapture("cancel.pcap");
  auto device = OpenFirst();
  ASSERT_TRUE(device);
  auto* wire = scripted->lastOpened;

  uint8_t response[64];
  Transfer in = BulkIn(response, sizeof response);
  Completion inDone;
  inDone.Attach(in);
  uint8_t report[32];
  Transfer interrupt;
  interrupt.type = EndpointType::Interrupt;
  interrupt.endpoint = kEndpointInterrupt;
  interrupt.SetDataStage({report, sizeof report});
  Completion interruptDone;
  interruptDone.Attach(interrupt);
  ASSERT_TRUE(device->Submit(&in));
  ASSERT_TRUE(device->Submit(&interrupt));
  EXPECT_EQ(wire->HeldCount(), 2u);

  device->Cancel(&in);
  ASSERT_TRUE(inDone.WaitFor(1));
  EXPECT_EQ(in.status, TransferStatus::Cancelled);
  device->AbortPipe(kEndpointInterrupt);
  ASSERT_TRUE(interruptDone.WaitFor(1));
  EXPECT_EQ(interrupt.status, TransferStatus::Cancelled);
  // A cancel after the completion has run changes nothing.
  device->Cancel(&in);
  EXPECT_EQ(wire->HeldCount(), 0u);

  // A request still pending when the device goes is ended by the wrapped device and recorded.
  Transfer late = BulkIn(response, sizeof response);
  Completion lateDone;
  lateDone.Attach(late);
  ASSERT_TRUE(device->Submit(&late));
  device.reset();
  EXPECT_EQ(lateDone.calls, 1);
  EXPECT_EQ(late.status, TransferStatus::Cancelled);

  auto result = RunTshark(path, {"usb.urb_type", "usb.endpoint_address", "usb.urb_status"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  std::vector<std::vector<std::string>> expected = {
      {"'S'", "0x82", "-115"}, {"'S'", "0x83", "-115"}, {"'C'", "0x82", "-2"},
      {"'C'", "0x83", "-2"},   {"'S'", "0x82", "-115"}, {"'C'", "0x82", "-2"}};
  EXPECT_EQ(result.rows, expected);
}

TEST_F(UsbCaptureTest, ClearHaltIsRecordedAsTheStandardRequest) {
  MakeCapture("clearhalt.pcap");
  auto device = OpenFirst();
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->ClearHalt(kEndpointBulkIn));
  script->clearHaltResult = false;
  EXPECT_FALSE(device->ClearHalt(kEndpointBulkOut));
  EXPECT_EQ(scripted->lastOpened->clearedEndpoints, (std::vector<uint8_t>{0x82, 0x01}));
  device.reset();

  auto result = RunTshark(path, {"usb.urb_type", "usb.bmRequestType", "usb.setup.bRequest",
                                 "usb.setup.wEndpoint", "usb.urb_status"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  ASSERT_EQ(result.rows.size(), 4u);
  EXPECT_EQ(result.rows[0], (std::vector<std::string>{"'S'", "0x02", "1", "130", "-115"}));
  EXPECT_EQ(result.rows[1][4], "0");
  EXPECT_EQ(result.rows[2][3], "1");
  EXPECT_EQ(result.rows[3][4], std::to_string(-EPROTO));
}

TEST_F(UsbCaptureTest, AdaptersKeepTheirBusPositionAndSimulatedOnesGetStableNumbers) {
  // Real adapters have a device address; simulated ones report none (and maybe a bus).
  MakeCapture("addresses.pcap", {Adapter("sim:B0002"), Adapter("usb:3-1.4", 3, 17),
                                 Adapter("sim:A0001", 1, 0), Adapter("sim:C0003", 4, 0)});
  uint8_t block[1] = {0};
  auto found = transport->Enumerate(false);
  ASSERT_EQ(found.size(), 4u);
  // Opened in another order than enumerated, and one of them twice.
  for (int index : {2, 1, 0, 3, 2}) {
    auto device = transport->Open(found[index]);
    ASSERT_TRUE(device);
    // What the layers above see of the adapter is what the wrapped transport says.
    EXPECT_EQ(device->Info().deviceAddress, found[index].deviceAddress);
    Transfer out = BulkOut(block, sizeof block);
    ASSERT_TRUE(Run(*device, out));
  }
  transport.reset();

  auto result = RunTshark(path, {"usb.bus_id", "usb.device_address"}, "usb.urb_type == 'S'");
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  std::vector<std::vector<std::string>> expected = {
      {"1", "3"}, {"3", "17"}, {"1", "2"}, {"4", "2"}, {"1", "3"}};
  EXPECT_EQ(result.rows, expected);
}

TEST_F(UsbCaptureTest, ReusedTransferObjectsGetANewUrbIdEachTime) {
  MakeCapture("reuse.pcap");
  auto device = OpenFirst();
  ASSERT_TRUE(device);
  uint8_t block[8] = {};
  Transfer out = BulkOut(block, sizeof block);
  for (uint8_t round = 0; round < 5; ++round) {
    block[0] = round;
    ASSERT_TRUE(Run(*device, out)) << int(round);
  }
  device.reset();
  auto result = RunTshark(path, {"usb.urb_type", "usb.urb_id"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  ASSERT_EQ(result.rows.size(), 10u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 10; i += 2) {
    EXPECT_EQ(result.rows[i][0], "'S'");
    EXPECT_EQ(result.rows[i + 1][0], "'C'");
    EXPECT_EQ(result.rows[i][1], result.rows[i + 1][1]);
    ids.insert(result.rows[i][1]);
  }
  EXPECT_EQ(ids.size(), 5u);
}

// Many threads on two adapters: every record must come out whole, each transfer with exactly
// one submission before one completion, each carrying its own bytes.
TEST_F(UsbCaptureTest, RecordsOfConcurrentTransfersNeverInterleave) {
  MakeCapture("concurrent.pcap", {Adapter("sim:A0001"), Adapter("sim:A0002")});
  auto found = transport->Enumerate(false);
  ASSERT_EQ(found.size(), 2u);
  std::shared_ptr<Device> devices[2] = {transport->Open(found[0]), transport->Open(found[1])};
  ASSERT_TRUE(devices[0] && devices[1]);

  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Device& device = *devices[t % 2];
      for (int round = 0; round < kRounds; ++round) {
        // Lengths from 1 byte to a little over a command block; the first byte names the
        // thread, the rest follows from it.
        std::vector<uint8_t> data(1 + (t * 977 + round * 131) % 17000);
        data[0] = static_cast<uint8_t>(t);
        for (std::size_t i = 1; i < data.size(); ++i) data[i] = static_cast<uint8_t>(t * 13 + i);
        Transfer out = BulkOut(data.data(), data.size());
        Completion done;
        done.Attach(out);
        if (!device.Submit(&out) || !done.WaitFor(1)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(failures.load(), 0);
  devices[0].reset();
  devices[1].reset();

  auto result = RunTshark(path, {"usb.urb_type", "usb.urb_id", "usb.urb_len", "usb.capdata"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  ASSERT_EQ(result.rows.size(), 2u * kThreads * kRounds);
  std::map<std::string, int> state;  // 1 = submitted, 2 = completed
  int badData = 0;
  for (const auto& row : result.rows) {
    int& seen = state[row[1]];
    if (row[0] == "'S'") {
      EXPECT_EQ(seen, 0) << row[1];
      seen = 1;
      const std::size_t length = std::stoul(row[2]);
      const std::string& hex = row[3];
      if (hex.size() != 2 * length) {
        ++badData;
        continue;
      }
      const int t = std::stoi(hex.substr(0, 2), nullptr, 16);
      std::vector<uint8_t> expected(length);
      expected[0] = static_cast<uint8_t>(t);
      for (std::size_t i = 1; i < length; ++i) expected[i] = static_cast<uint8_t>(t * 13 + i);
      if (Hex(expected) != hex) ++badData;
    } else {
      EXPECT_EQ(row[0], "'C'");
      EXPECT_EQ(seen, 1) << row[1];
      seen = 2;
    }
  }
  EXPECT_EQ(badData, 0);
  EXPECT_EQ(state.size(), static_cast<std::size_t>(kThreads * kRounds));
}

TEST(AddCapture, WithoutAPathTheTransportIsNotWrapped) {
  auto scripted =
      std::make_unique<ScriptedTransport>(std::vector<DeviceInfo>{}, std::make_shared<Script>());
  Transport* raw = scripted.get();
  auto transport = AddCapture(std::move(scripted), "");
  EXPECT_EQ(transport.get(), raw);
}

TEST(AddCapture, AFileThatCannotBeCreatedGivesOneMessageAndNoCapture) {
  auto scripted = std::make_unique<ScriptedTransport>(std::vector<DeviceInfo>{Adapter("sim:A1")},
                                                      std::make_shared<Script>());
  Transport* raw = scripted.get();
  testing::internal::CaptureStderr();
  auto transport = AddCapture(std::move(scripted), "/nonexistent-folder/x.pcap");
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(transport.get(), raw);
  EXPECT_EQ(message,
            "KORTARVIK2: cannot create the USB capture file \"/nonexistent-folder/x.pcap\" "
            "(No such file or directory); continuing without a capture\n");
}

TEST(AddCapture, TheWrapperKeepsTheTransportsName) {
  auto transport = AddCapture(
      std::make_unique<ScriptedTransport>(std::vector<DeviceInfo>{}, std::make_shared<Script>()),
      TempPath("name.pcap"));
  EXPECT_STREQ(transport->Name(), "scripted");
  EXPECT_EQ(dynamic_cast<ScriptedTransport*>(transport.get()), nullptr);
}

TEST(AddCapture, ASecondCaptureToTheSameFileGoesOnInIt) {
  const std::string path = TempPath("shared.pcap");
  auto script = std::make_shared<Script>();
  auto first = AddCapture(std::make_unique<ScriptedTransport>(
                              std::vector<DeviceInfo>{Adapter("usb:1-2", 1, 9)}, script),
                          path);
  auto firstDevice = first->Open(first->Enumerate(false).at(0));
  auto second = AddCapture(
      std::make_unique<ScriptedTransport>(std::vector<DeviceInfo>{Adapter("sim:A0001")}, script),
      path);
  auto secondDevice = second->Open(second->Enumerate(false).at(0));
  ASSERT_TRUE(firstDevice && secondDevice);
  uint8_t block[2] = {0x11, 0x22};
  for (Device* device : {firstDevice.get(), secondDevice.get(), firstDevice.get()}) {
    Transfer out = BulkOut(block, sizeof block);
    Completion done;
    done.Attach(out);
    ASSERT_TRUE(device->Submit(&out));
    ASSERT_TRUE(done.WaitFor(1));
  }
  firstDevice.reset();
  secondDevice.reset();

  auto result = RunTshark(path, {"usb.urb_type", "usb.device_address", "usb.capdata"});
  ASSERT_EQ(result.exitCode, 0) << result.warnings;
  EXPECT_EQ(result.warnings, "");
  std::vector<std::vector<std::string>> expected = {{"'S'", "9", "1122"}, {"'C'", "9", ""},
                                                    {"'S'", "2", "1122"}, {"'C'", "2", ""},
                                                    {"'S'", "9", "1122"}, {"'C'", "9", ""}};
  EXPECT_EQ(result.rows, expected);
}

}  // namespace
