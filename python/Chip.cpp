// SPDX-License-Identifier: MIT
#include "python/Chip.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "control/TarvikControl.h"
#include "flows/Jobs.h"
#include "flows/Operations.h"
#include "flows/Simulation.h"
#include "flows/SmartWrite.h"
#include "model/ImageChecks.h"
#include "model/JedecIds.h"
#include "model/Settings.h"
#include "platform/ProfileFile.h"
#include "python/Errors.h"
#include "python/JobError.h"
#include "python/Parts.h"
#include "python/Places.h"
#include "python/ScriptInterface.h"
#include "python/Simulation.h"

namespace chipwright::python {

namespace {

using Clock = std::chrono::steady_clock;

// ["BP0", "BP1", "SRP0"]: the protection bits of status register 1 that are set, named as
// the job engine names them.
std::vector<std::string> ProtectionBits(uint8_t status1) {
  std::vector<std::string> bits;
  std::istringstream names(ProtectionBitNames(status1));
  for (std::string name; names >> name;) bits.push_back(name);
  return bits;
}

py::object MakeException(const JobError& error) {
  py::dict details;
  if (error.status1 >= 0) {
    details["status1"] = error.status1;
    details["bits"] = ProtectionBits(static_cast<uint8_t>(error.status1));
  }
  return py::module_::import("chipwright").attr(error.kind)(error.message, error.code, **details);
}

[[noreturn]] void RaiseJobError(const JobError& error) {
  py::object exception = MakeException(error);
  PyErr_SetObject(exception.get_type().ptr(), exception.ptr());
  throw py::error_already_set();
}

// ---- The adapter settings of open() ----

struct AdapterOptions {
  std::string adapter = "tarvik2";
  int unit = 0;
  std::optional<int> clockKhz;
  std::optional<int> intervalUs;
  std::optional<std::string> mode;
  std::optional<double> voltage;
  std::optional<bool> supply;
};

void ApplyAdapterOptions(const AdapterOptions& o, ProgramState& state) {
  const bool tarvik2 = state.m_instrument == kInstrumentTarvik2;
  const bool spi = state.m_interface == kInterfaceSpi;
  AdapterSettings& s = state.m_adapterSettings;
  if (o.unit < 0 || o.unit > 255) throw py::value_error("unit must be 0-255");
  if (!tarvik2 && o.unit != 0) throw py::value_error("the KOR-TARVIK has unit 0 only");
  state.m_selectedUnit = o.unit;
  if (o.clockKhz) {
    // The ranges of the adapter settings dialog.
    const int low = spi || tarvik2 ? 1 : 47;
    const int high = spi ? (tarvik2 ? 50000 : 12000) : (tarvik2 ? 5000 : 1000);
    if (*o.clockKhz < low || *o.clockKhz > high) {
      throw py::value_error("clock_khz for " + std::string(InterfaceName(state.m_interface)) + " on the " +
                            InstrumentName(state.m_instrument) + " must be " + std::to_string(low) + "-" +
                            std::to_string(high));
    }
    (spi ? s.SPI_Freq : s.I2C_Freq) = *o.clockKhz;
  }
  if (o.intervalUs) {
    if (*o.intervalUs < 0 || *o.intervalUs > 65535) throw py::value_error("interval_us must be 0-65535");
    (spi ? s.SPI_Interval : s.I2C_Interval) = *o.intervalUs;
  }
  if (o.mode) {
    const std::string& m = *o.mode;
    const int code = spi ? (m == "single" ? kSpiSingle : m == "dual" ? kSpiDual : m == "quad" ? kSpiQuad : -1)
                         : (m == "standard" ? kI2cStandardFast : m == "hs" ? kI2cHighSpeed
                                                              : m == "ultra" ? kI2cUltraFast : -1);
    if (code < 0) {
      throw py::value_error(std::string("mode for ") + InterfaceName(state.m_interface) + " must be " +
                            (spi ? "'single', 'dual' or 'quad'" : "'standard', 'hs' or 'ultra'"));
    }
    if (!tarvik2 && code != 0) throw py::value_error("the KOR-TARVIK works in single (SPI) or standard (I2C) mode only");
    (spi ? s.SPI_Mode : s.I2C_Mode) = code;
  }
  if (o.voltage) {
    const double v = *o.voltage;
    auto near = [v](double w) { return v > w - 0.01 && v < w + 0.01; };
    const int code = near(1.8) ? 16 : near(2.5) ? 32 : near(3.3) ? 2 : near(5.0) ? 4 : -1;
    if (code < 0) throw py::value_error("voltage must be 1.8, 2.5, 3.3 or 5.0");
    if (!tarvik2 && (code == 16 || code == 32)) throw py::value_error("the KOR-TARVIK supplies 3.3 V or 5.0 V only");
    s.PowerLevel = code;
  }
  if (o.supply) s.PowerCtrl = *o.supply ? 1 : 0;
}

// ---- Results ----

struct Differences {
  uint64_t count = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // the first ones, ends inclusive
  uint64_t rangeCount = 0;
  std::optional<uint32_t> firstAddress;
  std::optional<uint8_t> firstByte;  // the chip's byte there
};

struct BlankResult {
  bool blank = true;
  std::optional<uint32_t> firstUsed;
  uint64_t usedBytes = 0;
};

// What a smart write did: erase units by command ("SER": 3) and the pages programmed.
struct SmartResult {
  explicit SmartResult(const SmartWritePlan& plan)
      : erasedUnits(plan.erasedUnits), programmedPages(plan.programmedPages) {
    for (const SmartWritePlan::Erase& erase : plan.erases) erases[EraseCommandName(erase.command)] += erase.ranges.size();
  }
  uint32_t erasedUnits = 0;
  uint32_t programmedPages = 0;
  std::map<std::string, std::size_t> erases;
};

struct Protection {
  uint8_t status1 = 0;
  bool Protected() const { return (status1 & kBlockProtectBits) != 0; }
};

struct Identity {
  uint8_t id[3] = {};
  std::vector<PartRecord> parts;                  // of the device database
  std::vector<std::pair<std::string, std::string>> known;  // (maker, part) of the tables
};

// ---- The chip ----

struct JobArguments {
  uint32_t offset = 0;
  uint32_t length = 0;
};

class Chip {
 public:
  Chip(const PartRecord& part, const AdapterOptions& options, bool simulate,
       const std::map<int, SimulatedSetup>* simulation, const std::string& settingsPath)
      : m_part(part), m_unit(options.unit) {
    m_state.m_deviceDatabase = Database();
    m_state.m_settingsPath = SettingsPath(settingsPath);
    platform::ProfileFile settings;
    int errorNumber = 0;
    if (!settings.Load(m_state.m_settingsPath, &errorNumber) && (!settingsPath.empty() || errorNumber != ENOENT)) {
      Fail("SettingsError", "cannot read the settings file '" + m_state.m_settingsPath + "': " +
                                std::strerror(errorNumber));
    }
    if (options.adapter != "tarvik2" && options.adapter != "tarvik")
      throw py::value_error("adapter must be 'tarvik2' or 'tarvik'");
    settings.SetInt("KOR_TARVIK", "Instrument", options.adapter == "tarvik2" ? kInstrumentTarvik2 : kInstrumentTarvik);
    // The settings as the programs read them, with the legacy limits of the chosen model;
    // what open() names replaces them.
    ApplySettings(settings, m_state, m_ui);
    SelectPart(part, m_state);
    ApplyAdapterOptions(options, m_state);
    if (simulate) {
      // Units whose setup names no image or timing keep the simulation they have, when it
      // carries the part's chip; the others get the part's chip.
      std::map<int, SimulatedSetup> setups = *simulation;
      const std::string chip = SimulatedChip(m_state);
      for (auto& [unit, setup] : setups) {
        if (setup.timing.empty()) {
          setup = Simulation::Instance().Current(unit, chip, m_state.m_instrument)
                      .value_or(SimulatedSetup{chip, "", "instant"});
        } else if (setup.chip.empty()) {
          setup.chip = chip;
        }
      }
      Simulation::Instance().Set(setups, m_state.m_instrument);
      Simulation::Instance().Opened();
      m_simulated = true;
    } else if (Simulation::Instance().Active(m_state.m_instrument)) {
      Fail("SimulationError", "this process simulates the adapters: open(simulate=True)");
    }
    if (m_state.m_instrument == kInstrumentTarvik2 && !CheckAdapterLibraryVersion(m_ui)) {
      const std::vector<std::string> why = m_ui.Warnings();
      Close();
      Fail("AdapterError", why.empty() ? std::string("the adapter library cannot be used") : why.front(),
           RC_LIBRARY_LOAD);
    }
    NewControl();
  }
  ~Chip() { Close(); }
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  const PartRecord& Part() const { return m_part; }
  int Unit() const { return m_unit; }
  bool Simulated() const { return m_simulated; }
  bool Closed() const { return m_closed; }
  ScriptInterface& Ui() { return m_ui; }

