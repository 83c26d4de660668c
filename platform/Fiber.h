// A stackful coroutine: a function that runs on a stack of its own and can give control back
// to whoever resumed it, keeping its place. Any thread may resume it, one at a time; it
// goes on where it suspended, on the resuming thread. Nothing of the thread's own may be
// held across a suspension (a locked mutex, for one): the next resume may come from another
// thread. For the same reason a function that suspends must not ask for the thread's own
// things (its id, errno, thread_local variables) on both sides of the suspension: the
// compiler may reuse what it found before.
//
// On x86-64 the switch is a few instructions of its own that keep the registers a call must
// preserve; elsewhere it is the C library's swapcontext. The switches are annotated for
// AddressSanitizer and ThreadSanitizer, which otherwise take a stack that changes under
// them for an error.
#pragma once

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

#include <cstddef>
#include <functional>

namespace platform {

class Fiber {
 public:
  // BODY runs at the first Resume. It must not let an exception out.
  explicit Fiber(std::function<void()> body, std::size_t stackBytes = kDefaultStackBytes);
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
  friend void FiberEntry(Fiber* fiber);
  void Run();
  void SwitchIn();
  void SwitchOut(bool last);

  std::function<void()> m_body;
  void* m_mapping = nullptr;
  std::size_t m_mappingBytes = 0;
  void* m_stack = nullptr;
  std::size_t m_stackBytes = 0;
#if defined(__x86_64__)
  // Where each side's registers were left on its stack.
  void* m_fiberSp = nullptr;
  void* m_callerSp = nullptr;
#else
  ucontext_t m_fiberContext{};
  ucontext_t m_callerContext{};
#endif
  bool m_finished = false;
  bool m_running = false;

  // Sanitizer bookkeeping: the resuming thread's stack and fiber handles.
  void* m_fakeStack = nullptr;
  const void* m_callerStack = nullptr;
  std::size_t m_callerStackBytes = 0;
  void* m_tsanFiber = nullptr;
  void* m_tsanCaller = nullptr;
};

}  // namespace platform
