// SPDX-License-Identifier: MIT
#include "platform/Fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/fiber.hpp>
#include <boost/context/stack_context.hpp>

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHIPWRIGHT_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define CHIPWRIGHT_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(CHIPWRIGHT_FIBER_ASAN)
#define CHIPWRIGHT_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(CHIPWRIGHT_FIBER_TSAN)
#define CHIPWRIGHT_FIBER_TSAN 1
#endif

#if defined(CHIPWRIGHT_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(CHIPWRIGHT_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

namespace context = boost::context;

// The fiber's stack: address space reserved without taking memory, with one inaccessible page
// below it, so that an overflow faults at once rather than writing over whatever lies below.
class GuardedStack {
 public:
  GuardedStack(std::size_t bytes, void** stack, std::size_t* stackBytes)
      : m_bytes(bytes), m_stack(stack), m_stackBytes(stackBytes) {}

  context::stack_context allocate() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t usable = (m_bytes + page - 1) / page * page;
    const std::size_t mapped = usable + page;
    void* mapping = ::mmap(nullptr, mapped, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    char* bottom = static_cast<char*>(mapping) + page;
    if (::mprotect(bottom, usable, PROT_READ | PROT_WRITE) != 0) {
      ::munmap(mapping, mapped);
      throw std::bad_alloc();
    }
    *m_stack = bottom;
    *m_stackBytes = usable;
    context::stack_context stack;
    stack.size = usable;
    stack.sp = bottom + usable;  // stacks grow down: the context starts at the top
    return stack;
  }

  void deallocate(context::stack_context& stack) noexcept {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    char* bottom = static_cast<char*>(stack.sp) - stack.size;
#if defined(CHIPWRIGHT_FIBER_ASAN)
    // The frames that ran here leave their red zones marked; memory mapped at this address
    // later must not inherit them.
    ASAN_UNPOISON_MEMORY_REGION(bottom, stack.size);
#endif
    ::munmap(bottom - page, stack.size + page);
  }

 private:
  std::size_t m_bytes;
  void** m_stack;
  std::size_t* m_stackBytes;
};

}  // namespace

// The two sides of the switch: the fiber while it is suspended (empty while it runs and once
// it has ended), and, inside the fiber, whoever resumed it.
struct Fiber::Switch {
  context::fiber fiber;
  context::fiber caller;
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes)
    : m_body(std::move(body)), m_switch(std::make_unique<Switch>()) {
  m_switch->fiber = context::fiber(std::allocator_arg,
                                   GuardedStack(stackBytes, &m_stack, &m_stackBytes),
                                   [this](context::fiber&& caller) {
                                     m_switch->caller = std::move(caller);
                                     try {
                                       Run();
                                     } catch (const context::detail::forced_unwind&) {
                                       // Unwound by the destructor: back to it at last.
                                       BeforeSwitchOut(true);
                                       throw;
                                     }
                                     return std::move(m_switch->caller);
                                   });
#if defined(CHIPWRIGHT_FIBER_TSAN)
  m_tsanFiber = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
  // An unfinished fiber is unwound on its own stack (Boost.Context throws its forced_unwind
  // from the Suspend it waits in), which is a switch in and out like any other.
  if (m_switch->fiber) {
    BeforeSwitchIn();
    m_switch->fiber = context::fiber();
    AfterSwitchIn(true);
  }
#if defined(CHIPWRIGHT_FIBER_TSAN)
  if (m_tsanFiber) __tsan_destroy_fiber(m_tsanFiber);
#endif
}

void Fiber::Run() {
  AfterSwitchOut();
  m_body();
  m_finished = true;
  BeforeSwitchOut(true);
}

void Fiber::Resume() {
  if (m_finished || m_running || !m_switch->fiber) std::abort();
  m_running = true;
  BeforeSwitchIn();
  m_switch->fiber = std::move(m_switch->fiber).resume();
  AfterSwitchIn(m_finished);
  m_running = false;
}

void Fiber::Suspend() {
  BeforeSwitchOut(false);
  try {
    m_switch->caller = std::move(m_switch->caller).resume();
  } catch (const context::detail::forced_unwind&) {
    // The destructor's switch in, ending with the unwinding of this stack.
    AfterSwitchOut();
    throw;
  }
  AfterSwitchOut();
}

void Fiber::BeforeSwitchIn() {
#if defined(CHIPWRIGHT_FIBER_TSAN)
  m_tsanCaller = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(m_tsanFiber, 0);
#endif
#if defined(CHIPWRIGHT_FIBER_ASAN)
  __sanitizer_start_switch_fiber(&m_callerFakeStack, m_stack, m_stackBytes);
#endif
}

void Fiber::AfterSwitchIn(bool ended) {
#if defined(CHIPWRIGHT_FIBER_TSAN)
  // The fiber's last steps (the returns out of its body, Boost.Context's end of it) still
  // count as the fiber's, so that its function entries and exits pair up: ThreadSanitizer
  // is told of the way back only now.
  if (ended) __tsan_switch_to_fiber(m_tsanCaller, 0);
#else
  (void)ended;
#endif
#if defined(CHIPWRIGHT_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(m_callerFakeStack, nullptr, nullptr);
#endif
}

void Fiber::BeforeSwitchOut(bool last) {
#if defined(CHIPWRIGHT_FIBER_TSAN)
  // The last way back is told to ThreadSanitizer by the resumer (AfterSwitchIn).
  if (!last) __tsan_switch_to_fiber(m_tsanCaller, 0);
#endif
#if defined(CHIPWRIGHT_FIBER_ASAN)
  // The last switch passes no place to keep the fiber's fake stack, which frees it.
  __sanitizer_start_switch_fiber(last ? nullptr : &m_fakeStack, m_callerStack,
                                 m_callerStackBytes);
#else
  (void)last;
#endif
}

void Fiber::AfterSwitchOut() {
#if defined(CHIPWRIGHT_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(m_fakeStack, &m_callerStack, &m_callerStackBytes);
#endif
}

}  // namespace platform
