// SPDX-License-Identifier: MIT
#include "python/Chip.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "control/TarvikControl.h"
#include "flows/Jobs.h"
#include "flows/Operations.h"
#include "flows/Simulation.h"
#include "flows/SmartWrite.h"
#include "model/ImageChecks.h"
#include "model/JedecIds.h"
#include "model/LanguageChoice.h"
#include "model/Settings.h"
#include "model/Sfdp.h"
#include "platform/Language.h"
#include "platform/ProfileFile.h"
#include "python/Errors.h"
#include "python/JobError.h"
#include "python/Messages.h"
#include "python/Parts.h"
#include "python/Places.h"
#include "python/ScriptInterface.h"
#include "python/Simulation.h"

namespace chipwright::python {

namespace {

using Clock = std::chrono::steady_clock;

std::string HexText(const char* format, uint32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}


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
    const ClockRangeKhz range = AdapterClockRange(state.m_instrument, state.m_interface);
    const int low = range.low, high = range.high;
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
    const std::optional<SpiMode> spiMode = SpiModeOfName(m);
    const std::optional<I2cMode> i2cMode = I2cModeOfName(m);
    if (spi ? !spiMode : !i2cMode) {
      throw py::value_error(std::string("mode for ") + InterfaceName(state.m_interface) + " must be " +
                            (spi ? "'single', 'dual' or 'quad'" : "'standard', 'hs' or 'ultra'"));
    }
    if (!tarvik2 && (spi ? *spiMode != kSpiSingle : *i2cMode != kI2cStandardFast))
      throw py::value_error("the KOR-TARVIK works in single (SPI) or standard (I2C) mode only");
    if (spi) s.SPI_Mode = *spiMode;
    else s.I2C_Mode = *i2cMode;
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

// A job's results beyond success: an SFDP read.
struct SfdpResult {
  std::vector<uint8_t> raw;
  SfdpInfo info;
  std::vector<std::string> disagreements;  // with the chip's part
};

// ---- The chip ----

// One job at a time on a chip; a job that runs on a worker gives the mark back there.
class BusyMark {
 public:
  explicit BusyMark(std::atomic<bool>* busy) : m_busy(busy) {}
  BusyMark(BusyMark&& other) noexcept : m_busy(std::exchange(other.m_busy, nullptr)) {}
  BusyMark& operator=(BusyMark&&) = delete;
  ~BusyMark() { Release(); }
  void Release() {
    if (m_busy) std::exchange(m_busy, nullptr)->store(false);
  }

