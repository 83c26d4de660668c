// SPDX-License-Identifier: MIT
// Units, their binding to adapters, the unit lock and the serial number, through the real
// library code over the simulator.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/NamedLock.h"
#include "tarvik2lib/Library.h"
#include "tests/tarvik2lib/support/LibraryTestSupport.h"

namespace {

using tarvik2::kNoAdapter;
using tarvik2::Library;
using namespace tarvik2::test_support;

std::string SerialOf(Library& library, uint8_t unit, uint16_t size = 16) {
  std::vector<char> buffer(size + 1, 'x');
  if (library.GetSerial(unit, size, buffer.data()) != 0) return "<none>";
  return std::string(buffer.data(), strnlen(buffer.data(), size));
}

TEST(UnitBinding, UnitIdsBindBySerialSuffix) {
  // Ordinals: 0 and 1 share the suffix 1A2B3, 2 ends in 00000, 3 in 0ABCDE, 4 in 12345.
  auto library = MakeLibrary(
      "KT2-01A2B3; X-0001A2B3; ZZ-00000; KT2-0ABCDE; Q-12345",
      UnitIdSettings({{1, "1a2b3"},               // lower case, two adapters: higher ordinal
                      {2, "00000"},               // never binds
                      {3, "SERIAL-0abcde"},       // longer than five: the last five count
                      {4, "G1234"},               // starts with a non-hex character
                      {5, "Q-12345"},
                      {6, "ABCDE"},               // a second unit for the same adapter
                      {7, "1234567890ABCDEF"}})); // sixteen characters count as absent
  struct Expected {
    uint8_t unit;
    uint8_t ordinal;
  } expected[] = {{0, 0},          {1, 1},          {2, kNoAdapter}, {3, 3},
                  {4, kNoAdapter}, {5, 4},          {6, 3},          {7, kNoAdapter},
                  {8, kNoAdapter}, {255, kNoAdapter}};
  for (const Expected& e : expected)
    EXPECT_EQ(library->DeviceOrdinal(e.unit), e.ordinal) << "unit " << int(e.unit);

  EXPECT_EQ(SerialOf(*library, 0), "1A2B3");
  EXPECT_EQ(SerialOf(*library, 1), "1A2B3");
  EXPECT_EQ(SerialOf(*library, 3), "ABCDE");
  EXPECT_EQ(SerialOf(*library, 5), "12345");
  EXPECT_EQ(SerialOf(*library, 2), "<none>");
}

TEST(UnitBinding, SerialBufferGetsTheFiveCharactersOrItsOwnSize) {
  auto library = MakeLibrary("KT2-0SIZES");
  char big[64];
  std::memset(big, 'x', sizeof big);
  ASSERT_EQ(library->GetSerial(0, sizeof big, big), 0);
  EXPECT_EQ(std::string(big, 5), "SIZES");
  for (std::size_t i = 5; i < sizeof big; ++i) ASSERT_EQ(big[i], 0) << i;

  char small[8];
  std::memset(small, 'x', sizeof small);
  ASSERT_EQ(library->GetSerial(0, 3, small), 0);
  EXPECT_EQ(std::string(small, 3), "SIZ");
  EXPECT_EQ(small[3], 'x');  // nothing written past the given size
}

TEST(UnitBinding, ShortSerialTextIsUsedAsItIs) {
  auto library = MakeLibrary("AB; KT2-0SHORT", UnitIdSettings({{1, "000AB"}, {2, "B"}}));
  EXPECT_EQ(SerialOf(*library, 0), "AB");
  EXPECT_EQ(library->DeviceOrdinal(1), 0);
  EXPECT_EQ(library->DeviceOrdinal(2), kNoAdapter);
}

TEST(UnitBinding, WithoutUnitIdsOnlyUnitZeroHasAnAdapter) {
  auto library = MakeLibrary("KT2-0NOIDS");
  EXPECT_EQ(library->DeviceOrdinal(0), 0);
  uint8_t state[8];
  EXPECT_EQ(library->VendorRequestIn(0, 0x41, 0, 0, 8, state, 8), 0);
  for (int unit = 1; unit < 256; ++unit) ASSERT_EQ(library->DeviceOrdinal(unit), kNoAdapter);
  EXPECT_EQ(library->VendorRequestIn(1, 0x41, 0, 0, 8, state, 8), -1);
}

TEST(UnitBinding, RebindingFollowsANewConfiguration) {
  auto library = MakeLibrary("KT2-0REBND", UnitIdSettings({{1, "0FEED"}}));
  Sim("attach KT2-0REBND");
  library->RebindUnits();
  EXPECT_EQ(library->DeviceOrdinal(1), kNoAdapter);
  Sim("attach KT2-0REBND; KT2-00FEED");
  library->RebindUnits();
  EXPECT_EQ(library->DeviceOrdinal(1), 1);
  EXPECT_EQ(SerialOf(*library, 1), "0FEED");
}

// ---- Units without an adapter ----

TEST(NoAdapter, ControlRequestsFailAtOnceOtherTransfersAfterTheRetries) {
  auto library = MakeLibrary("KT2-0ALONE");
  uint8_t buffer[64];

  uint64_t before = library->OpenAttempts();
  EXPECT_EQ(library->ControlTransfer(9, 0xC0, 0x41, 0, 0, 8, buffer), -1);
  EXPECT_EQ(library->OpenAttempts() - before, 1u);

  before = library->OpenAttempts();
  EXPECT_EQ(library->BulkTransfer2(9, nullptr, 0, buffer, sizeof buffer), -1);
  EXPECT_EQ(library->OpenAttempts() - before, 1u + tarvik2::kOpenRetries);

  before = library->OpenAttempts();
  EXPECT_EQ(library->InterruptTransfer(9, buffer, 32, 100, true), -1);
  EXPECT_EQ(library->OpenAttempts() - before, 1u + tarvik2::kOpenRetries);
}

TEST(NoAdapter, NoAdaptersAtAll) {
  auto library = MakeLibrary("");
  char serial[8] = {'x'};
  EXPECT_EQ(library->GetSerial(0, sizeof serial, serial), -1);
  EXPECT_EQ(serial[0], 0);
  EXPECT_EQ(library->Lock(0), tarvik2::kLockNoAdapter);
  EXPECT_EQ(library->ControlTransfer(0, 0x40, 0x03, 1, 0, 0, nullptr), -1);
}

// ---- The unit lock ----

TEST(UnitLock, TakenOnceAndReleasedOnce) {
  auto library = MakeLibrary("KT2-0LOCK1");
  EXPECT_EQ(library->Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(library->Lock(0), tarvik2::kLockHeld);  // the first lock is kept
  EXPECT_EQ(library->Unlock(0), 0);
  EXPECT_EQ(library->Unlock(0), 1);
  EXPECT_EQ(library->Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(library->Unlock(0), 0);
}

TEST(UnitLock, UnlockWithoutLockIsOne) {
  auto library = MakeLibrary("KT2-0LOCK2");
  EXPECT_EQ(library->Unlock(0), 1);
  EXPECT_EQ(library->Unlock(200), 1);
}

// A simulated adapter lives in this process alone: the cross-process lock of the unit's
// number (tests/tarvik2lib/umockdev, on real adapters) is never asked, so that simulations
// of different processes never wait for each other.
TEST(UnitLock, SimulatedUnitIsLockedInThisProcessOnly) {
  auto library = MakeLibrary("KT2-0LOCK3; KT2-0LOCK7 unit=1");
  OtherProcessHolding zero("TARVIK2_0");
  OtherProcessHolding one("TARVIK2_1");
  EXPECT_EQ(library->Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(library->Lock(1), tarvik2::kLockTaken);
  EXPECT_EQ(library->Lock(0), tarvik2::kLockHeld);
  EXPECT_EQ(library->Lock(2), tarvik2::kLockNoAdapter);
  EXPECT_EQ(library->Unlock(0), 0);
  EXPECT_EQ(library->Unlock(0), 1);
  EXPECT_EQ(library->Unlock(1), 0);
  EXPECT_EQ(library->Lock(0), tarvik2::kLockTaken);
  EXPECT_EQ(library->Unlock(0), 0);
}

// A simulated adapter is bound as a real one: without a unit id only unit 0 reaches an
// adapter. The simulator's configuration may name the unit of an adapter (unit=N) in place
// of a setting; a setting for the same unit still wins.
TEST(UnitBinding, SimulatedUnitsAreBoundByTheirUnitIdsAlone) {
  auto plain = MakeLibrary("KT2-0ORD00; KT2-0ORD01; KT2-0ORD02");
  EXPECT_EQ(plain->DeviceOrdinal(0), 0);
  EXPECT_EQ(plain->DeviceOrdinal(1), kNoAdapter);
  EXPECT_EQ(plain->DeviceOrdinal(2), kNoAdapter);
  EXPECT_EQ(SerialOf(*plain, 2), "<none>");
  auto named = MakeLibrary("KT2-0NAM00; KT2-0NAM01 unit=2; KT2-0NAM02 unit=1");
  EXPECT_EQ(named->DeviceOrdinal(1), 2);
  EXPECT_EQ(named->DeviceOrdinal(2), 1);
  EXPECT_EQ(SerialOf(*named, 1), "NAM02");
  EXPECT_EQ(named->DeviceOrdinal(3), kNoAdapter);
  auto configured = MakeLibrary("KT2-0B0B10; KT2-0B0B11 unit=1; KT2-0B0B12 unit=3",
                                UnitIdSettings({{1, "B0B12"}, {3, "00000"}}));
  EXPECT_EQ(configured->DeviceOrdinal(1), 2);
  EXPECT_EQ(configured->DeviceOrdinal(2), kNoAdapter);
  EXPECT_EQ(configured->DeviceOrdinal(3), kNoAdapter);
}

// unit=0 names unit 0's adapter as any other id names its unit's: the adapters of a gang
// written as units 0, 1, 2 reach those units in whatever order they are listed.
TEST(UnitBinding, ASimulatedAdapterNamedUnitZeroIsUnitZeros) {
  auto library = MakeLibrary("KT2-0UZ000 unit=1; KT2-0UZ001 unit=0; KT2-0UZ002 unit=2");
  EXPECT_EQ(library->DeviceOrdinal(0), 1);
  EXPECT_EQ(library->DeviceOrdinal(1), 0);
  EXPECT_EQ(library->DeviceOrdinal(2), 2);
  EXPECT_EQ(SerialOf(*library, 0), "UZ001");
  EXPECT_EQ(SerialOf(*library, 1), "UZ000");
  EXPECT_EQ(SerialOf(*library, 2), "UZ002");
  EXPECT_EQ(library->DeviceOrdinal(3), kNoAdapter);
}

// Units bound by unit ids keep their adapters, unit 0 included: with the adapter of unit 1
// unplugged, units 2 and 3 still reach their own adapters (not the ones listed after them
// now), unit 1 reaches nothing, and plugged in again it is unit 1's once more.
TEST(UnitBinding, AnUnpluggedAdapterFailsItsOwnUnitAlone) {
  auto library = MakeLibrary("KT2-0GNG00; KT2-0GNG01 unit=1; KT2-0GNG02 unit=2; KT2-0GNG03 unit=3");
  auto serials = [&] {
    std::vector<std::string> found;
    for (uint8_t unit = 0; unit < 4; ++unit) found.push_back(SerialOf(*library, unit));
    return found;
  };
  EXPECT_EQ(serials(), (std::vector<std::string>{"GNG00", "GNG01", "GNG02", "GNG03"}));
  Sim("unplug KT2-0GNG01");
  EXPECT_EQ(serials(), (std::vector<std::string>{"GNG00", "<none>", "GNG02", "GNG03"}));
  uint8_t state[8];
  EXPECT_EQ(library->VendorRequestIn(1, 0x41, 0, 0, 8, state, 8), tarvik2::kNoAdapterResult);
  Sim("unplug KT2-0GNG00");
  EXPECT_EQ(serials(), (std::vector<std::string>{"<none>", "<none>", "GNG02", "GNG03"}));
  Sim("plug KT2-0GNG01");
  Sim("plug KT2-0GNG00");
  EXPECT_EQ(serials(), (std::vector<std::string>{"GNG00", "GNG01", "GNG02", "GNG03"}));
}

// Without any unit id (a single adapter) unit 0 is whatever adapter the system lists first
// at the moment, as before.
TEST(UnitBinding, WithoutUnitIdsUnitZeroIsTheFirstAdapterListedNow) {
  auto library = MakeLibrary("KT2-0ONE00; KT2-0ONE01");
  EXPECT_EQ(SerialOf(*library, 0), "ONE00");
  Sim("unplug KT2-0ONE00");
  EXPECT_EQ(SerialOf(*library, 0), "ONE01");
  Sim("plug KT2-0ONE00");
}

TEST(UnitLock, DuringARunningTransferOfThisProcessIsFour) {
  auto library = MakeLibrary("KT2-0LOCK6");
  std::vector<uint8_t> response(16384);
  auto reader = std::async(std::launch::async, [&] {
    return library->BulkTransfer2(0, nullptr, 0, response.data(), 16384);
  });
  ASSERT_TRUE(WaitUntil([&] { return library->UnitOpen(0); }));
  EXPECT_EQ(library->Lock(0), tarvik2::kLockInUse);
  while (reader.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    library->CancelWait(0, tarvik2::WaitKind::BulkIn);
  EXPECT_EQ(reader.get(), tarvik2::kReadFailed);
  EXPECT_EQ(library->Lock(0), tarvik2::kLockTaken);
}

}  // namespace
