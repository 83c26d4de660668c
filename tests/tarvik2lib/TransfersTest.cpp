// SPDX-License-Identifier: MIT
// The Rs transfers through the real library code over the simulator.
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarvik2lib/Library.h"
#include "tests/tarvik2lib/support/LibraryTestSupport.h"

namespace {

using tarvik2::Library;
using tarvik2::WaitKind;
using namespace tarvik2::test_support;

constexpr int32_t kBlock = 16384;

// Cancels the unit's wait of that kind until the transfer has ended: a cancel that comes
// before the wait is registered changes nothing.
int32_t CancelUntilDone(Library& library, WaitKind kind, std::future<int32_t>& transfer) {
  while (transfer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    library.CancelWait(0, kind);
  return transfer.get();
}

TEST(BulkTransfer2, CancelFromAnotherThreadEndsAWaitingRead) {
  auto library = MakeLibrary("KT2-0CANC1");
  EXPECT_EQ(library->CancelWait(0, WaitKind::BulkIn), 0);  // nothing registered: no effect
  std::vector<uint8_t> in(kBlock);
  auto reader = std::async(std::launch::async,
                           [&] { return library->BulkTransfer2(0, nullptr, 0, in.data(), kBlock); });
  EXPECT_EQ(CancelUntilDone(*library, WaitKind::BulkIn, reader), tarvik2::kReadFailed);
  EXPECT_EQ(library->CancelWait(0, WaitKind::BulkIn), 0);
  // The pipe is usable again: a command and its response go through.
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 1);
  EXPECT_EQ(library->BulkTransfer2(0, led.data(), 16, in.data(), kBlock), 0);
  EXPECT_EQ(in[0], 0xDB);
  EXPECT_EQ(in[10], kOpLedControl);
}

TEST(BulkTransfer2, UnplugEndsAWaitingRead) {
  auto library = MakeLibrary("KT2-0UNPLG");
  std::vector<uint8_t> in(kBlock);
  auto reader = std::async(std::launch::async,
                           [&] { return library->BulkTransfer2(0, nullptr, 0, in.data(), kBlock); });
  ASSERT_TRUE(WaitUntil([&] { return library->UnitOpen(0); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Sim("unplug KT2-0UNPLG");
  EXPECT_EQ(reader.get(), tarvik2::kReadFailed);
  Sim("plug KT2-0UNPLG");
}

TEST(BulkTransfer2, DropsAResponseThatAnswersAnotherCommand) {
  auto library = MakeLibrary("KT2-0STALE");
  // The LED command's response stays in the adapter: nobody reads it.
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 1);
  ASSERT_EQ(library->BulkTransfer2(0, led.data(), 16, nullptr, 0), 0);
  // Its response block is made before the next command comes, so the two do not share one.
  ASSERT_TRUE(WaitUntil([] { return SimStat("KT2-0STALE", "responses-made") >= 1; }));

  std::vector<uint8_t> version = SingleCommandBlock(kOpGetFirmwareVersion);
  std::vector<uint8_t> in(kBlock, 0xEE);
  ASSERT_EQ(library->BulkTransfer2(0, version.data(), 16, in.data(), kBlock), 0);
  EXPECT_EQ(in[0], 0xDB);
  EXPECT_EQ(in[10], kOpGetFirmwareVersion);
  EXPECT_EQ(SimStat("KT2-0STALE", "blocks-in"), 2);
}

// An adapter's response buffer holds at most 16 blocks: that many left over from earlier
// commands are dropped, one more means the adapter answers something else, and the read ends
// with a failure instead of going on. Both bulk transfers, through a simulated adapter whose
// buffer holds 32.
TEST(BulkTransfer2, EndsAfterMoreStaleBlocksThanTheAdapterCanHold) {
  using Run = std::function<int32_t(Library&, const std::vector<uint8_t>&, std::vector<uint8_t>&)>;
  const std::vector<std::pair<std::string, Run>> exchanges = {
      {"KT2-0ST1", [](Library& library, const std::vector<uint8_t>& block, std::vector<uint8_t>& in) {
         return library.BulkTransfer2(0, block.data(), 16, in.data(), kBlock);
       }},
      {"KT2-0ST2", [](Library& library, const std::vector<uint8_t>& block, std::vector<uint8_t>& in) {
         return library.BulkTransfer(0, block.data(), 16, in.data(), kBlock);
       }},
  };
  for (const auto& [prefix, run] : exchanges) {
    for (const int stale : {tarvik2::kMostStaleBlocks, tarvik2::kMostStaleBlocks + 1}) {
      const std::string serial = prefix + std::to_string(stale);
      SCOPED_TRACE(serial);
      auto library = MakeLibrary(serial + " response-blocks=32");
      std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 1);
      for (int i = 0; i < stale; ++i) {
        ASSERT_EQ(library->BulkTransfer2(0, led.data(), 16, nullptr, 0), 0);
        ASSERT_TRUE(WaitUntil([&] { return SimStat(serial, "responses-made") >= i + 1; }));
      }
      std::vector<uint8_t> version = SingleCommandBlock(kOpGetFirmwareVersion);
      std::vector<uint8_t> in(kBlock, 0xEE);
      const int32_t result = run(*library, version, in);
      if (stale == tarvik2::kMostStaleBlocks) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(in[10], kOpGetFirmwareVersion);
      } else {
        EXPECT_EQ(result, tarvik2::kReadFailed);
        EXPECT_EQ(SimStat(serial, "blocks-in"), stale);
      }
    }
  }
}

TEST(BulkTransfer2, ReadOnlyCopiesWhatFitsAndChecksNoOpcode) {
  auto library = MakeLibrary("KT2-0SHORT");
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 1);
  ASSERT_EQ(library->BulkTransfer2(0, led.data(), 16, nullptr, 0), 0);
  std::vector<uint8_t> in(64, 0xEE);
  ASSERT_EQ(library->BulkTransfer2(0, nullptr, 0, in.data(), 12), 0);
  EXPECT_EQ(in[0], 0xDB);
  EXPECT_EQ(in[10], kOpLedControl);
  for (std::size_t i = 12; i < in.size(); ++i) ASSERT_EQ(in[i], 0xEE) << i;
}