  void Close() {
    if (m_closed) return;
    m_closed = true;
    m_runner.reset();
    m_control.reset();
    if (m_simulated) {
      std::string error;
      SaveSimulatedImage(&error);
      Simulation::Instance().Closed();
    }
  }

  uint32_t SizeBytes() const { return m_part.SizeBytes(); }

  // Checks a range of the part; length 0 reaches to its end.
  JobArguments Range(int64_t offset, std::optional<int64_t> length) const {
    const int64_t size = SizeBytes();
    if (offset < 0 || offset >= size)
      throw py::value_error("offset " + std::to_string(offset) + " lies outside the part's " + std::to_string(size) + " bytes");
    const int64_t n = length ? *length : size - offset;
    if (n <= 0 || offset + n > size)
      throw py::value_error("offset " + std::to_string(offset) + " and length " + std::to_string(n) +
                            " do not fit the part's " + std::to_string(size) + " bytes");
    return {static_cast<uint32_t>(offset), static_cast<uint32_t>(n)};
  }

  // Before a job: no other job on the chip, and a fresh control after one that was stopped
  // (a stopped control fails every later operation at once).
  std::unique_lock<std::mutex> Prepare() {
    if (m_closed) throw py::value_error("the chip is closed");
    std::unique_lock<std::mutex> busy(m_busy, std::try_to_lock);
    if (!busy.owns_lock()) Fail("Error", "another job runs on this chip");
    if (m_ui.Stopped()) NewControl();
    return busy;
  }
  void StopControl() { m_control->Stop(); }

  // Runs body with the GIL released and the progress going to callback; then raises the
  // callback's exception, or the job's failure.
  template <typename Body>
  auto Run(const py::object& callback, Body body) -> decltype(body()) {
    std::unique_lock<std::mutex> busy = Prepare();
    m_ui.BeginJob(callback, m_unit, [this] { StopControl(); });
    std::optional<JobError> failure;
    std::exception_ptr other;  // bad arguments found on the way (ValueError)
    std::optional<decltype(body())> result;
    {
      py::gil_scoped_release unlocked;
      try {
        result = body();
      } catch (const JobError& error) {
        failure = error;
      } catch (...) {
        other = std::current_exception();
      }
    }
    // The callback's exception first: it is why the job ended.
    m_ui.EndJob();
    if (failure) RaiseJobError(*failure);
    if (other) std::rethrow_exception(other);
    return std::move(*result);
  }

  // ---- The jobs, without the GIL ----

  std::vector<uint8_t> Read(JobArguments range) {
    std::vector<uint8_t> image(range.length, 0xFF);
    Finish(RunJob(Request(JobKind::kRead, range), image), "the read failed");
    return image;
  }

