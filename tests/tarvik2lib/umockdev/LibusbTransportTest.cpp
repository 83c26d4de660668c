// SPDX-License-Identifier: MIT
// The libusb transport, unmodified, against the firmware model: the simulated adapters are
// plugged into an emulated USB bus that libusb reaches through usbfs (umockdev).
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/UserSettings.h"
#include "tarvik2lib/Library.h"
#include "tarvik2lib/UsbRequest.h"
#include "testbed/EmulatedUsbBus.h"
#include "tests/tarvik2lib/support/LibraryTestSupport.h"
#include "transport/libusb/LibusbTransport.h"

namespace {

using tarvik2::Library;
using tarvik2::WaitKind;
using tarvik2::test_support::EmulatedUsbBus;
using chipwright::transport::usb::LibusbTransport;
using namespace tarvik2::test_support;

class LibusbOnEmulatedBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EmulatedUsbBus::Available())
      GTEST_SKIP() << "needs umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0)";
    UsePrivateRuntimeFolder();
    m_bus = std::make_unique<EmulatedUsbBus>();
  }
  void TearDown() override {
    m_library.reset();
    m_bus.reset();
  }

  void Plug(const std::string& config) {
    std::string error;
    ASSERT_TRUE(m_bus->PlugSimulator(config, &error)) << error;
  }
  static std::unique_ptr<LibusbTransport> Transport() {
    std::string error;
    auto transport = LibusbTransport::Create({0x1209, 0x4B32, 0x4B33}, &error);
    EXPECT_TRUE(transport) << error;
    return transport;
  }
  Library& MakeLibrary(const std::string& settings = "") {
    m_library = std::make_unique<Library>(platform::UserSettings::FromText(settings), Transport());
    return *m_library;
  }

  std::unique_ptr<EmulatedUsbBus> m_bus;
  std::unique_ptr<Library> m_library;
};

TEST_F(LibusbOnEmulatedBus, EnumeratesByVendorAndProductIdWithSerial) {
  Plug("KT2-0UM001; KT2-0UM002 pid=0x1111; KT2-0UM003 update-mode=yes; KT2-0UM004");
  auto transport = Transport();
  std::vector<chipwright::transport::usb::DeviceInfo> normal = transport->Enumerate(false);
  ASSERT_EQ(normal.size(), 2u);
  EXPECT_EQ(normal[0].serialNumber, "KT2-0UM001");
  EXPECT_EQ(normal[0].path, EmulatedUsbBus::PathOfPort(1));
  EXPECT_EQ(normal[0].vendorId, 0x1209);
  EXPECT_EQ(normal[0].productId, 0x4B32);
  EXPECT_EQ(normal[0].busNumber, 1);
  EXPECT_EQ(normal[1].serialNumber, "KT2-0UM004");
  EXPECT_EQ(normal[1].path, EmulatedUsbBus::PathOfPort(3));

  std::vector<chipwright::transport::usb::DeviceInfo> update = transport->Enumerate(true);
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0].serialNumber, "KT2-0UM003");
  EXPECT_TRUE(update[0].updateMode);
  EXPECT_NE(transport->Open(update[0]), nullptr);
}

TEST_F(LibusbOnEmulatedBus, NoAdapterAtAll) {
  auto transport = Transport();
  EXPECT_TRUE(transport->Enumerate(false).empty());
  Library& library = MakeLibrary();
  char serial[8];
  EXPECT_EQ(library.GetSerial(0, sizeof serial, serial), -1);
  EXPECT_EQ(library.Lock(0), tarvik2::kLockNoAdapter);
  EXPECT_EQ(library.ControlTransfer(0, 0xC0, 0x41, 0, 0, 8, serial), -1);
}