 private:
  std::atomic<bool>* m_busy;
};

// A job of a chip: the work, run without the GIL (it throws JobError for a failure of the
// job), and its result as Python sees it, made with the GIL once the work has ended.
struct PreparedJob {
  std::function<void()> work;
  std::function<py::object()> result;
};

template <typename Work, typename Convert>
PreparedJob Prepare(Work work, Convert convert) {
  using Value = decltype(work());
  auto value = std::make_shared<std::optional<Value>>();
  return {[value, work]() mutable { value->emplace(work()); },
          [value, convert] { return py::object(convert(std::move(**value))); }};
}
template <typename Work>
PreparedJob Prepare(Work work) {
  return Prepare(work, [](auto&& value) { return py::cast(std::move(value)); });
}

// The work of a job on this thread, in its language; what it threw kept for the caller.
struct WorkOutcome {
  std::optional<JobError> failure;
  std::exception_ptr other;  // bad arguments found on the way (ValueError)
};
WorkOutcome RunWork(const PreparedJob& job, platform::Language language) {
  JobLanguage scoped(language);
  WorkOutcome outcome;
  try {
    job.work();
  } catch (const JobError& error) {
    outcome.failure = error;
  } catch (...) {
    outcome.other = std::current_exception();
  }
  return outcome;
}

struct JobArguments {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// A job as a script asks for it.
struct JobOrder {
  JobOrder() = default;
  JobOrder(JobKind what, JobArguments where) : kind(what), range(where) {}
  JobKind kind = JobKind::kRead;
  JobArguments range;
  bool erase = true, verify = true, smart = false, unprotect = false;
  std::vector<SectorRange> ranges;
  std::string unitType;
};

class Chip {
 public:
  Chip(const PartRecord& part, const AdapterOptions& options, bool simulate,
       const std::map<int, SimulatedSetup>* simulation, const std::string& settingsPath,
       std::optional<platform::Language> language)
      : m_part(part), m_unit(options.unit), m_language(language) {
    m_state.m_deviceDatabase = Database();
    m_state.m_settingsPath = SettingsPath(settingsPath);
    JobLanguage scoped(Language());
    platform::ProfileFile settings;
    int errorNumber = 0;
    if (!settings.Load(m_state.m_settingsPath, &errorNumber) && (!settingsPath.empty() || errorNumber != ENOENT)) {
      Fail("SettingsError", platform::Tr("cannot read the settings file '%1': %2",
                                         {m_state.m_settingsPath, std::strerror(errorNumber)}));
    }
    if (options.adapter != "tarvik2" && options.adapter != "tarvik")
      throw py::value_error("adapter must be 'tarvik2' or 'tarvik'");
    settings.SetInt("KOR_TARVIK", "Instrument",
                    SettingOfInstrument(options.adapter == "tarvik2" ? kInstrumentTarvik2 : kInstrumentTarvik));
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
      Fail("SimulationError", platform::Tr("this process simulates the adapters: open(simulate=True)"));
    }
    if (m_state.m_instrument == kInstrumentTarvik2 && !CheckAdapterLibraryVersion(m_ui)) {
      const std::vector<std::string> why = m_ui.Warnings();
      Close();
      Fail("AdapterError", why.empty() ? ResultCodeMessage(RC_LIBRARY_LOAD) : why.front(), RC_LIBRARY_LOAD);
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

  // The language of the chip's messages: open(lang=), else set_language(), else the
  // settings file's, else the environment's (read, never changed).
  platform::Language Language() const { return MessageLanguage(m_language, m_state.m_settingsPath); }

  void Close() {
    if (m_closed) return;
    // A job on a worker (an iterator of its events) is stopped and waited for first.
    if (std::function<void()> end = std::exchange(m_endWorker, nullptr)) end();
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
  BusyMark Reserve() {
    if (m_closed) throw py::value_error("the chip is closed");
    if (m_busy.exchange(true)) {
      JobLanguage scoped(Language());
      RaiseJobError(JobError{"Error", platform::Tr("another job runs on this chip")});
    }
    BusyMark mark(&m_busy);
    if (m_ui.Stopped()) NewControl();
    m_events.NewJob();
    return mark;
  }
  void StopControl() { m_control->Stop(); }
  // Told how to stop and wait for a job that runs on a worker; null once it has ended.
  void SetWorkerEnd(std::function<void()> end) { m_endWorker = std::move(end); }

  // Runs the job with the GIL released and the progress going to callback; then raises the
  // callback's exception, or the job's failure.
  py::object Run(const py::object& callback, const PreparedJob& job) {
    BusyMark busy = Reserve();
    const platform::Language language = Language();
    m_ui.BeginJob(callback, m_unit, [this] { StopControl(); });
    WorkOutcome outcome;
    {
      py::gil_scoped_release unlocked;
      outcome = RunWork(job, language);
    }
    // The callback's exception first: it is why the job ended.
    m_ui.EndJob();
    if (outcome.failure) RaiseJobError(*outcome.failure);
    if (outcome.other) std::rethrow_exception(outcome.other);
    return job.result();
  }

  // ---- The jobs, without the GIL ----

  // The request of a job as the script asked for it, checked, with its erase chosen.
  JobRequest RequestOf(const JobOrder& order) {
    if ((order.kind != JobKind::kWrite && order.kind != JobKind::kErase) && !ReadVerifyAllowed(m_state))
      throw std::invalid_argument("I2C Ultra Fast-mode only writes; read and verify need standard or hs mode");
    const JobArguments whole{0, SizeBytes()};
    JobRequest request = Request(order.kind, order.kind == JobKind::kErase || order.smart ? whole : order.range);
    request.unprotect = order.unprotect;
    if (order.kind == JobKind::kErase) {
      request.erase = ChooseErase(whole, order.ranges, order.unitType);
    } else if (order.kind == JobKind::kWrite && order.smart) {
      if (!m_part.Spi() || m_part.device.deviceType != kDeviceFlash)
        throw std::invalid_argument("smart=True writes SPI Flash");
      request.smart = true;
    } else if (order.kind == JobKind::kWrite) {
      request.autoErase = m_part.Spi() && order.erase;
      if (request.autoErase) request.erase = ChooseErase(order.range, {}, "");
      request.verifyAfterWrite = order.verify;
    }
    // The write flow reads the automatic erase from the state.
    if (order.kind == JobKind::kWrite) m_state.m_autoErase = request.autoErase ? 1 : 0;
    return request;
  }

  // The step the progress of a job starts with, and its bytes.
  void BeginSteps(const JobRequest& request) {
    m_ui.SetStepBytes(request.kind == JobKind::kErase ? "erase" : request.kind == JobKind::kWrite ? "write" : "read",
                      request.length);
  }

  // The job's failure as the exception of its kind; a verify's differences are its result.
  void Check(const JobOrder& order, const JobResult& result) {
    if (order.kind == JobKind::kWrite && result.outcome.mismatch) FailVerify(result.outcome, order.smart);
    if (order.kind == JobKind::kVerify && result.outcome.mismatch) return;
    static const char* const kFailed[] = {N_("the read failed"), N_("the write failed"), N_("the verify failed"),
                                          N_("the erase failed"), N_("the blank check failed")};
    Finish(result, order.smart ? N_("the smart write failed") : kFailed[static_cast<int>(order.kind)]);
  }

  // The order on the chip's own control, over image.
  JobResult RunOrder(const JobOrder& order, std::vector<uint8_t>& image) {
    const JobRequest request = RequestOf(order);
    BeginSteps(request);
    const JobResult result = m_runner->Run(request, image);
    Check(order, result);
    return result;
  }

  std::vector<uint8_t> Read(JobArguments range) {
    std::vector<uint8_t> image = ImageOf(JobOrder{JobKind::kRead, range});
    RunOrder(JobOrder{JobKind::kRead, range}, image);
    return image;
  }

  void Write(std::vector<uint8_t>& image, uint32_t offset, bool erase, bool verify, bool unprotect) {
    JobOrder order{JobKind::kWrite, {offset, static_cast<uint32_t>(image.size())}};
    order.erase = erase;
    order.verify = verify;
    order.unprotect = unprotect;
    RunOrder(order, image);
  }

  // Writes only what differs on an SPI Flash: the image covers the whole part.
  SmartWritePlan SmartWrite(std::vector<uint8_t>& image, bool unprotect) {
    JobOrder order{JobKind::kWrite, {0, SizeBytes()}};
    order.smart = true;
    order.unprotect = unprotect;
    return RunOrder(order, image).smartPlan;
  }

  Differences Verify(std::vector<uint8_t>& image, uint32_t offset) {
    return DifferencesOf(RunOrder(JobOrder{JobKind::kVerify, {offset, static_cast<uint32_t>(image.size())}}, image));
  }

  void Erase(const std::vector<SectorRange>& ranges, const std::string& unitType, bool unprotect) {
    JobOrder order{JobKind::kErase, {0, SizeBytes()}};
    order.ranges = ranges;
    order.unitType = unitType;
    order.unprotect = unprotect;
    std::vector<uint8_t> image = ImageOf(order);
    RunOrder(order, image);
  }

  BlankResult BlankCheck(JobArguments range) {
    std::vector<uint8_t> image = ImageOf(JobOrder{JobKind::kBlankCheck, range});
    return BlankOf(RunOrder(JobOrder{JobKind::kBlankCheck, range}, image));
  }

  // The image a job without data runs over: a read's buffer, and the 0xFF an I2C erase writes.
  std::vector<uint8_t> ImageOf(const JobOrder& order) const {
    return std::vector<uint8_t>(order.kind == JobKind::kErase ? SizeBytes() : order.range.length, 0xFF);
  }

  static Differences DifferencesOf(const JobResult& result) {
    Differences d;
    if (!result.outcome.mismatch) return d;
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

  static BlankResult BlankOf(const JobResult& job) {
    BlankResult result;
    result.blank = job.blank.blank;
    if (!job.blank.blank) result.firstUsed = job.blank.firstUsed;
    result.usedBytes = job.blank.usedBytes;
    return result;
  }

  const ProgramState& State() const { return m_state; }
  JobEvents& Events() { return m_events; }
  // Stops whatever control a job of the chip runs on (a gang's unit has one of its own).
  void StopRunning() { m_events.StopRunning(); }

  Identity Identify() {
    RequireSpi("the identification");
    Identification found = ReadIdentification(false);
    Identity identity;
    std::copy(found.id, found.id + 3, identity.id);
    for (const JedecPart& p : PartsWithJedecId(found.id)) identity.known.push_back({p.manufacturer, p.part});
    return identity;
  }

  // The chip's SFDP tables, decoded, with where the chip's part disagrees with them; none
  // when the chip has no SFDP.
  std::optional<SfdpResult> Sfdp() {
    RequireSpi("SFDP");
    const Identification found = ReadIdentification(true);
    SfdpResult result;
    result.raw = found.sfdp;
    result.info = ParseSfdp(found.sfdp);
    if (!result.info.signature) return std::nullopt;
    result.disagreements = CompareSfdpWithSelectedPart(result.info, m_state);
    return result;
  }

  Protection ReadProtection() {
    RequireSpi("block protection");
    uint8_t scratch = 0xFF;
    OperationFlows& flows = m_runner->Flows();
    flows.SetImage(&scratch, 1);
    m_ui.SetStepBytes("status", 1);
    const ChipAnswerCheck check = CheckChipAnswers(flows, false);
    if (check.answer == ChipAnswer::kUnreadable) FailWarned(N_("the status register could not be read"), check.result);
    // A floating data line reads all ones: no chip, not a chip protected everywhere.
    if (check.answer != ChipAnswer::kAnswers) {
      JobResult result;
      result.failure = JobFailure::kNoChip;
      result.answer = check;
      Finish(result, "");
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
      FailWarned(N_("the block protection bits could not be cleared"), RC_UNDEFINED);
    if (after & kBlockProtectBits) {
      JobResult result;
      result.failure = JobFailure::kStillProtected;
      result.status1 = before.status1;
      result.statusAfter = after;
      Finish(result, "");
    }
    return before;
  }

 private:
  // The job engine's events: the bytes of each step for the progress, and the control the
  // job runs on, for a stop from another thread (one that comes before the job's control
  // runs stops it as it starts).
  class ChipEvents : public JobEvents {
   public:
    explicit ChipEvents(ScriptInterface& ui) : m_ui(ui) {}
    void StepBytes(uint64_t bytes) override { m_ui.SetTotalBytes(bytes); }
    void ControlRunning(CTarvikControl* control) override {
      // The job's progress comes from the thread its control runs on: a gang's units run on
      // the engine's workers.
      if (control) m_ui.TakeJobThread();
      std::lock_guard<std::mutex> lock(m_mutex);
      m_running = control;
      if (control && m_stopAsked) control->Stop();
    }
    void StopRunning() {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopAsked = true;
      if (m_running) m_running->Stop();
    }
    void NewJob() {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopAsked = false;
    }

   private:
    ScriptInterface& m_ui;
    std::mutex m_mutex;
    CTarvikControl* m_running = nullptr;
    bool m_stopAsked = false;
  };

  // The identification (9Fh) and with sfdp the SFDP tables, through the part of the shape
  // every SPI Flash takes, which lends the bus settings as for the command line's detect.
  Identification ReadIdentification(bool sfdp) {
    ProgramState state = m_state;
    SelectIdentificationPart(state);
    m_ui.SetStepBytes("identify", 3);
    Identification found;
    switch (IdentifyChip(state, m_ui, &found, sfdp)) {
      case IdentifyResult::kUnreadable:
        FailWarned(sfdp ? N_("the SFDP tables could not be read") : N_("the identification could not be read"),
                   RC_UNDEFINED);
      case IdentifyResult::kNoChip:
        Fail("NoChipError",
             platform::Tr("no chip answers (the identification reads %1): is a chip in the clip and supplied?",
                          {FormatJedecId(found.id)}),
             kNoChipAnswersCode);
      case IdentifyResult::kIdentified: break;
    }
    return found;
  }

  JobRequest Request(JobKind kind, JobArguments range) const {
    JobRequest request;
    request.kind = kind;
    request.start = range.offset;
    request.length = range.length;
    return request;
  }

  // A failed job as the exception of its kind, with the flows' sentence for it; what (a
  // text of the catalogue) names the job where the operation itself failed.
  void Finish(const JobResult& result, const char* what) {
    if (result.Succeeded()) return;
    JobFailureWords words;
    words.unprotect = "unprotect=True";
    words.smart = "smart=True";
    const std::string text = JobFailureText(result, words);
    switch (result.failure) {
      case JobFailure::kNoChip: Fail("NoChipError", text, kNoChipAnswersCode);
      case JobFailure::kProtected:
      case JobFailure::kBlocksLocked: throw JobError{"ProtectedError", text, RC_SUCCESS, result.status1};
      case JobFailure::kStillProtected:
      case JobFailure::kBlocksStillLocked: throw JobError{"ProtectedError", text, RC_SUCCESS, result.statusAfter};
      case JobFailure::kStatusUnreadable:
      case JobFailure::kUnprotectFailed: Fail("AdapterError", text, result.Code());
      case JobFailure::kOperation: break;
      default: Fail("Error", text, result.Code());
    }
    if (m_ui.Stopped()) Fail("Error", platform::Tr("%1: stopped", {platform::Tr(what)}), RC_CANCELLED);
    FailWarned(what, result.Code());
  }

  [[noreturn]] void FailWarned(const char* what, ResultCode code) {
    std::string message = platform::Tr("%1: %2", {platform::Tr(what), ResultCodeMessage(code)});
    for (const std::string& warning : m_ui.Warnings()) {
      // The result-code box says what the message says already.
      if (warning != FormatResultCodeBox(code)) message += "\n" + warning;
    }
    const bool noChip = code == kNoChipAnswersCode || code == RC_I2C_NO_ACK;
    Fail(noChip ? "NoChipError" : "AdapterError", message, code);
  }

  // smart: the verify of a smart write, else the verify after a write.
  [[noreturn]] static void FailVerify(const OperationOutcome& outcome, bool smart) {
    const std::string count = std::to_string(std::max<uint64_t>(outcome.differences.count, 1));
    const std::string first = HexText("0x%X", static_cast<uint32_t>(outcome.mismatchAddress));
    Fail("VerifyError",
         smart ? platform::Tr("the verify of the smart write found %1 differing bytes, the first at %2", {count, first})
               : platform::Tr("the verify after the write found %1 differing bytes, the first at %2", {count, first}));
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

  // How the erase of a job runs (flows' choice): without ranges and unit the whole part;
  // with them, or for a write of part of the chip, by units. Its notes are Python warnings.
  EraseChoice ChooseErase(JobArguments job, const std::vector<SectorRange>& ranges, const std::string& unitType) {
    EraseWish wish;
    wish.unitType = unitType;
    wish.ranges = ranges;
    if (job.offset != 0 || job.length != SizeBytes()) wish.jobRange = SectorRange{job.offset, job.offset + job.length - 1};
    wish.unitTypeOption = "unit";
    wish.rangeOption = "ranges";
    EraseChoice choice;
    std::vector<std::string> notes;
    std::string error;
    if (!chipwright::ChooseErase(m_state, wish, &choice, &notes, &error)) throw std::invalid_argument(error);
    if (!notes.empty()) {
      py::gil_scoped_acquire locked;
      for (const std::string& note : notes) {
        if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) != 0) throw py::error_already_set();
      }
    }
    return choice;
  }

  PartRecord m_part;
  int m_unit = 0;
  std::optional<platform::Language> m_language;
  ProgramState m_state;
  ScriptInterface m_ui;
  ChipEvents m_events{m_ui};
  std::unique_ptr<CTarvikControl> m_control;
  std::unique_ptr<JobRunner> m_runner;
  std::atomic<bool> m_busy{false};
  std::function<void()> m_endWorker;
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

// ---- Gang jobs ----

py::object BytesOf(const std::vector<uint8_t>& bytes) {
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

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

// The job on every chip at once through the engine's gang run (one worker and control each),
// without the GIL; data is the image of a write or verify. A callback that raises stops every
// unit; its exception is raised once all have ended. A unit that fails does not stop the
// others: its result carries its exception.
std::vector<UnitResult> RunGang(std::vector<std::unique_ptr<Chip>>& chips, const JobOrder& order,
                                std::vector<uint8_t> data, const py::object& progress) {
  std::vector<BusyMark> busy;
  for (auto& chip : chips) busy.push_back(chip->Reserve());
  Chip& first = *chips.front();
  const platform::Language language = first.Language();
  JobRequest request;
  std::vector<uint8_t> image;
  {
    JobLanguage scoped(language);
    request = first.RequestOf(order);
    const bool needsData = order.kind == JobKind::kWrite || order.kind == JobKind::kVerify;
    image = needsData ? std::move(data) : first.ImageOf(order);
    // The rest of the part is to hold 0xFF, as a write of a shorter file does.
    if (order.smart) image.resize(first.SizeBytes(), 0xFF);
  }
  auto stopAll = [&chips] {
    for (auto& chip : chips) chip->Ui().StopFromOutside();
  };
  std::vector<int> units;
  std::vector<GangUnitIo> io;
  for (auto& chip : chips) {
    Chip* c = chip.get();
    c->Ui().BeginJob(progress, c->Unit(), [c] { c->StopRunning(); });
    c->Ui().m_onStop = stopAll;
    c->BeginSteps(request);
    units.push_back(c->Unit());
    io.push_back({&c->Ui(), &c->Events()});
  }
  std::vector<UnitJobResult> runs;
  {
    py::gil_scoped_release unlocked;
    JobLanguage scoped(language);
    runs = RunGangJob(request, first.State(), image, units, io, [] { return false; });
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
  JobLanguage scoped(language);
  std::vector<UnitResult> results;
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const JobResult& job = runs[i].job;
    UnitResult result;
    result.unit = runs[i].unit;
    result.seconds = runs[i].seconds;
    try {
      chips[i]->Check(order, job);
      if (order.kind == JobKind::kRead) result.data = BytesOf(runs[i].image);
      if (order.kind == JobKind::kVerify) result.differences = Chip::DifferencesOf(job);
      if (order.kind == JobKind::kBlankCheck) result.blank = Chip::BlankOf(job);
    } catch (const JobError& error) {
      result.error = MakeException(error);
    }
    results.push_back(std::move(result));
  }
  return results;
}

// ---- The jobs, ready to run now or on a worker ----

// The erase unit named by a script, in the letter case of the device database.
std::string UnitTypeOf(const std::optional<std::string>& unit) {
  std::string type = unit.value_or("");
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return type;
}

PreparedJob ReadJob(Chip& chip, int64_t offset, std::optional<int64_t> length) {
  const JobArguments range = chip.Range(offset, length);
  return Prepare([&chip, range] { return chip.Read(range); }, BytesOf);
}

PreparedJob WriteJob(Chip& chip, const py::buffer& data, int64_t offset, bool erase, bool verify, bool smart,
                     bool unprotect) {
  auto image = std::make_shared<std::vector<uint8_t>>(BufferBytes(data));
  chip.Range(offset, static_cast<int64_t>(image->size()));
  if (!smart) {
    const auto start = static_cast<uint32_t>(offset);
    return Prepare([&chip, image, start, erase, verify, unprotect] {
      chip.Write(*image, start, erase, verify, unprotect);
      return true;
    }, [](bool) { return py::none(); });
  }
  if (offset != 0) throw py::value_error("smart=True writes the whole part: the data start at offset 0");
  // The rest of the part is to hold 0xFF, as a write of a shorter file does.
  image->resize(chip.SizeBytes(), 0xFF);
  return Prepare([&chip, image, unprotect] { return SmartResult(chip.SmartWrite(*image, unprotect)); });
}

PreparedJob VerifyJob(Chip& chip, const py::buffer& data, int64_t offset) {
  auto image = std::make_shared<std::vector<uint8_t>>(BufferBytes(data));
  chip.Range(offset, static_cast<int64_t>(image->size()));
  const auto start = static_cast<uint32_t>(offset);
  return Prepare([&chip, image, start] { return chip.Verify(*image, start); });
}

PreparedJob EraseJob(Chip& chip, const std::optional<py::iterable>& ranges, const std::optional<std::string>& unit,
                     bool unprotect) {
  std::vector<SectorRange> list;
  if (ranges) list = RangesOf(*ranges);
  const std::string unitType = UnitTypeOf(unit);
  return Prepare([&chip, list, unitType, unprotect] {
    chip.Erase(list, unitType, unprotect);
    return true;
  }, [](bool) { return py::none(); });
}

PreparedJob BlankCheckJob(Chip& chip, int64_t offset, std::optional<int64_t> length) {
  const JobArguments range = chip.Range(offset, length);
  return Prepare([&chip, range] { return chip.BlankCheck(range); });
}

// A job that runs on a worker thread while Python iterates over its progress events. The
// iteration ends with the job; a failed job raises from it. Closing the iterator, or
// dropping it (a loop that breaks off), stops the adapter's program as Ctrl-C does and
// waits for the job to end; the next job on the chip works.
class JobIterator {
 public:
  JobIterator(py::object owner, Chip& chip, PreparedJob job)
      : m_owner(std::move(owner)), m_chip(chip), m_job(std::move(job)), m_busy(chip.Reserve()) {
    const platform::Language language = chip.Language();
    ScriptInterface& ui = chip.Ui();
    ui.BeginJob(py::none(), chip.Unit(), [&chip] { chip.StopControl(); });
    ui.SetListener([this](const ProgressEvent& event) { Push(event); });
    chip.SetWorkerEnd([this] { Close(); });
    m_worker = std::thread([this, language] {
      m_chip.Ui().TakeJobThread();
      WorkOutcome outcome = RunWork(m_job, language);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_outcome = std::move(outcome);
      m_ended = true;
      m_changed.notify_all();
    });
  }
  ~JobIterator() {
    try {
      Close();
    } catch (py::error_already_set& error) {
      error.discard_as_unraisable("closing a chipwright job");
    } catch (...) {
    }
  }
  JobIterator(const JobIterator&) = delete;
  JobIterator& operator=(const JobIterator&) = delete;

  ProgressEvent Next() {
    while (!m_finished) {
      std::optional<ProgressEvent> event;
      bool ended = false;
      {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(50), [this] { return !m_events.empty() || m_ended; });
        if (!m_events.empty()) {
          event = m_events.front();
          m_events.pop_front();
        } else {
          ended = m_ended;
        }
      }
      if (event) return *event;
      if (ended) break;
      // The worker holds no GIL, so Ctrl-C comes here: it stops the job like a close.
      if (PyErr_CheckSignals() != 0) {
        py::error_already_set interrupt;
        Close();
        throw interrupt;
      }
    }
    End();
    if (!m_reported) {
      m_reported = true;
      if (m_outcome.failure) RaiseJobError(*m_outcome.failure);
      if (m_outcome.other) std::rethrow_exception(m_outcome.other);
      m_result = m_job.result();
    }
    throw py::stop_iteration();
  }

  // Stops the job where it has not ended, and waits for it. A job that had ended keeps its
  // result; a stopped one raises nothing.
  void Close() {
    if (m_finished) return;
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ended = m_ended;
    }
    if (!ended) m_chip.Ui().StopFromOutside();
    End();
    if (!m_reported && ended && !m_outcome.failure && !m_outcome.other) m_result = m_job.result();
    m_reported = true;
  }

  py::object Result() const { return m_result; }
  bool Done() const { return m_finished; }

 private:
  // On the worker, without the GIL: a step's newer figures replace its older ones that
  // Python has not taken yet, so a slow loop never falls behind.
  void Push(const ProgressEvent& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_events.empty() && m_events.back().step == event.step) m_events.back() = event;
    else m_events.push_back(event);
    m_changed.notify_all();
  }
  // With the GIL: the worker joined and the chip free for the next job.
  void End() {
    if (m_finished) return;
    {
      py::gil_scoped_release unlocked;
      if (m_worker.joinable()) m_worker.join();
    }
    m_finished = true;
    m_chip.SetWorkerEnd(nullptr);
    m_busy.Release();
    m_chip.Ui().EndJob();
  }

  py::object m_owner;  // the chip, kept open while its job runs
  Chip& m_chip;
  PreparedJob m_job;
  BusyMark m_busy;
  std::thread m_worker;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<ProgressEvent> m_events;
  bool m_ended = false;  // the worker has finished (under m_mutex)
  WorkOutcome m_outcome;
  bool m_finished = false;  // joined
  bool m_reported = false;  // the outcome raised or its result taken
  py::object m_result = py::none();
};

// chip.jobs: the chip's jobs as iterators of their progress events.
struct ChipJobs {
  py::object chip;
  Chip& Target() const { return chip.cast<Chip&>(); }
  std::unique_ptr<JobIterator> Start(PreparedJob job) const {
    return std::make_unique<JobIterator>(chip, Target(), std::move(job));
  }
};

// The progress events and what the jobs give back: differences, a smart write's work, a
// blank check.
void DefineJobResults(py::module_& m) {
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
}

// What a chip reads out about itself: its block protection and its JEDEC identification.
void DefineChipReadings(py::module_& m) {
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
}

// The chip open() gives, with its jobs as methods.
void DefineChipClass(py::module_& m) {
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
             return chip.Run(progress, ReadJob(chip, offset, length));
           },
           py::arg("offset") = 0, py::arg("length") = py::none(), py::arg("progress") = py::none(),
           "Reads length bytes (default: to the end of the part) from offset.")
      .def("write", [](Chip& chip, const py::buffer& data, int64_t offset, bool erase, bool verify, bool smart,
                       bool unprotect, py::object progress) {
             return chip.Run(progress, WriteJob(chip, data, offset, erase, verify, smart, unprotect));
           },
           py::arg("data"), py::arg("offset") = 0, py::arg("erase") = true, py::arg("verify") = true,
           py::arg("smart") = false, py::arg("unprotect") = false, py::arg("progress") = py::none(),
           "Writes data from offset: an SPI part erased first (erase=True), then verified (verify=True). "
           "smart=True (SPI Flash, the whole part) erases and programs only what differs, then verifies "
           "it, and says what it did.")
      .def("verify", [](Chip& chip, const py::buffer& data, int64_t offset, py::object progress) {
             return chip.Run(progress, VerifyJob(chip, data, offset));
           },
           py::arg("data"), py::arg("offset") = 0, py::arg("progress") = py::none(),
           "Compares the chip from offset with data; the Differences are false when there are none.")
      .def("erase", [](Chip& chip, std::optional<py::iterable> ranges, std::optional<std::string> unit, bool unprotect,
                       py::object progress) { return chip.Run(progress, EraseJob(chip, ranges, unit, unprotect)); },
           py::arg("ranges") = py::none(), py::arg("unit") = py::none(), py::arg("unprotect") = false,
           py::arg("progress") = py::none(),
           "Erases the whole chip, or the (start, end) ranges (ends inclusive) in units of unit.")
      .def("blank_check", [](Chip& chip, int64_t offset, std::optional<int64_t> length, py::object progress) {
             return chip.Run(progress, BlankCheckJob(chip, offset, length));
           },
           py::arg("offset") = 0, py::arg("length") = py::none(), py::arg("progress") = py::none())
      .def("identify", [](Chip& chip) { return chip.Run(py::none(), Prepare([&chip] { return chip.Identify(); })); },
           "Reads the JEDEC identification (9Fh) of the SPI chip in the clip.")
      .def("sfdp", [](Chip& chip) { return chip.Run(py::none(), Prepare([&chip] { return chip.Sfdp(); })); },
           "Reads the SFDP tables (5Ah) of the SPI chip in the clip: None when it has none.")
      .def("protection", [](Chip& chip) { return chip.Run(py::none(), Prepare([&chip] { return chip.ReadProtection(); })); },
           "Reads status register 1 with its block protection bits.")
      .def("unprotect", [](Chip& chip) { return chip.Run(py::none(), Prepare([&chip] { return chip.Unprotect(); })); },
           "Clears the block protection bits and reads them back; the protection as it was.")
      .def_property_readonly("jobs", [](py::object chip) { return ChipJobs{std::move(chip)}; },
           "The jobs as iterators of their progress events, run on a worker thread.")
      .def("__repr__", [](const Chip& chip) {
        return "<chipwright.Chip " + chip.Part().device.name + " unit " + std::to_string(chip.Unit()) +
               (chip.Simulated() ? " simulated" : "") + (chip.Closed() ? " closed" : "") + ">";
      });
}

// chip.jobs: the same jobs, each as an iterator of its progress events.
void DefineJobIterators(py::module_& m) {
  py::class_<JobIterator>(m, "Job",
      "A job running on a worker thread: iterating gives its Progress events and ends with the job "
      "(a failed job raises); close(), or leaving the loop, stops it as Ctrl-C does.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &JobIterator::Next)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](JobIterator& job, py::args) { job.Close(); })
      .def("close", &JobIterator::Close, "Stops the job where it runs still, and waits for its end.")
      .def_property_readonly("result", &JobIterator::Result,
           "What the job gave (as the Chip method does) once it has ended; None before.")
      .def_property_readonly("done", &JobIterator::Done);

  py::class_<ChipJobs>(m, "Jobs", "The jobs of a chip as iterators of their progress events (chip.jobs).")
      .def("read", [](const ChipJobs& jobs, int64_t offset, std::optional<int64_t> length) {
             return jobs.Start(ReadJob(jobs.Target(), offset, length));
           }, py::arg("offset") = 0, py::arg("length") = py::none())
      .def("write", [](const ChipJobs& jobs, const py::buffer& data, int64_t offset, bool erase, bool verify,
                       bool smart, bool unprotect) {
             return jobs.Start(WriteJob(jobs.Target(), data, offset, erase, verify, smart, unprotect));
           }, py::arg("data"), py::arg("offset") = 0, py::arg("erase") = true, py::arg("verify") = true,
           py::arg("smart") = false, py::arg("unprotect") = false)
      .def("verify", [](const ChipJobs& jobs, const py::buffer& data, int64_t offset) {
             return jobs.Start(VerifyJob(jobs.Target(), data, offset));
           }, py::arg("data"), py::arg("offset") = 0)
      .def("erase", [](const ChipJobs& jobs, std::optional<py::iterable> ranges, std::optional<std::string> unit,
                       bool unprotect) { return jobs.Start(EraseJob(jobs.Target(), ranges, unit, unprotect)); },
           py::arg("ranges") = py::none(), py::arg("unit") = py::none(), py::arg("unprotect") = false)
      .def("blank_check", [](const ChipJobs& jobs, int64_t offset, std::optional<int64_t> length) {
             return jobs.Start(BlankCheckJob(jobs.Target(), offset, length));
           }, py::arg("offset") = 0, py::arg("length") = py::none());
}

// The decoded SFDP tables of chip.sfdp().
void DefineSfdp(py::module_& m) {
  py::class_<SfdpResult>(m, "Sfdp", "The SFDP tables a chip gave, decoded; str() is the summary.")
      .def_property_readonly("raw", [](const SfdpResult& r) { return BytesOf(r.raw); })
      .def_property_readonly("revision", [](const SfdpResult& r) { return std::make_pair(r.info.major, r.info.minor); })
      .def_property_readonly("parameter_ids", [](const SfdpResult& r) {
        std::vector<int> ids;
        for (const SfdpParameterHeader& h : r.info.headers) ids.push_back(h.id);
        return ids;
      })
      .def_property_readonly("basic_revision", [](const SfdpResult& r) -> std::optional<std::pair<int, int>> {
        if (!r.info.basic) return std::nullopt;
        return std::make_pair(int{r.info.basic->major}, int{r.info.basic->minor});
      })
      .def_property_readonly("density", [](const SfdpResult& r) { return SfdpDensityBytes(r.info); })
      .def_property_readonly("page_size", [](const SfdpResult& r) -> std::optional<uint32_t> {
        return r.info.basic ? r.info.basic->pageSize : std::nullopt;
      })
      .def_property_readonly("erase_types", [](const SfdpResult& r) {
        std::vector<std::pair<uint32_t, int>> types;
        if (r.info.basic) {
          for (const SfdpEraseType& e : r.info.basic->erases)
            if (e.sizeBytes > 0) types.push_back({e.sizeBytes, e.opcode});
        }
        return types;
      })
      .def_property_readonly("address_bytes", [](const SfdpResult& r) {
        std::vector<int> bytes;
        if (!r.info.basic) return bytes;
        switch (r.info.basic->addressBytes) {
          case SfdpAddressBytes::ThreeOnly: bytes = {3}; break;
          case SfdpAddressBytes::ThreeOrFour: bytes = {3, 4}; break;
          case SfdpAddressBytes::FourOnly: bytes = {4}; break;
          case SfdpAddressBytes::Reserved: break;
        }
        return bytes;
      })
      .def_property_readonly("four_byte_entry", [](const SfdpResult& r) -> std::optional<std::vector<std::string>> {
        if (!r.info.basic || !r.info.basic->enter4Byte) return std::nullopt;
        static const std::pair<uint8_t, const char*> kMethods[] = {
            {kSfdpEnterB7, "b7h"}, {kSfdpEnterWrenB7, "wren_b7h"},
            {kSfdpEnterExtendedRegister, "extended_register"}, {kSfdpEnterBankRegister, "bank_register"},
            {kSfdpEnterNonVolatile, "nonvolatile_register"}, {kSfdpEnterOwnInstructions, "4byte_instructions"},
            {kSfdpEnterAlways, "always"}};
        std::vector<std::string> methods;
        for (const auto& [bit, name] : kMethods)
          if (*r.info.basic->enter4Byte & bit) methods.push_back(name);
        return methods;
      })
      .def_property_readonly("four_byte_instructions", [](const SfdpResult& r) { return r.info.fourByte.has_value(); })
      .def_property_readonly("quad_enable", [](const SfdpResult& r) -> std::optional<std::string> {
        if (!r.info.basic || !r.info.basic->quadEnable) return std::nullopt;
        static const char* const kNames[] = {"none", "sr2_bit1_01h_clears", "sr1_bit6", "sr2_bit7_3eh",
                                             "sr2_bit1_01h", "sr2_bit1_35h_01h", "sr2_bit1_35h_31h", "reserved"};
        return std::string(kNames[static_cast<int>(*r.info.basic->quadEnable) & 7]);
      })
      .def_property_readonly("fast_reads", [](const SfdpResult& r) {
        std::map<std::string, std::pair<int, int>> reads;
        if (!r.info.basic) return reads;
        const SfdpBasicTable& b = *r.info.basic;
        for (const auto& [name, read] : {std::pair<const char*, const SfdpFastRead*>{"1-1-2", &b.read112},
                                         {"1-2-2", &b.read122}, {"1-1-4", &b.read114}, {"1-4-4", &b.read144}}) {
          if (read->supported) reads[name] = {read->opcode, read->DummyClocks()};
        }
        return reads;
      })
      .def_property_readonly("problems", [](const SfdpResult& r) { return r.info.problems; })
      .def_readonly("disagreements", &SfdpResult::disagreements)
      .def("compare", [](const SfdpResult& r, py::object part, std::string manufacturer) {
             const PartRecord record = PartOf(part, manufacturer);
             if (!record.Spi()) throw py::value_error("SFDP tables describe SPI parts; '" + record.device.name + "' is I2C");
             ProgramState state;
             state.m_deviceDatabase = Database();
             SelectPart(record, state);
             return CompareSfdpWithSelectedPart(r.info, state);
           }, py::arg("part"), py::arg("manufacturer") = "",
           "Where the part disagrees with the tables (size, page, erase units, 4-byte addressing, dual and "
           "quad reads), one sentence each; empty when they agree.")
      .def("__str__", [](const SfdpResult& r) { return SfdpSummary(r.info); })
      .def("__repr__", [](const SfdpResult& r) {
        const std::optional<uint64_t> density = SfdpDensityBytes(r.info);
        return "<chipwright.Sfdp " + std::to_string(r.info.major) + "." + std::to_string(r.info.minor) +
               (density ? " " + std::to_string(*density) + " bytes" : std::string()) +
               (r.info.problems.empty() ? "" : ", " + std::to_string(r.info.problems.size()) + " problems") + ">";
      });
}

// The language of the messages.
void DefineLanguage(py::module_& m) {
  m.def("set_language", [](std::optional<std::string> language) {
          SetModuleLanguage(language ? std::optional(LanguageNamed(*language)) : std::nullopt);
        }, py::arg("language"),
        "The language of the messages of later jobs: 'en' or 'ja'; None goes back to the settings "
        "file's and the environment's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), which are only read.");

  m.def("language", []() -> std::string {
          return platform::LanguageName(MessageLanguage(std::nullopt, SettingsPath("")));
        }, "The language set_language() chose, else the settings file's or the environment's: 'en', 'ja', "
           "or '' for the texts as written.");
}

// chipwright.open().
void DefineOpen(py::module_& m) {
  m.def("open", [](py::object part, std::string adapter, int unit, std::optional<int> clockKhz,
                   std::optional<std::string> mode, std::optional<double> voltage, std::optional<bool> supply,
                   std::optional<int> intervalUs, bool simulate, py::object image, std::optional<std::string> timing,
                   std::optional<std::string> settings, std::string manufacturer, std::optional<std::string> lang) {
          AdapterOptions options{adapter, unit, clockKhz, intervalUs, mode, voltage, supply};
          std::optional<platform::Language> language;
          if (lang) language = LanguageNamed(*lang);
          const PartRecord record = PartOf(part, manufacturer);
          if (!simulate && (!image.is_none() || timing))
            throw py::value_error("image= and timing= belong to simulate=True");
          std::optional<std::map<int, SimulatedSetup>> simulation;
          if (simulate) simulation = SimulationOf({unit}, image, timing);
          try {
            return std::make_unique<Chip>(record, options, simulate, simulation ? &*simulation : nullptr,
                                          settings.value_or(""), language);
          } catch (const JobError& error) {
            RaiseJobError(error);
          }
        },
        py::arg("part"), py::arg("adapter") = "tarvik2", py::arg("unit") = 0, py::arg("clock_khz") = py::none(),
        py::arg("mode") = py::none(), py::arg("voltage") = py::none(), py::arg("supply") = py::none(),
        py::arg("interval_us") = py::none(), py::arg("simulate") = false, py::arg("image") = py::none(),
        py::arg("timing") = py::none(), py::arg("settings") = py::none(), py::arg("manufacturer") = "",
        py::arg("lang") = py::none(),
        "Opens the part on an adapter unit (or its simulation) for the jobs of the Chip; lang= ('en', "
        "'ja') is the language of its messages.");
}

// chipwright.gang() and the result of each of its units.
void DefineGang(py::module_& m) {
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
                   py::object progress, std::optional<std::string> lang) {
          std::optional<platform::Language> language;
          if (lang) language = LanguageNamed(*lang);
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
          static const std::map<std::string, JobKind> kKinds = {
              {"read", JobKind::kRead}, {"write", JobKind::kWrite}, {"verify", JobKind::kVerify},
              {"erase", JobKind::kErase}, {"blank_check", JobKind::kBlankCheck}};
          JobOrder order;
          order.kind = kKinds.at(job);
          order.erase = erase;
          order.verify = verify;
          order.smart = smart;
          if (smart && (job != "write" || offset != 0))
            throw py::value_error("smart=True writes the whole part: job='write' from offset 0");
          order.unprotect = unprotect;
          if (ranges) order.ranges = RangesOf(*ranges);
          order.unitType = UnitTypeOf(unit);
          std::optional<std::map<int, SimulatedSetup>> simulation;
          if (simulate) simulation = SimulationOf(units, image, timing);
          std::vector<std::unique_ptr<Chip>> chips;
          try {
            for (int u : units) {
              AdapterOptions options{adapter, u, clockKhz, intervalUs, mode, voltage, supply};
              chips.push_back(std::make_unique<Chip>(record, options, simulate, simulation ? &*simulation : nullptr,
                                                     settings.value_or(""), language));
            }
          } catch (const JobError& error) {
            RaiseJobError(error);
          }
          std::vector<uint8_t> bytes;
          if (needsData) {
            bytes = BufferBytes(*data);
            order.range = chips.front()->Range(offset, static_cast<int64_t>(bytes.size()));
          } else if (job == "read" || job == "blank_check") {
            order.range = chips.front()->Range(offset, length);
          }
          try {
            return RunGang(chips, order, std::move(bytes), progress);
          } catch (const JobError& error) {
            RaiseJobError(error);
          }
        },
        py::arg("part"), py::arg("units"), py::arg("job"), py::arg("data") = py::none(), py::arg("offset") = 0,
        py::arg("length") = py::none(), py::arg("erase") = true, py::arg("verify") = true,
        py::arg("smart") = false, py::arg("unprotect") = false, py::arg("ranges") = py::none(), py::arg("unit") = py::none(),
        py::arg("adapter") = "tarvik2", py::arg("clock_khz") = py::none(), py::arg("mode") = py::none(),
        py::arg("voltage") = py::none(), py::arg("supply") = py::none(), py::arg("interval_us") = py::none(),
        py::arg("simulate") = false, py::arg("image") = py::none(), py::arg("timing") = py::none(),
        py::arg("settings") = py::none(), py::arg("manufacturer") = "", py::arg("progress") = py::none(),
        py::arg("lang") = py::none(),
        "Runs one job on several KOR-TARVIK2 units at once; a UnitResult per unit, in their order.");
}

// chipwright.simulate().
void DefineSimulate(py::module_& m) {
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

}  // namespace

void DefineChip(py::module_& m) {
  DefineJobResults(m);
  DefineChipReadings(m);
  DefineChipClass(m);
  DefineJobIterators(m);
  DefineSfdp(m);
  DefineLanguage(m);
  DefineOpen(m);
  DefineGang(m);
  DefineSimulate(m);
}

}  // namespace chipwright::python