  void Write(std::vector<uint8_t>& image, uint32_t offset, bool erase, bool verify, bool unprotect) {
    const JobArguments range{offset, static_cast<uint32_t>(image.size())};
    JobRequest request = Request(JobKind::kWrite, range);
    request.autoErase = m_part.Spi() && erase;
    if (request.autoErase) request.erase = ChooseErase(range, std::nullopt, "");
    request.verifyAfterWrite = verify;
    request.unprotect = unprotect;
    // The write flow reads the automatic erase from the state.
    m_state.m_autoErase = request.autoErase ? 1 : 0;
    const JobResult result = RunJob(request, image);
    if (result.outcome.mismatch) FailVerify(result.outcome, "the verify after the write");
    Finish(result, "the write failed");
  }

  // Writes only what differs on an SPI Flash: the image covers the whole part.
  SmartWritePlan SmartWrite(std::vector<uint8_t>& image, bool unprotect) {
    if (!m_part.Spi() || m_part.device.deviceType != kDeviceFlash)
      throw std::invalid_argument("smart=True writes SPI Flash");
    JobRequest request = Request(JobKind::kWrite, {0, SizeBytes()});
    request.smart = true;
    request.unprotect = unprotect;
    m_state.m_autoErase = 0;
    const JobResult result = RunJob(request, image);
    if (result.outcome.mismatch) FailVerify(result.outcome, "the verify of the smart write");
    Finish(result, "the smart write failed");
    return result.smartPlan;
  }

  Differences Verify(std::vector<uint8_t>& image, uint32_t offset) {
    const JobResult result = RunJob(Request(JobKind::kVerify, {offset, static_cast<uint32_t>(image.size())}), image);
    Differences d;
    if (!result.outcome.mismatch) {
      Finish(result, "the verify failed");
      return d;
    }
    const OperationOutcome& outcome = result.outcome;
    d.count = outcome.differences.count;
    d.rangeCount = outcome.differences.rangeCount;
    for (const AddressRange& r : outcome.differences.ranges) d.ranges.push_back({r.start, r.end});
    d.firstAddress = static_cast<uint32_t>(outcome.mismatchAddress);
    d.firstByte = outcome.mismatchData;
    // The control reports the first difference even where it does not count them.
    if (d.count == 0) d.count = 1;
    return d;
  }

  void Erase(const std::optional<std::vector<SectorRange>>& ranges, const std::string& unitType, bool unprotect) {
    const JobArguments whole{0, SizeBytes()};
    JobRequest request = Request(JobKind::kErase, whole);
    if (m_part.Spi()) request.erase = ChooseErase(whole, ranges, unitType);
    else if (ranges) throw std::invalid_argument("I2C parts are erased whole (by writing 0xFF); ranges do not apply");
    request.unprotect = unprotect;
    // An I2C erase writes 0xFF from the image.
    std::vector<uint8_t> image(SizeBytes(), 0xFF);
    Finish(RunJob(request, image), "the erase failed");
  }

  BlankResult BlankCheck(JobArguments range) {
    std::vector<uint8_t> image(range.length, 0xFF);
    const JobResult job = RunJob(Request(JobKind::kBlankCheck, range), image);
    Finish(job, "the blank check failed");
    BlankResult result;
    result.blank = job.blank.blank;
    if (!job.blank.blank) result.firstUsed = job.blank.firstUsed;
    result.usedBytes = job.blank.usedBytes;
    return result;
  }

  Identity Identify() {
    RequireSpi("the identification");
    // The part of the shape every SPI Flash takes lends the bus settings, as for the
    // command line's detect.
    ProgramState state = m_state;
    SelectIdentificationPart(state);
    m_ui.SetStepBytes("identify", 3);
    Identification found;
    Identity identity;
    switch (IdentifyChip(state, m_ui, &found)) {
      case IdentifyResult::kUnreadable: FailWarned("the identification could not be read", RC_UNDEFINED);
      case IdentifyResult::kNoChip:
        Fail("NoChipError", "no chip answers (the identification reads " + FormatJedecId(found.id) +
                                "): is a chip in the clip and supplied?", kNoChipAnswersCode);
      case IdentifyResult::kIdentified: break;
    }
    std::copy(found.id, found.id + 3, identity.id);
    for (const JedecPart& p : PartsWithJedecId(found.id)) identity.known.push_back({p.manufacturer, p.part});
    return identity;
  }

  Protection ReadProtection() {
    RequireSpi("block protection");
    uint8_t scratch = 0xFF;
    OperationFlows& flows = m_runner->Flows();
    flows.SetImage(&scratch, 1);
    m_ui.SetStepBytes("status", 1);
    const ChipAnswerCheck check = CheckChipAnswers(flows, false);
    if (check.answer == ChipAnswer::kUnreadable) FailWarned("the status register could not be read", check.result);
    // A floating data line reads all ones: no chip, not a chip protected everywhere.
    if (check.answer != ChipAnswer::kAnswers) {
      Fail("NoChipError", "no chip answers (status register 1 reads " + HexByte(check.status1) +
                              "): is a chip in the clip and supplied?", kNoChipAnswersCode);
    }
    return Protection{check.status1};
  }

  // Clears the protection bits and reads them back, as a job with unprotect=True does; the
  // status before.
  Protection Unprotect() {
    const Protection before = ReadProtection();
    if (!before.Protected()) return before;
    OperationFlows& flows = m_runner->Flows();
    uint8_t after = before.status1;
    if (!flows.WriteStatusRegister(static_cast<uint8_t>(before.status1 & ~kProtectionBits)).Succeeded() ||
        !flows.ReadStatusRegister(&after).Succeeded())
      FailWarned("the block protection bits could not be cleared", RC_UNDEFINED);
    if (after & kBlockProtectBits) FailStillProtected(after);
    return before;
  }

 private:
  // The job engine's events: the bytes of each step for the progress.
  class Events : public JobEvents {
   public:
    explicit Events(ScriptInterface& ui) : m_ui(ui) {}
    void StepBytes(uint64_t bytes) override { m_ui.SetTotalBytes(bytes); }

   private:
    ScriptInterface& m_ui;
  };

  static std::string HexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
  }

  JobRequest Request(JobKind kind, JobArguments range) const {
    JobRequest request;
    request.kind = kind;
    request.start = range.offset;
    request.length = range.length;
    return request;
  }