TEST_F(LibusbOnEmulatedBus, LibraryRunsItsTransfersOverLibusb) {
  Plug("KT2-0UM010; KT2-0A1B2C");
  Library& library = MakeLibrary(UnitIdSettings({{1, "A1B2C"}}));
  EXPECT_EQ(library.DeviceOrdinal(1), 1);
  char serial[8] = {};
  ASSERT_EQ(library.GetSerial(1, sizeof serial, serial), 0);
  EXPECT_STREQ(serial, "A1B2C");

  // Control IN and OUT with data stages.
  const uint8_t pattern[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  chipwright::wire::AddressWords words = chipwright::wire::CpuMemoryAddressWords(0x20000010);
  ASSERT_EQ(library.VendorRequestOut(0, 0x84, words.value, words.index, 8, pattern), 0);
  uint8_t back[8] = {};
  ASSERT_EQ(library.VendorRequestIn(0, 0x83, words.value, words.index, 8, back, 8), 0);
  EXPECT_EQ(0, std::memcmp(back, pattern, sizeof back));

  // A command block of 16384 bytes out, its response in, its report on the interrupt pipe.
  std::vector<uint8_t> block = SingleCommandBlock(kOpGetFirmwareVersion, 0, 16384);
  std::vector<uint8_t> in(16384);
  ASSERT_EQ(library.BulkTransfer2(0, block.data(), 16384, in.data(), 16384), 0);
  EXPECT_EQ(in[0], 0xDB);
  EXPECT_EQ(in[10], kOpGetFirmwareVersion);
  uint8_t report[32];
  EXPECT_EQ(library.InterruptTransfer(0, report, 32, 2000, true), 0);
  EXPECT_NE(report[0] & 0x10, 0);  // the program ended

  // The library's own exchange that follows the reports.
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 2);
  std::vector<uint8_t> response(16);
  EXPECT_EQ(library.BulkTransfer(0, led.data(), 16, response.data(), 16), 0);
  EXPECT_EQ(response[10], kOpLedControl);
  EXPECT_EQ(library.ResetCode(0, 2000), 0);
  EXPECT_EQ(library.Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(library.Unlock(0), 0);
}

TEST_F(LibusbOnEmulatedBus, TimeOutsEndWithTheTransfersResult) {
  Plug("KT2-0UM020");
  Library& library = MakeLibrary();
  uint8_t report[32];
  EXPECT_EQ(library.InterruptTransfer(0, report, 32, 100, true), tarvik2::kReportFailed);
  EXPECT_GE(m_bus->Stats(1).discarded, 1);  // libusb discarded the URB when its time ran out
  EXPECT_GE(m_bus->Stats(1).clearHalts, 1);  // and the library cleaned the pipe
  // The pipe works afterwards.
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 1);
  ASSERT_EQ(library.BulkTransfer2(0, led.data(), 16, nullptr, 0), 0);
  EXPECT_EQ(library.InterruptTransfer(0, report, 32, 2000, true), 0);
}

TEST_F(LibusbOnEmulatedBus, CancelEndsAWaitingRead) {
  Plug("KT2-0UM030");
  Library& library = MakeLibrary();
  std::vector<uint8_t> in(16384);
  auto reader = std::async(std::launch::async,
                           [&] { return library.BulkTransfer2(0, nullptr, 0, in.data(), 16384); });
  ASSERT_TRUE(m_bus->WaitForPendingUrbs(1, chipwright::transport::usb::kEndpointBulkIn, 1, 5000));
  while (reader.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    library.CancelWait(0, WaitKind::BulkIn);
  EXPECT_EQ(reader.get(), tarvik2::kReadFailed);
  EXPECT_EQ(m_bus->PendingUrbs(1), 0);  // nothing left running on the freed buffer
  EXPECT_GE(m_bus->Stats(1).discarded, 1);
}

TEST_F(LibusbOnEmulatedBus, StalledRequestFailsAndThePipeWorksAfterwards) {
  Plug("KT2-0UM040");
  auto transport = Transport();
  std::vector<chipwright::transport::usb::DeviceInfo> adapters = transport->Enumerate(false);
  ASSERT_EQ(adapters.size(), 1u);
  std::unique_ptr<chipwright::transport::usb::Device> device = transport->Open(adapters[0]);
  ASSERT_NE(device, nullptr);

  uint8_t data[16];
  tarvik2::UsbRequest outOfRange(*device, chipwright::transport::usb::EndpointType::Control, 0);
  ASSERT_TRUE(outOfRange.StartControl({0xC0, 0x81, 4096, 0, 16}, data, 2000));
  ASSERT_TRUE(outOfRange.Await(2000));
  EXPECT_EQ(outOfRange.Status(), chipwright::transport::usb::TransferStatus::Stall);

  EXPECT_TRUE(device->ClearHalt(chipwright::transport::usb::kEndpointBulkIn));
  EXPECT_EQ(m_bus->Stats(1).clearHalts, 1);

  tarvik2::UsbRequest state(*device, chipwright::transport::usb::EndpointType::Control, 0);
  ASSERT_TRUE(state.StartControl({0xC0, 0x41, 0, 0, 8}, data, 2000));
  ASSERT_TRUE(state.Await(2000));
  EXPECT_TRUE(state.Completed());
  EXPECT_EQ(state.ActualLength(), 8u);
}

TEST_F(LibusbOnEmulatedBus, UnplugWhileATransferWaits) {
  Plug("KT2-0UM050");
  Library& library = MakeLibrary();
  std::vector<uint8_t> in(16384);
  auto reader = std::async(std::launch::async,
                           [&] { return library.BulkTransfer2(0, nullptr, 0, in.data(), 16384); });
  ASSERT_TRUE(m_bus->WaitForPendingUrbs(1, chipwright::transport::usb::kEndpointBulkIn, 1, 5000));
  m_bus->Unplug(1);
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reader.get(), tarvik2::kReadFailed);
  // Gone from the bus: nothing to lock, nothing to ask.
  auto gone = [&] { return Transport()->Enumerate(false).empty(); };
  for (int i = 0; i < 200 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone());
  uint8_t state[8];
  EXPECT_EQ(library.ControlTransfer(0, 0xC0, 0x41, 0, 0, 8, state), -1);
  EXPECT_EQ(library.Lock(0), tarvik2::kLockNoAdapter);
}

