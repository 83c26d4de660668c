// SPDX-License-Identifier: MIT
// The flows' user interface for a script: no boxes (their texts are kept for the
// exception), progress to a Python callback called with the GIL, and a stop of the
// adapter's program when the callback raises or Ctrl-C comes.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flows/Operations.h"
#include "model/UserInterface.h"

namespace chipwright::python {

namespace py = pybind11;

struct ProgressEvent {
  std::string step;  // "read", "write", "verify", "erase", "status", "identify"
  uint64_t done = 0;
  uint64_t total = 0;
  int unit = 0;
};

// The steps of the flows by their status texts.
inline const char* StepOfStatus(const std::string& text) {
  if (text == kStatusReading) return "read";
  if (text == kStatusWriting) return "write";
  if (text == kStatusVerifying) return "verify";
  if (text == kStatusErasing) return "erase";
  return nullptr;
}

class ScriptInterface : public UserInterface {
 public:
  void ShowMessage(const std::string& text, const std::string&, MessageIcon icon) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (icon == MessageIcon::kWarning || icon == MessageIcon::kError) m_warnings.push_back(text);
  }
  bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
  void SetStatusText(const std::string& text) override {
    if (const char* step = StepOfStatus(text)) m_step = step;
  }
  void SetProgressRange(int minimum, int maximum) override {
    m_minimum = minimum;
    m_maximum = maximum;
  }
  void SetProgressPosition(int position) override {
    if (std::this_thread::get_id() != m_jobThread) return;
    Report(position);
  }
  void WaitWhile(const std::function<bool()>& condition, const std::function<void()>& progress,
                 std::chrono::milliseconds interval) override {
    while (condition()) {
      PauseForWait(interval);
      if (progress) progress();
      // Ctrl-C reaches a script only when the GIL is taken now and then; a job that reports
      // to a listener runs on a worker, and its consumer watches for Ctrl-C itself.
      if (!m_callback && !m_listener) CheckSignals();
    }
  }

  // Before a job: the callback (None for none), the unit, the stop, and the bytes the
  // step's progress range stands for.
  void BeginJob(py::object callback, int unit, std::function<void()> stop) {
    m_callback = callback.is_none() ? py::object() : std::move(callback);
    m_unit = unit;
    m_stop = std::move(stop);
    m_jobThread = std::this_thread::get_id();
    m_error.reset();
    m_stopped = false;
    m_lastDone = UINT64_MAX;
    m_lastStep.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_warnings.clear();
  }
  // Progress to a listener instead of a callback: called on the job's thread without the
  // GIL. The job runs on the thread that calls TakeJobThread.
  void SetListener(std::function<void(const ProgressEvent&)> listener) { m_listener = std::move(listener); }
  void TakeJobThread() { m_jobThread = std::this_thread::get_id(); }
  // The bytes the progress range of the next step stands for (the job engine tells).
  void SetTotalBytes(uint64_t bytes) { m_totalBytes = bytes; }
  void SetStepBytes(const char* step, uint64_t bytes) {
    m_step = step;
    m_totalBytes = bytes;
  }
  // After a job, with the GIL: the exception the callback raised, which ends the job.
  void EndJob() {
    m_callback = py::object();
    m_listener = nullptr;
    m_stop = nullptr;
    if (m_error) {
      std::unique_ptr<py::error_already_set> error = std::move(m_error);
      error->restore();
      throw py::error_already_set();
    }
  }
  bool Stopped() const { return m_stopped; }
  // The warnings the flows showed (the result-code box, the adapter-access notice).
  std::vector<std::string> Warnings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_warnings;
  }
  // Stops the job from another thread (a gang whose other unit's callback raised).
  void StopFromOutside() {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_stopped) return;
    m_stopped = true;
    if (m_stop) m_stop();
  }
  std::function<void()> m_onStop;  // told once this job stops (the gang stops the others)

 private:
  void Report(int position) {
    if ((!m_callback && !m_listener) || m_stopped) return;
    const int span = m_maximum - m_minimum;
    ProgressEvent event;
    event.step = m_step;
    event.total = m_totalBytes;
    event.unit = m_unit;
    const double fraction = span > 0 ? std::clamp(double(position - m_minimum) / span, 0.0, 1.0) : 0.0;
    event.done = static_cast<uint64_t>(fraction * static_cast<double>(m_totalBytes) + 0.5);
    if (event.done == m_lastDone && event.step == m_lastStep) return;
    m_lastDone = event.done;
    m_lastStep = event.step;
    if (m_listener) {
      m_listener(event);
      return;
    }
    py::gil_scoped_acquire locked;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      m_callback(event);
    } catch (py::error_already_set& error) {
      m_error = std::make_unique<py::error_already_set>(std::move(error));
      py::gil_scoped_release unlocked;
      Stop();
    }
  }
  void CheckSignals() {
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() == 0) return;
    m_error = std::make_unique<py::error_already_set>();
    py::gil_scoped_release unlocked;
    Stop();
  }
  void Stop() {
    StopFromOutside();
    if (m_onStop) m_onStop();
  }

  std::mutex m_mutex;  // guards m_warnings (the legacy routines show messages from the worker)
  std::vector<std::string> m_warnings;
  std::string m_step = "read";
  int m_minimum = 0, m_maximum = 0;
  uint64_t m_totalBytes = 0;
  uint64_t m_lastDone = UINT64_MAX;
  std::string m_lastStep;
  py::object m_callback;
  std::function<void(const ProgressEvent&)> m_listener;
  int m_unit = 0;
  std::thread::id m_jobThread;
  std::mutex m_stopMutex;
  std::function<void()> m_stop;
  bool m_stopped = false;
  std::unique_ptr<py::error_already_set> m_error;
};

}  // namespace chipwright::python