  JobResult RunJob(const JobRequest& request, std::vector<uint8_t>& image) {
    if ((request.kind != JobKind::kWrite && request.kind != JobKind::kErase) && !ReadVerifyAllowed(m_state))
      throw std::invalid_argument("I2C Ultra Fast-mode only writes; read and verify need standard or hs mode");
    m_ui.SetStepBytes(request.kind == JobKind::kErase ? "erase" : request.kind == JobKind::kWrite ? "write" : "read",
                      request.length);
    return m_runner->Run(request, image);
  }

  // A failed job as the exception of its kind.
  void Finish(const JobResult& result, const std::string& what) {
    switch (result.failure) {
      case JobFailure::kNone: return;
      case JobFailure::kNoChip:
        Fail("NoChipError", std::string("no chip answers (status register 1 reads ") + HexByte(result.answer.status1) +
                                (result.answer.answer == ChipAnswer::kStaysBusy ? ", busy" : "") +
                                "): is a chip in the clip and supplied?", kNoChipAnswersCode);
      case JobFailure::kProtected: {
        std::string bits = ProtectionBitNames(result.status1);
        throw JobError{"ProtectedError",
                       "the chip's block protection is on (status register 1 = " + HexByte(result.status1) + ": " +
                           bits + "): the chip ignores writes and erases of the blocks these bits protect. Nothing "
                           "was changed; unprotect=True clears the bits first",
                       RC_SUCCESS, result.status1};
      }
      case JobFailure::kStillProtected: FailStillProtected(result.statusAfter);
      case JobFailure::kSmartImpossible:
        Fail("Error", "the chip must be erased first and the part offers no sector or block erase");
      default: break;
    }
    if (m_ui.Stopped()) Fail("Error", what + ": stopped", RC_CANCELLED);
    FailWarned(what, result.Code());
  }

  [[noreturn]] void FailWarned(const std::string& what, ResultCode code) {
    std::string message = what + ": " + ResultCodeMessage(code);
    for (const std::string& warning : m_ui.Warnings()) {
      // The result-code box says what the message says already.
      if (warning != FormatResultCodeBox(code)) message += "\n" + warning;
    }
    const bool noChip = code == kNoChipAnswersCode || code == RC_I2C_NO_ACK;
    Fail(noChip ? "NoChipError" : "AdapterError", message, code);
  }

  [[noreturn]] static void FailStillProtected(uint8_t status1) {
    throw JobError{"ProtectedError",
                   "the block protection bits did not clear (status register 1 = " + HexByte(status1) + ": " +
                       ProtectionBitNames(status1) + "): the status register is protected (SRP0 set and the "
                       "WP# pin held low?). Nothing else was changed",
                   RC_SUCCESS, status1};
  }

  [[noreturn]] static void FailVerify(const OperationOutcome& outcome, const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "%s found %llu differing bytes, the first at 0x%X", what,
                  static_cast<unsigned long long>(std::max<uint64_t>(outcome.differences.count, 1)),
                  static_cast<uint32_t>(outcome.mismatchAddress));
    Fail("VerifyError", text);
  }

  void NewControl() {
    m_runner.reset();
    m_control = CreateControl(m_state);
    m_runner = std::make_unique<JobRunner>(m_state, *m_control, m_ui, m_events);
    // Nobody watches a script's window settle: a write starts at once.
    m_runner->Flows().SetWriteStartDelay(std::chrono::milliseconds(0));
    m_runner->Flows().SetImageDroppedOnFailedRead(true);
  }

  void RequireSpi(const char* what) {
    if (!m_part.Spi()) throw std::invalid_argument(std::string(what) + " is read from SPI chips only");
  }

  // How an SPI erase runs. Without ranges: the whole part (CER where it has it, else its
  // largest unit); with ranges, or for a write of part of the chip: the units of unitType
  // (the smallest the part offers when empty), each range on unit boundaries.
  EraseChoice ChooseErase(JobArguments job, const std::optional<std::vector<SectorRange>>& ranges,
                          const std::string& unitType) {
    const MemoryDevice& part = m_state.m_currentSpiDevice;
    const SpiEraseSet& set = m_state.m_currentEraseSet;
    const int mask = EraseCommandMask(part, m_state.m_currentSpiInstructions, set);
    const bool partial = job.offset != 0 || job.length != SizeBytes();
    EraseChoice choice;
    if (ErasesByFill(part, mask)) {
      if (ranges || !unitType.empty())
        throw std::invalid_argument("the part '" + part.name + "' is erased by writing 0xFF over the whole chip");
      return choice;
    }
    if (!ranges && !partial && unitType.empty()) {
      choice.command = WholeChipEraseCommand(set, mask);
      if (choice.command == kEraseCer) return choice;
    } else if (!unitType.empty()) {
      choice.command = EraseCommandFromName(unitType);
      if (choice.command == 0 || choice.command == kEraseCer)
        throw std::invalid_argument("unit must be 'SER', 'BER1' or 'BER2', not '" + unitType + "'");
      if (!(mask & choice.command))
        throw std::invalid_argument("the part '" + part.name + "' has no " + EraseCommandName(choice.command));
    } else {
      choice.command = SmallestEraseUnitCommand(set, mask);
      if (choice.command == 0)
        throw std::invalid_argument("the part '" + part.name + "' offers no sector or block erase, only the chip erase");
    }
    choice.sectors = true;
    const uint32_t unit = EraseUnitBytes(set, choice.command);
    std::vector<SectorRange> wanted =
        ranges ? *ranges : std::vector<SectorRange>{{job.offset, job.offset + job.length - 1}};
    for (const SectorRange& r : wanted) {
      if (r.end < r.start) throw std::invalid_argument("a range ends before it starts");
      if (r.start % unit != 0 || (uint64_t{r.end} + 1) % unit != 0) {
        char text[200];
        std::snprintf(text, sizeof text, "the range 0x%X-0x%X does not lie on %s boundaries of %u KB", r.start,
                      r.end, EraseCommandName(choice.command), unit / 1024);
        throw std::invalid_argument(text);
      }
      if (r.end >= SizeBytes()) throw std::invalid_argument("a range reaches beyond the end of the part");
    }
    choice.ranges = wanted;
    return choice;
  }