TEST_F(LibusbOnEmulatedBus, BusResetReachesTheAdapterInUpdateMode) {
  Plug("KT2-0UM060 update-mode=yes");
  Library& library = MakeLibrary();
  EXPECT_EQ(library.DfuBusReset(0), 0);
  EXPECT_EQ(m_bus->Stats(1).resets, 1);
  uint8_t version[16] = {};
  EXPECT_EQ(library.DfuControlTransfer(0, 0xC0, 0x45, 0, 0, 16, version), 0);
  EXPECT_EQ(SimStat("KT2-0UM060", "control-0x45"), 1);
}

// ---- The unit lock of real adapters: named by the adapter's serial number, shared by every
// process ----

TEST_F(LibusbOnEmulatedBus, UnitLockHeldByAnotherProcess) {
  Plug("KT2-0UL001");
  Library& library = MakeLibrary();
  OtherProcessHolding other("TARVIK2_KT2-0UL001");
  EXPECT_EQ(library.Lock(0), tarvik2::kLockHeld);
  EXPECT_EQ(library.Unlock(0), 1);
  other.Release();
  EXPECT_EQ(library.Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(library.Unlock(0), 0);
}

// What another process finds when it tries the lock: 0 taken (and given up again), 1 held.
int TryLockFromOtherProcess(const std::string& name) {
  pid_t child = fork();
  if (child == 0) {
    std::unique_ptr<platform::NamedLock> lock;
    _exit(platform::NamedLock::TryAcquire(name, &lock) == platform::NamedLockOutcome::Taken ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child forked without exec (a helper the program starts) cannot unlock its parent's unit:
// it answers 1, and another process still finds the unit held.
TEST_F(LibusbOnEmulatedBus, AForkedChildCannotUnlockItsParentsUnit) {
  Plug("KT2-0UL010");
  Library& library = MakeLibrary();
  ASSERT_EQ(library.Lock(0), tarvik2::kLockTaken);
  pid_t child = fork();
  if (child == 0) _exit(library.Unlock(0) == 1 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child unlocked the parent's unit";
  EXPECT_EQ(TryLockFromOtherProcess("TARVIK2_KT2-0UL010"), 1);
  EXPECT_EQ(library.Unlock(0), 0);
  EXPECT_EQ(TryLockFromOtherProcess("TARVIK2_KT2-0UL010"), 0);
}

// Unloading the library leaves a lock the process still holds with the process.
TEST_F(LibusbOnEmulatedBus, UnloadingTheLibraryKeepsAHeldLockWithTheProcess) {
  Plug("KT2-0UL011");
  ASSERT_EQ(MakeLibrary().Lock(0), tarvik2::kLockTaken);
  m_library.reset();
  EXPECT_EQ(TryLockFromOtherProcess("TARVIK2_KT2-0UL011"), 1);
}

// A serial's characters other than letters, digits and "-" are written %XX in the lock's
// name, so that it stays a plain file name and no two serials share one.
TEST_F(LibusbOnEmulatedBus, TheLockNameWritesOtherCharactersOfTheSerialInHex) {
  Plug("KT2_0U.L12");
  Library& library = MakeLibrary();
  ASSERT_EQ(library.Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(TryLockFromOtherProcess("TARVIK2_KT2%5F0U%2EL12"), 1);
  EXPECT_EQ(library.Unlock(0), 0);
  EXPECT_EQ(TryLockFromOtherProcess("TARVIK2_KT2%5F0U%2EL12"), 0);
}

TEST_F(LibusbOnEmulatedBus, UnitLockHeldByAnotherLibraryInstance) {
  Plug("KT2-0UL002");
  Library& first = MakeLibrary();
  Library second(platform::UserSettings::FromText(""), Transport());
  EXPECT_EQ(first.Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(second.Lock(0), tarvik2::kLockHeld);
  EXPECT_EQ(first.Unlock(0), 0);
  EXPECT_EQ(second.Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(second.Unlock(0), 0);
}

TEST_F(LibusbOnEmulatedBus, NoAdapterIsThreeUnlessSomeoneElseHoldsTheName) {
  Plug("KT2-0UL003");
  const int port = 1;
  Library& library = MakeLibrary();
  EXPECT_EQ(library.Lock(9), tarvik2::kLockNoAdapter);
  m_bus->Unplug(port);
  EXPECT_EQ(library.Lock(0), tarvik2::kLockNoAdapter);
  {
    OtherProcessHolding other("TARVIK2_0");
    EXPECT_EQ(library.Lock(0), tarvik2::kLockHeld);
  }
  // Neither probe kept a lock behind.
  OtherProcessHolding again("TARVIK2_0");
}

TEST_F(LibusbOnEmulatedBus, AnAdapterHeldElsewhereShowsItsConfiguredId) {
  Plug("KT2-0C0FFE");
  Library& library = MakeLibrary(UnitIdSettings({{0, "KT2-0C0FFE"}}));
  m_bus->Unplug(1);
  char serial[17] = {};
  EXPECT_EQ(library.GetSerial(0, 16, serial), -1);
  OtherProcessHolding other("TARVIK2_0");
  ASSERT_EQ(library.GetSerial(0, 16, serial), 0);
  EXPECT_STREQ(serial, "C0FFE");
}

}  // namespace
