// SPDX-License-Identifier: MIT
// A stackful coroutine: a function that runs on a stack of its own and can give control back
// to whoever resumed it, keeping its place. Any thread may resume it, one at a time; it
// goes on where it suspended, on the resuming thread. Nothing of the thread's own may be
// held across a suspension (a locked mutex, for one): the next resume may come from another
// thread. For the same reason a function that suspends must not ask for the thread's own
// things (its id, errno, thread_local variables) on both sides of the suspension: the
// compiler may reuse what it found before.
//
// The switch is Boost.Context's, on every architecture it supports. The switches are
// annotated for AddressSanitizer and ThreadSanitizer, which otherwise take a stack that
// changes under them for an error.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

class Fiber {
 public:
  // BODY runs at the first Resume. It must not let an exception out.
  explicit Fiber(std::function<void()> body, std::size_t stackBytes = kDefaultStackBytes);
  // A fiber destroyed before its body has returned is unwound first: the objects on its
  // stack are destroyed as by an exception thrown from its Suspend.
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the fiber until it suspends or its body returns. Not from inside the fiber, and
  // not after Finished().
  void Resume();
  // From inside the fiber only: back to the thread that resumed it.
  void Suspend();
  // The body has returned.
  bool Finished() const { return m_finished; }

  // Reserved address space; pages are only taken as the stack grows into them.
  static constexpr std::size_t kDefaultStackBytes = 8u * 1024 * 1024;

 private:
  struct Switch;
  void Run();
  void BeforeSwitchIn();
  // ended: the fiber's body has returned or it was unwound.
  void AfterSwitchIn(bool ended);
  void BeforeSwitchOut(bool last);
  void AfterSwitchOut();

  std::function<void()> m_body;
  std::unique_ptr<Switch> m_switch;
  // The stack's lowest address and size, for the sanitizers.
  void* m_stack = nullptr;
  std::size_t m_stackBytes = 0;
  bool m_finished = false;
  bool m_running = false;

  // Sanitizer bookkeeping: the resuming thread's stack and fiber handles.
  void* m_fakeStack = nullptr;
  void* m_callerFakeStack = nullptr;
  const void* m_callerStack = nullptr;
  std::size_t m_callerStackBytes = 0;
  void* m_tsanFiber = nullptr;
  void* m_tsanCaller = nullptr;
};

}  // namespace platform