  PartRecord m_part;
  int m_unit = 0;
  ProgramState m_state;
  ScriptInterface m_ui;
  Events m_events{m_ui};
  std::unique_ptr<CTarvikControl> m_control;
  std::unique_ptr<JobRunner> m_runner;
  std::mutex m_busy;
  bool m_simulated = false;
  bool m_closed = false;
};

// ---- Arguments from Python ----

// The bytes of any buffer (bytes, bytearray, memoryview, array), copied: the job runs
// without the GIL, while other threads could change the buffer.
std::vector<uint8_t> BufferBytes(const py::buffer& data) {
  const py::buffer_info info = data.request();
  const auto* bytes = static_cast<const uint8_t*>(info.ptr);
  const std::size_t size = static_cast<std::size_t>(info.size * info.itemsize);
  return std::vector<uint8_t>(bytes, bytes + size);
}

PartRecord PartOf(const py::object& part, const std::string& manufacturer) {
  if (py::isinstance<PartRecord>(part)) return part.cast<PartRecord>();
  if (py::isinstance<py::str>(part)) return FindPart(part.cast<std::string>(), manufacturer);
  throw py::type_error("part must be a part name or a chipwright.Part");
}

std::vector<SectorRange> RangesOf(const py::iterable& ranges) {
  std::vector<SectorRange> list;
  for (const py::handle item : ranges) {
    if (py::isinstance(item, py::module_::import("builtins").attr("range"))) {
      const int64_t start = item.attr("start").cast<int64_t>(), stop = item.attr("stop").cast<int64_t>();
      if (item.attr("step").cast<int64_t>() != 1 || stop <= start)
        throw py::value_error("a range() of addresses runs upwards by 1");
      list.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(stop - 1)});
    } else {
      const auto pair = item.cast<std::pair<int64_t, int64_t>>();
      if (pair.first < 0 || pair.second < pair.first || pair.second > 0xFFFFFFFFll)
        throw py::value_error("a range (start, end) has 0 <= start <= end, both inclusive");
      list.push_back({static_cast<uint32_t>(pair.first), static_cast<uint32_t>(pair.second)});
    }
  }
  return list;
}

std::map<int, SimulatedSetup> SimulationOf(const std::vector<int>& units, const py::object& image,
                                           const std::optional<std::string>& timing) {
  std::map<int, SimulatedSetup> setups;
  for (int unit : units) {
    SimulatedSetup setup;
    // No image and no timing: the unit keeps what it simulates (see Chip).
    if (timing || !image.is_none()) setup.timing = timing.value_or("instant");
    if (py::isinstance<py::dict>(image)) {
      py::dict images = image.cast<py::dict>();
      if (images.contains(py::int_(unit))) setup.image = py::str(images[py::int_(unit)]).cast<std::string>();
    } else if (!image.is_none()) {
      // Each unit of several keeps its chip in a file of its own, named as the command
      // line's gang names them: "chip.bin" gives "chip-u2.bin" for unit 2.
      const std::string path = py::str(image).cast<std::string>();
      setup.image = units.size() > 1 ? PerUnitFileName(path, unit) : path;
    }
    setups[unit] = setup;
  }
  return setups;
}