// A read of no bytes takes the response block and hands none of it over; the caller's
// buffer is not touched and nothing is done with a buffer of no bytes.
TEST(BulkTransfer2, AReadOfNoBytesTakesTheBlockAndCopiesNothing) {
  auto library = MakeLibrary("KT2-0EMPTY");
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 1);
  uint8_t in[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(library->BulkTransfer2(0, led.data(), 16, in, 0), 0);
  for (uint8_t b : in) EXPECT_EQ(b, 0xEE);
  // The adapter still answers the next exchange.
  std::vector<uint8_t> block(kBlock);
  ASSERT_EQ(library->BulkTransfer2(0, led.data(), 16, block.data(), kBlock), 0);
  EXPECT_EQ(block[0], 0xDB);
}

TEST(BulkTransfer2, OnlyAWriteThatGoesOnToReadCanBeCancelled) {
  // One block of code buffer, and blocks kept there until a start: the second block waits.
  auto library = MakeLibrary("KT2-0WRONL code-blocks=1");
  ASSERT_EQ(library->VendorRequestOut(0, 0x03, 1, 0, 0, nullptr), 0);
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 1, kBlock);
  ASSERT_EQ(library->BulkTransfer2(0, led.data(), kBlock, nullptr, 0), 0);

  auto writeOnly = std::async(std::launch::async,
                              [&] { return library->BulkTransfer2(0, led.data(), kBlock, nullptr, 0); });
  for (int i = 0; i < 30; ++i) {
    library->CancelWait(0, WaitKind::BulkOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(writeOnly.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // A reset empties the code buffer; the waiting block goes in and fills it again.
  ASSERT_EQ(library->VendorRequestOut(0, 0x01, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(writeOnly.get(), 0);

  std::vector<uint8_t> in(kBlock);
  auto exchange = std::async(std::launch::async, [&] {
    return library->BulkTransfer2(0, led.data(), kBlock, in.data(), kBlock);
  });
  EXPECT_EQ(CancelUntilDone(*library, WaitKind::BulkOut, exchange), tarvik2::kBulkWriteFailed);
}

TEST(BulkTransfer2, BadArgumentsTransferNothing) {
  auto library = MakeLibrary("KT2-0BADAR");
  uint8_t block[16] = {};
  EXPECT_EQ(library->BulkTransfer2(0, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(library->BulkTransfer2(0, block, -1, nullptr, 0), tarvik2::kBulkWriteFailed);
  EXPECT_EQ(library->BulkTransfer2(0, nullptr, 0, block, -5), tarvik2::kReadFailed);
  EXPECT_EQ(SimStat("KT2-0BADAR", "blocks-out"), 0);
}

TEST(BulkTransfer, OneCommandFollowedByItsReports) {
  auto library = MakeLibrary("KT2-0REPRT");
  std::vector<uint8_t> version = SingleCommandBlock(kOpGetFirmwareVersion);
  std::vector<uint8_t> in(20, 0);
  ASSERT_EQ(library->BulkTransfer(0, version.data(), 16, in.data(), 20), 0);
  EXPECT_EQ(in[0], 0xDB);
  EXPECT_EQ(in[10], kOpGetFirmwareVersion);
  EXPECT_EQ(in[11], 0);  // status
  EXPECT_FALSE(library->EndAlert().load());
  // Every report the exchange caused was taken off the interrupt pipe.
  EXPECT_EQ(SimStat("KT2-0REPRT", "reports-raised"), SimStat("KT2-0REPRT", "reports-delivered"));

  // A response alone, as a pause does: the next command's response is read after its report.
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 3);
  ASSERT_EQ(library->BulkTransfer2(0, led.data(), 16, nullptr, 0), 0);
  std::vector<uint8_t> alone(16, 0);
  ASSERT_EQ(library->BulkTransfer(0, nullptr, 0, alone.data(), 16), 0);
  EXPECT_EQ(alone[10], kOpLedControl);
}

TEST(BulkTransfer, UnpluggedAdapterEndsTheExchangeInsteadOfWaitingForever) {
  auto library = MakeLibrary("KT2-0RGONE");
  std::vector<uint8_t> in(16, 0);
  auto exchange = std::async(std::launch::async,
                             [&] { return library->BulkTransfer(0, nullptr, 0, in.data(), 16); });
  ASSERT_TRUE(WaitUntil([&] { return library->UnitOpen(0); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Sim("unplug KT2-0RGONE");
  ASSERT_EQ(exchange.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(exchange.get(), tarvik2::kReadFailed);
  Sim("plug KT2-0RGONE");
}

// An adapter that announces a response while its buffer state goes on saying that no
// response data is waiting: each exchange that reads response blocks gives up after its poll
// of the state has run for the control time-out, with the control failure, instead of
// polling for ever.
TEST(BufferStatePoll, AStateThatNeverShowsTheAnnouncedResponseEndsTheExchange) {
  struct Exchange {
    const char* name;
    const char* serial;
    std::function<int32_t(Library&, const std::vector<uint8_t>&, std::vector<uint8_t>&)> run;
  };
  const Exchange exchanges[] = {
      {"BulkTransfer", "KT2-0FROZ1",
       [](Library& library, const std::vector<uint8_t>& block, std::vector<uint8_t>& in) {
         return library.BulkTransfer(0, block.data(), static_cast<int32_t>(block.size()),
                                     in.data(), static_cast<int32_t>(in.size()));
       }},
      {"ChunkedExchange", "KT2-0FROZ2",
       [](Library& library, const std::vector<uint8_t>& block, std::vector<uint8_t>& in) {
         return library.ChunkedExchange(0, block, in.data(), in.size());
       }},
  };
  for (const Exchange& exchange : exchanges) {
    SCOPED_TRACE(exchange.name);
    auto probe = std::make_shared<ProbeLog>();
    auto library = MakeLibrary(exchange.serial, "", probe);
    probe->frozenBufferState = true;
    std::vector<uint8_t> version = SingleCommandBlock(kOpGetFirmwareVersion);
    std::vector<uint8_t> in(20, 0);
    const auto started = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&] { return exchange.run(*library, version, in); });
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(running.get(), tarvik2::kControlFailed);
    EXPECT_GE(took, std::chrono::milliseconds(tarvik2::kControlTimeoutMs));
    // The response was made but never read.
    EXPECT_GE(SimStat(exchange.serial, "responses-made"), 1);
    EXPECT_EQ(SimStat(exchange.serial, "blocks-in"), 0);

    // Once the state is answered again, the same exchange goes through.
    probe->frozenBufferState = false;
    EXPECT_EQ(exchange.run(*library, version, in), 0);
    EXPECT_EQ(in[0], 0xDB);
    EXPECT_EQ(in[10], kOpGetFirmwareVersion);
  }
}

// ---- Interrupt reports ----

TEST(InterruptTransfer, LengthRules) {
  auto library = MakeLibrary("KT2-0IRPT1");
  std::vector<uint8_t> led = SingleCommandBlock(kOpLedControl, 1);
  // The command raises a report that announces its response and the program's end.
  ASSERT_EQ(library->BulkTransfer2(0, led.data(), 16, nullptr, 0), 0);

  uint8_t report[64];
  std::memset(report, 0xEE, sizeof report);
  EXPECT_EQ(library->InterruptTransfer(0, report, 64, 2000, true), 0);
  EXPECT_NE(report[0] & 0x01, 0);
  for (int i = 32; i < 64; ++i) ASSERT_EQ(report[i], 0) << i;  // zeroed before the read

  ASSERT_EQ(library->BulkTransfer2(0, led.data(), 16, nullptr, 0), 0);
  uint8_t part[16];
  EXPECT_EQ(library->InterruptTransfer(0, part, 16, 2000, true), tarvik2::kReportFailed);
  EXPECT_EQ(SimStat("KT2-0IRPT1", "reports-delivered"), 2);
}

TEST(InterruptTransfer, TimeOutResults) {
  auto library = MakeLibrary("KT2-0IRPT2");
  uint8_t report[32];
  EXPECT_EQ(library->InterruptTransfer(0, report, 32, 100, true), tarvik2::kReportFailed);
  EXPECT_EQ(library->InterruptTransfer(0, report, 32, tarvik2::kInterruptTimeoutMs, false),
            tarvik2::kReadFailed);
  EXPECT_EQ(library->InterruptTransfer(0, nullptr, 32, 100, true), -1);
}

TEST(InterruptTransfer, CancelEndsTheWaitWithTheTransfersFailure) {
  auto library = MakeLibrary("KT2-0IRPT3");
  uint8_t report[32];
  auto waiting = std::async(std::launch::async, [&] {
    return library->InterruptTransfer(0, report, 32, tarvik2::kWaitForever, true);
  });
  EXPECT_EQ(CancelUntilDone(*library, WaitKind::Interrupt, waiting), tarvik2::kReportFailed);
  auto plain = std::async(std::launch::async, [&] {
    return library->InterruptTransfer(0, report, 32, tarvik2::kInterruptTimeoutMs, false);
  });
  EXPECT_EQ(CancelUntilDone(*library, WaitKind::Interrupt, plain), tarvik2::kReadFailed);
}

// ---- Control requests, pass-through, firmware-update mode ----

TEST(ControlTransfer, AStalledRequestIsAFailure) {
  auto library = MakeLibrary("KT2-0STALL");
  uint8_t data[16];
  std::memset(data, 0xEE, sizeof data);
  // The configuration memory ends at 4096: the adapter stalls the request.
  EXPECT_EQ(library->VendorRequestIn(0, 0x81, 4096, 0, 16, data, 16), tarvik2::kControlFailed);
  for (uint8_t b : data) ASSERT_EQ(b, 0);  // the out record holds zeros after a failure
  EXPECT_EQ(library->ControlTransfer(0, 0xC0, 0x41, 0, 0, 8, nullptr), tarvik2::kControlFailed);
  // The default pipe works afterwards.
  EXPECT_EQ(library->VendorRequestIn(0, 0x81, 0, 0, 16, data, 16), 0);
}

TEST(PassThrough, FailsCleanlyOnAUsbAdapter) {
  auto library = MakeLibrary("KT2-0SPTI1");
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t data[36];
  int32_t length = sizeof data;
  EXPECT_EQ(library->SptiExecDataIn(0, inquiry, 6, data, &length), 0);
  EXPECT_EQ(library->SptiExecDataIn(9, inquiry, 6, data, &length), -1);
  EXPECT_EQ(library->SptiExecDataIn(0, nullptr, 6, data, &length), 0);
  EXPECT_EQ(library->SptiExecDataIn(0, inquiry, 6, data, nullptr), 0);
}

TEST(FirmwareUpdateMode, RequestsGoToTheAdapterInUpdateMode) {
  auto library = MakeLibrary("KT2-0NORML; KT2-0UPDAT update-mode=yes");
  EXPECT_EQ(library->DeviceOrdinal(0), 0);
  uint8_t version[16] = {};
  EXPECT_EQ(library->DfuControlTransfer(0, 0xC0, 0x45, 0, 0, 16, version), 0);
  EXPECT_EQ(SimStat("KT2-0UPDAT", "control-0x45"), 1);
  EXPECT_EQ(SimStat("KT2-0NORML", "control-0x45"), 0);
  EXPECT_EQ(library->DfuBusReset(0), 0);
  EXPECT_EQ(library->DfuControlTransfer(9, 0xC0, 0x45, 0, 0, 16, version), -1);
  EXPECT_EQ(library->DfuBusReset(9), -1);

  auto normalOnly = MakeLibrary("KT2-0NODFU");
  EXPECT_EQ(normalOnly->DfuControlTransfer(0, 0xC0, 0x45, 0, 0, 16, version), -1);
  EXPECT_EQ(normalOnly->DfuBusReset(0), -1);
}

// ---- Handles are open only while transfers use them ----

TEST(Handles, ClosedAfterEveryTransferAndReopenedByTheNext) {
  auto probe = std::make_shared<ProbeLog>();
  auto library = MakeLibrary("KT2-0HANDL", "", probe);
  uint8_t state[8];
  uint64_t opens = probe->opens;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(library->VendorRequestIn(0, 0x41, 0, 0, 8, state, 8), 0);
    EXPECT_FALSE(library->UnitOpen(0));
  }
  EXPECT_EQ(probe->opens - opens, 3u);
}

TEST(Handles, APassThroughLeavesItsAdapterOpenUntilAnotherUnitsTransferSweeps) {
  auto library = MakeLibrary("KT2-0SWEP0; KT2-0SWEP1 unit=1");
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t data[36];
  int32_t length = sizeof data;
  library->SptiExecDataIn(0, inquiry, 6, data, &length);
  EXPECT_TRUE(library->UnitOpen(0));
  uint8_t state[8];
  ASSERT_EQ(library->VendorRequestIn(1, 0x41, 0, 0, 8, state, 8), 0);
  EXPECT_FALSE(library->UnitOpen(0));
  EXPECT_FALSE(library->UnitOpen(1));
}

// A unit whose adapter cannot be opened retries for more than a second; the units of a gang
// that can be opened go on meanwhile instead of waiting for the retries to give up.
TEST(Handles, RetriesOfOneUnitDoNotHoldUpAnotherUnit) {
  auto library = MakeLibrary("KT2-0RETR0");
  uint8_t absent[32];
  auto retrying = std::async(std::launch::async, [&] {
    return library->BulkTransfer2(9, nullptr, 0, absent, sizeof absent);
  });
  // Well inside the first pause of the retries.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint8_t state[8];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(library->VendorRequestIn(0, 0x41, 0, 0, 8, state, 8), 0);
  EXPECT_EQ(retrying.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the other unit's requests waited for the retries to end";
  EXPECT_EQ(retrying.get(), tarvik2::kNoAdapterResult);
}

TEST(Handles, ATransferKeepsItsAdapterOpenWhileOthersSweep) {
  auto probe = std::make_shared<ProbeLog>();
  auto library = MakeLibrary("KT2-0KEEP1", "", probe);
  std::vector<uint8_t> in(kBlock);
  auto reader = std::async(std::launch::async,
                           [&] { return library->BulkTransfer2(0, nullptr, 0, in.data(), kBlock); });
  ASSERT_TRUE(WaitUntil([&] { return library->UnitOpen(0); }));
  uint64_t opens = probe->opens;
  uint8_t state[8];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(library->VendorRequestIn(0, 0x41, 0, 0, 8, state, 8), 0);
  EXPECT_TRUE(library->UnitOpen(0));
  EXPECT_EQ(probe->opens, opens);  // the control requests used the open adapter
  EXPECT_EQ(CancelUntilDone(*library, WaitKind::BulkIn, reader), tarvik2::kReadFailed);
  EXPECT_FALSE(library->UnitOpen(0));
}

}  // namespace