std::string HexText(const char* format, uint32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// ---- Gang jobs ----

// How one unit's part of a gang job ended.
struct UnitResult {
  int unit = 0;
  py::object error = py::none();  // the chipwright exception, None when the job succeeded
  py::object data = py::none();   // a read: the bytes
  std::optional<Differences> differences;
  std::optional<BlankResult> blank;
  double seconds = 0;
  bool Ok() const {
    return error.is_none() && !(differences && differences->count > 0) && !(blank && !blank->blank);
  }
};

struct GangJob {
  std::string kind;
  std::vector<uint8_t> data;
  JobArguments range;
  bool erase = true, verify = true, smart = false, unprotect = false;
  std::optional<std::vector<SectorRange>> ranges;
  std::string unitType;
};

// What one unit's worker leaves behind.
struct UnitRun {
  std::optional<JobError> failure;
  std::exception_ptr other;
  std::vector<uint8_t> read;
  std::optional<Differences> differences;
  std::optional<BlankResult> blank;
  double seconds = 0;
};

void RunUnitJob(Chip& chip, const GangJob& job, UnitRun& run) {
  const auto started = Clock::now();
  try {
    if (job.kind == "read") {
      run.read = chip.Read(job.range);
    } else if (job.kind == "write") {
      // Each unit works on a copy of its own: a smart or verifying write keeps its buffer.
      std::vector<uint8_t> image = job.data;
      if (job.smart) {
        image.resize(chip.SizeBytes(), 0xFF);
        chip.SmartWrite(image, job.unprotect);
      } else {
        chip.Write(image, job.range.offset, job.erase, job.verify, job.unprotect);
      }
    } else if (job.kind == "verify") {
      std::vector<uint8_t> image = job.data;
      run.differences = chip.Verify(image, job.range.offset);
    } else if (job.kind == "erase") {
      chip.Erase(job.ranges, job.unitType, job.unprotect);
    } else {
      run.blank = chip.BlankCheck(job.range);
    }
  } catch (const JobError& error) {
    run.failure = error;
  } catch (...) {
    run.other = std::current_exception();
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
}

// The job on every chip at once, one thread each, without the GIL. A callback that raises
// stops every unit; its exception is raised once all have ended. A unit that fails does
// not stop the others: its result carries its exception.
std::vector<UnitResult> RunGang(std::vector<std::unique_ptr<Chip>>& chips, const GangJob& job,
                                const py::object& progress) {
  std::vector<std::unique_lock<std::mutex>> busy;
  for (auto& chip : chips) busy.push_back(chip->Prepare());
  auto stopAll = [&chips] {
    for (auto& chip : chips) chip->Ui().StopFromOutside();
  };
  for (auto& chip : chips) {
    Chip* c = chip.get();
    c->Ui().BeginJob(progress, c->Unit(), [c] { c->StopControl(); });
    c->Ui().m_onStop = stopAll;
  }
  std::vector<UnitRun> runs(chips.size());
  {
    py::gil_scoped_release unlocked;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < chips.size(); ++i)
      workers.emplace_back([&, i] { RunUnitJob(*chips[i], job, runs[i]); });
    for (std::thread& worker : workers) worker.join();
  }
  for (auto& chip : chips) chip->Ui().m_onStop = nullptr;
  // The first callback exception ends the call; the chips' own frames are closed then too.
  std::exception_ptr raised;
  for (auto& chip : chips) {
    try {
      chip->Ui().EndJob();
    } catch (...) {
      if (!raised) raised = std::current_exception();
    }
  }
  if (raised) std::rethrow_exception(raised);
  std::vector<UnitResult> results;
  for (std::size_t i = 0; i < chips.size(); ++i) {
    if (runs[i].other) std::rethrow_exception(runs[i].other);
    UnitResult result;
    result.unit = chips[i]->Unit();
    result.seconds = runs[i].seconds;
    if (runs[i].failure) result.error = MakeException(*runs[i].failure);
    if (job.kind == "read" && !runs[i].failure)
      result.data = py::bytes(reinterpret_cast<const char*>(runs[i].read.data()), runs[i].read.size());
    result.differences = runs[i].differences;
    result.blank = runs[i].blank;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace

void DefineChip(py::module_& m) {
  py::class_<ProgressEvent>(m, "Progress", "How far a job's step has come.")
      .def_readonly("step", &ProgressEvent::step)
      .def_readonly("done", &ProgressEvent::done)
      .def_readonly("total", &ProgressEvent::total)
      .def_readonly("unit", &ProgressEvent::unit)
      .def("__repr__", [](const ProgressEvent& e) {
        return "<chipwright.Progress unit " + std::to_string(e.unit) + " " + e.step + " " + std::to_string(e.done) +
               "/" + std::to_string(e.total) + ">";
      });

  py::class_<Differences>(m, "Differences", "Where the chip differs from the data; false when it does not.")
      .def_readonly("count", &Differences::count)
      .def_readonly("ranges", &Differences::ranges)
      .def_readonly("range_count", &Differences::rangeCount)
      .def_readonly("first_address", &Differences::firstAddress)
      .def_readonly("first_byte", &Differences::firstByte)
      .def("__bool__", [](const Differences& d) { return d.count > 0; })
      .def("__len__", [](const Differences& d) { return d.count; })
      .def("__repr__", [](const Differences& d) {
        if (d.count == 0) return std::string("<chipwright.Differences none>");
        return "<chipwright.Differences " + std::to_string(d.count) + " bytes, first at " +
               HexText("0x%X", *d.firstAddress) + ">";
      });

  py::class_<SmartResult>(m, "SmartWrite", "What a smart write erased and programmed.")
      .def_readonly("erased_units", &SmartResult::erasedUnits)
      .def_readonly("programmed_pages", &SmartResult::programmedPages)
      .def_readonly("erases", &SmartResult::erases)
      .def("__repr__", [](const SmartResult& r) {
        return "<chipwright.SmartWrite " + std::to_string(r.erasedUnits) + " erase units, " +
               std::to_string(r.programmedPages) + " pages>";
      });

  py::class_<BlankResult>(m, "BlankCheck", "Whether the range is blank (all 0xFF); true when it is.")
      .def_readonly("blank", &BlankResult::blank)
      .def_readonly("first_used", &BlankResult::firstUsed)
      .def_readonly("used_bytes", &BlankResult::usedBytes)
      .def("__bool__", [](const BlankResult& b) { return b.blank; })
      .def("__repr__", [](const BlankResult& b) {
        return b.blank ? std::string("<chipwright.BlankCheck blank>")
                       : "<chipwright.BlankCheck not blank, first at " + HexText("0x%X", *b.firstUsed) + ">";
      });

  py::class_<Protection>(m, "Protection", "Status register 1 and the block protection bits set in it.")
      .def_readonly("status1", &Protection::status1)
      .def_property_readonly("bits", [](const Protection& p) { return ProtectionBits(p.status1); })
      .def_property_readonly("protected", &Protection::Protected)
      .def("__bool__", &Protection::Protected)
      .def("__repr__", [](const Protection& p) {
        const std::string bits = ProtectionBitNames(p.status1);
        return "<chipwright.Protection status1 " + HexText("0x%02X", p.status1) + (bits.empty() ? "" : " ") + bits + ">";
      });

  py::class_<Identity>(m, "Identity", "The JEDEC identification of an SPI chip and the parts that have it.")
      .def_property_readonly("jedec_id", [](const Identity& i) { return py::bytes(reinterpret_cast<const char*>(i.id), 3); })
      .def_property_readonly("manufacturer_id", [](const Identity& i) { return i.id[0]; })
      .def_property_readonly("device_id", [](const Identity& i) { return (i.id[1] << 8) | i.id[2]; })
      .def_property_readonly("parts", [](const Identity& i) {
        // The parts of the device database with the identification, where the database has them.
        std::vector<PartRecord> parts;
        for (const auto& [maker, name] : i.known) {
          try {
            parts.push_back(FindPart(name, maker));
          } catch (py::error_already_set& error) {
            if (!error.matches(py::module_::import("chipwright").attr("PartError"))) throw;
          }
        }
        return parts;
      })
      .def_readonly("known", &Identity::known)
      .def("__repr__", [](const Identity& i) { return "<chipwright.Identity " + FormatJedecId(i.id) + ">"; });

  py::class_<Chip>(m, "Chip", "A part on an adapter unit, opened by chipwright.open().")
      .def_property_readonly("part", &Chip::Part)
      .def_property_readonly("unit", &Chip::Unit)
      .def_property_readonly("simulated", &Chip::Simulated)
      .def_property_readonly("closed", &Chip::Closed)
      .def_property_readonly("size", &Chip::SizeBytes)
      .def("__enter__", [](Chip& chip) -> Chip& { return chip; }, py::return_value_policy::reference)
      .def("__exit__", [](Chip& chip, py::args) { chip.Close(); })
      .def("close", &Chip::Close, "Ends the use of the adapter; a simulated chip's image is saved.")
      .def("read", [](Chip& chip, int64_t offset, std::optional<int64_t> length, py::object progress) {
             const JobArguments range = chip.Range(offset, length);
             const std::vector<uint8_t> bytes = chip.Run(progress, [&] { return chip.Read(range); });
             return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
           },
           py::arg("offset") = 0, py::arg("length") = py::none(), py::arg("progress") = py::none(),
           "Reads length bytes (default: to the end of the part) from offset.")
      .def("write", [](Chip& chip, const py::buffer& data, int64_t offset, bool erase, bool verify, bool smart,
                       bool unprotect, py::object progress) -> py::object {
             std::vector<uint8_t> image = BufferBytes(data);
             chip.Range(offset, static_cast<int64_t>(image.size()));
             if (!smart) {
               chip.Run(progress, [&] {
                 chip.Write(image, static_cast<uint32_t>(offset), erase, verify, unprotect);
                 return true;
               });
               return py::none();
             }
             if (offset != 0) throw py::value_error("smart=True writes the whole part: the data start at offset 0");
             // The rest of the part is to hold 0xFF, as a write of a shorter file does.
             image.resize(chip.SizeBytes(), 0xFF);
             return py::cast(chip.Run(progress, [&] { return SmartResult(chip.SmartWrite(image, unprotect)); }));
           },
           py::arg("data"), py::arg("offset") = 0, py::arg("erase") = true, py::arg("verify") = true,
           py::arg("smart") = false, py::arg("unprotect") = false, py::arg("progress") = py::none(),
           "Writes data from offset: an SPI part erased first (erase=True), then verified (verify=True). "
           "smart=True (SPI Flash, the whole part) erases and programs only what differs, then verifies "
           "it, and says what it did.")
      .def("verify", [](Chip& chip, const py::buffer& data, int64_t offset, py::object progress) {
             std::vector<uint8_t> image = BufferBytes(data);
             chip.Range(offset, static_cast<int64_t>(image.size()));
             return chip.Run(progress, [&] { return chip.Verify(image, static_cast<uint32_t>(offset)); });
           },
           py::arg("data"), py::arg("offset") = 0, py::arg("progress") = py::none(),
           "Compares the chip from offset with data; the Differences are false when there are none.")
      .def("erase", [](Chip& chip, std::optional<py::iterable> ranges, std::optional<std::string> unit, bool unprotect,
                       py::object progress) {
             std::optional<std::vector<SectorRange>> list;
             if (ranges) list = RangesOf(*ranges);
             std::string unitType = unit.value_or("");
             for (char& c : unitType) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             chip.Run(progress, [&] {
               chip.Erase(list, unitType, unprotect);
               return true;
             });
           },
           py::arg("ranges") = py::none(), py::arg("unit") = py::none(), py::arg("unprotect") = false,
           py::arg("progress") = py::none(),
           "Erases the whole chip, or the (start, end) ranges (ends inclusive) in units of unit.")
      .def("blank_check", [](Chip& chip, int64_t offset, std::optional<int64_t> length, py::object progress) {
             const JobArguments range = chip.Range(offset, length);
             return chip.Run(progress, [&] { return chip.BlankCheck(range); });
           },
           py::arg("offset") = 0, py::arg("length") = py::none(), py::arg("progress") = py::none())
      .def("identify", [](Chip& chip) { return chip.Run(py::none(), [&] { return chip.Identify(); }); },
           "Reads the JEDEC identification (9Fh) of the SPI chip in the clip.")
      .def("protection", [](Chip& chip) { return chip.Run(py::none(), [&] { return chip.ReadProtection(); }); },
           "Reads status register 1 with its block protection bits.")
      .def("unprotect", [](Chip& chip) { return chip.Run(py::none(), [&] { return chip.Unprotect(); }); },
           "Clears the block protection bits and reads them back; the protection as it was.")
      .def("__repr__", [](const Chip& chip) {
        return "<chipwright.Chip " + chip.Part().device.name + " unit " + std::to_string(chip.Unit()) +
               (chip.Simulated() ? " simulated" : "") + (chip.Closed() ? " closed" : "") + ">";
      });

  m.def("open", [](py::object part, std::string adapter, int unit, std::optional<int> clockKhz,
                   std::optional<std::string> mode, std::optional<double> voltage, std::optional<bool> supply,
                   std::optional<int> intervalUs, bool simulate, py::object image, std::optional<std::string> timing,
                   std::optional<std::string> settings, std::string manufacturer) {
          AdapterOptions options{adapter, unit, clockKhz, intervalUs, mode, voltage, supply};
          const PartRecord record = PartOf(part, manufacturer);
          if (!simulate && (!image.is_none() || timing))
            throw py::value_error("image= and timing= belong to simulate=True");
          std::optional<std::map<int, SimulatedSetup>> simulation;
          if (simulate) simulation = SimulationOf({unit}, image, timing);
          try {
            return std::make_unique<Chip>(record, options, simulate, simulation ? &*simulation : nullptr,
                                          settings.value_or(""));
          } catch (const JobError& error) {
            RaiseJobError(error);
          }
        },
        py::arg("part"), py::arg("adapter") = "tarvik2", py::arg("unit") = 0, py::arg("clock_khz") = py::none(),
        py::arg("mode") = py::none(), py::arg("voltage") = py::none(), py::arg("supply") = py::none(),
        py::arg("interval_us") = py::none(), py::arg("simulate") = false, py::arg("image") = py::none(),
        py::arg("timing") = py::none(), py::arg("settings") = py::none(), py::arg("manufacturer") = "",
        "Opens the part on an adapter unit (or its simulation) for the jobs of the Chip.");

  py::class_<UnitResult>(m, "UnitResult", "How one unit's part of a gang job ended; true when it succeeded.")
      .def_readonly("unit", &UnitResult::unit)
      .def_readonly("error", &UnitResult::error)
      .def_readonly("data", &UnitResult::data)
      .def_readonly("differences", &UnitResult::differences)
      .def_readonly("blank", &UnitResult::blank)
      .def_readonly("seconds", &UnitResult::seconds)
      .def_property_readonly("ok", &UnitResult::Ok)
      .def("__bool__", &UnitResult::Ok)
      .def("__repr__", [](const UnitResult& r) {
        std::string what = r.Ok() ? "ok" : !r.error.is_none() ? py::str(r.error).cast<std::string>()
                                         : r.differences ? "differs" : "not blank";
        return "<chipwright.UnitResult unit " + std::to_string(r.unit) + " " + what + ">";
      });

  m.def("gang", [](py::object part, std::vector<int> units, std::string job, std::optional<py::buffer> data,
                   int64_t offset, std::optional<int64_t> length, bool erase, bool verify, bool smart, bool unprotect,
                   std::optional<py::iterable> ranges, std::optional<std::string> unit, std::string adapter,
                   std::optional<int> clockKhz, std::optional<std::string> mode, std::optional<double> voltage,
                   std::optional<bool> supply, std::optional<int> intervalUs, bool simulate, py::object image,
                   std::optional<std::string> timing, std::optional<std::string> settings, std::string manufacturer,
                   py::object progress) {
          if (units.empty()) throw py::value_error("units names no unit");
          if (std::set<int>(units.begin(), units.end()).size() != units.size())
            throw py::value_error("a unit is named twice");
          if (job != "read" && job != "write" && job != "verify" && job != "erase" && job != "blank_check")
            throw py::value_error("job must be 'read', 'write', 'verify', 'erase' or 'blank_check'");
          const bool needsData = job == "write" || job == "verify";
          if (needsData != data.has_value())
            throw py::value_error(needsData ? "a " + job + " needs data" : "a " + job + " takes no data");
          if (!simulate && (!image.is_none() || timing))
            throw py::value_error("image= and timing= belong to simulate=True");
          const PartRecord record = PartOf(part, manufacturer);
          GangJob gangJob;
          gangJob.kind = job;
          gangJob.erase = erase;
          gangJob.verify = verify;
          gangJob.smart = smart;
          if (smart && (job != "write" || offset != 0))
            throw py::value_error("smart=True writes the whole part: job='write' from offset 0");
          gangJob.unprotect = unprotect;
          if (ranges) gangJob.ranges = RangesOf(*ranges);
          gangJob.unitType = unit.value_or("");
          for (char& c : gangJob.unitType) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          std::optional<std::map<int, SimulatedSetup>> simulation;
          if (simulate) simulation = SimulationOf(units, image, timing);
          std::vector<std::unique_ptr<Chip>> chips;
          try {
            for (int u : units) {
              AdapterOptions options{adapter, u, clockKhz, intervalUs, mode, voltage, supply};
              chips.push_back(std::make_unique<Chip>(record, options, simulate, simulation ? &*simulation : nullptr,
                                                     settings.value_or("")));
            }
          } catch (const JobError& error) {
            RaiseJobError(error);
          }
          if (needsData) {
            gangJob.data = BufferBytes(*data);
            gangJob.range = chips.front()->Range(offset, static_cast<int64_t>(gangJob.data.size()));
          } else if (job == "read" || job == "blank_check") {
            gangJob.range = chips.front()->Range(offset, length);
          }
          return RunGang(chips, gangJob, progress);
        },
        py::arg("part"), py::arg("units"), py::arg("job"), py::arg("data") = py::none(), py::arg("offset") = 0,
        py::arg("length") = py::none(), py::arg("erase") = true, py::arg("verify") = true,
        py::arg("smart") = false, py::arg("unprotect") = false, py::arg("ranges") = py::none(), py::arg("unit") = py::none(),
        py::arg("adapter") = "tarvik2", py::arg("clock_khz") = py::none(), py::arg("mode") = py::none(),
        py::arg("voltage") = py::none(), py::arg("supply") = py::none(), py::arg("interval_us") = py::none(),
        py::arg("simulate") = false, py::arg("image") = py::none(), py::arg("timing") = py::none(),
        py::arg("settings") = py::none(), py::arg("manufacturer") = "", py::arg("progress") = py::none(),
        "Runs one job on several KOR-TARVIK2 units at once; a UnitResult per unit, in their order.");

  m.def("simulate", [](py::object part, std::vector<int> units, py::object image, std::optional<std::string> timing,
                       std::optional<std::string> chip, std::string adapter, std::string manufacturer) {
          if (units.empty()) throw py::value_error("units names no unit");
          const PartRecord record = PartOf(part, manufacturer);
          ProgramState state;
          state.m_deviceDatabase = Database();
          SelectPart(record, state);
          try {
            std::map<int, SimulatedSetup> setups = SimulationOf(units, image, timing);
            const std::string simulated = chip ? *chip : SimulatedChip(state);
            for (auto& [unit, setup] : setups) {
              setup.chip = simulated;
              if (setup.timing.empty()) setup.timing = "instant";
            }
            Simulation::Instance().Set(setups, adapter == "tarvik" ? kInstrumentTarvik : kInstrumentTarvik2, true);
          } catch (const JobError& error) {
            RaiseJobError(error);
          }
        },
        py::arg("part"), py::arg("units") = std::vector<int>{0}, py::arg("image") = py::none(),
        py::arg("timing") = py::none(), py::arg("chip") = py::none(), py::arg("adapter") = "tarvik2",
        py::arg("manufacturer") = "",
        "Puts simulated adapters with the part's chip on the units, the same as --simulate; chip= names "
        "another chip of the simulator (as --sim-chip), \"none\" for an empty clip.");
}

}  // namespace chipwright::python
