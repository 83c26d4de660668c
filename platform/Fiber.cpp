#include "platform/Fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(CHIPWRIGHT_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
void FiberEntry(Fiber* fiber);
}

#if defined(__x86_64__)
extern "C" {
// Saves the registers that a call preserves (and the floating-point control words) on the
// current stack, stores the stack pointer at *save, and goes on from the stack pointer load
// as a previous switch left it.
__attribute__((visibility("hidden"))) void chipwright_fiber_switch(void** save, void* load);
// Where a new fiber's first switch returns to: it calls chipwright_fiber_entry with the
// fiber kept in rbx. It marks the end of the fiber's stack for unwinders.
__attribute__((visibility("hidden"))) void chipwright_fiber_start();
__attribute__((visibility("hidden"), used)) void chipwright_fiber_entry(platform::Fiber* fiber) {
  platform::FiberEntry(fiber);
}
}

asm(R"(
  .text
  .globl chipwright_fiber_switch
  .hidden chipwright_fiber_switch
  .type chipwright_fiber_switch, @function
  .p2align 4
chipwright_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $16, %rsp
  stmxcsr 8(%rsp)
  fnstcw 12(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr 8(%rsp)
  fldcw 12(%rsp)
  addq $16, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size chipwright_fiber_switch, .-chipwright_fiber_switch

  .globl chipwright_fiber_start
  .hidden chipwright_fiber_start
  .type chipwright_fiber_start, @function
  .p2align 4
chipwright_fiber_start:
  .cfi_startproc
  .cfi_undefined rip
  movq %rbx, %rdi
  call chipwright_fiber_entry
  ud2
  .cfi_endproc
  .size chipwright_fiber_start, .-chipwright_fiber_start
)");
#endif

namespace platform {

void FiberEntry(Fiber* fiber) { fiber->Run(); }

namespace {

#if !defined(__x86_64__)
void ContextEntry(unsigned high, unsigned low) {
  FiberEntry(reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) |
                                      static_cast<std::uintptr_t>(low)));
}
#endif

}  // namespace

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes) : m_body(std::move(body)) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  m_stackBytes = (stackBytes + page - 1) / page * page;
  // One page below the stack stays inaccessible, so that an overflow faults at once rather
  // than writing over whatever lies below.
  m_mappingBytes = m_stackBytes + page;
  m_mapping = ::mmap(nullptr, m_mappingBytes, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (m_mapping == MAP_FAILED) {
    m_mapping = nullptr;
    throw std::bad_alloc();
  }
  const auto fail = [this] {
    ::munmap(m_mapping, m_mappingBytes);
    m_mapping = nullptr;
    throw std::bad_alloc();
  };
  m_stack = static_cast<char*>(m_mapping) + page;
  if (::mprotect(m_stack, m_stackBytes, PROT_READ | PROT_WRITE) != 0) fail();
#if defined(__x86_64__)
  // The first switch into the fiber finds what chipwright_fiber_switch would have left: the
  // control words, r15 r14 r13 r12 rbx rbp, and the address it returns to. After that return
  // the stack pointer is 16-byte aligned, as the call in chipwright_fiber_start needs.
  auto top = reinterpret_cast<std::uintptr_t>(m_stack) + m_stackBytes;
  top &= ~static_cast<std::uintptr_t>(15);
  auto* frame = reinterpret_cast<uint64_t*>(top - 72);
  std::memset(frame, 0, 72);
  const uint32_t mxcsr = 0x1F80;  // the power-on SSE state: all exceptions masked
  const uint16_t x87 = 0x037F;    // likewise for the x87 unit, 64-bit precision
  std::memcpy(reinterpret_cast<char*>(frame) + 8, &mxcsr, sizeof mxcsr);
  std::memcpy(reinterpret_cast<char*>(frame) + 12, &x87, sizeof x87);
  frame[6] = reinterpret_cast<uint64_t>(this);                    // rbx
  frame[7] = 0;                                                   // rbp: the end of the frames
  frame[8] = reinterpret_cast<uint64_t>(&chipwright_fiber_start);  // return address
  m_fiberSp = frame;
#else
  if (::getcontext(&m_fiberContext) != 0) fail();
  m_fiberContext.uc_stack.ss_sp = m_stack;
  m_fiberContext.uc_stack.ss_size = m_stackBytes;
  m_fiberContext.uc_link = nullptr;  // the body never returns through the context
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  ::makecontext(&m_fiberContext, reinterpret_cast<void (*)()>(&ContextEntry), 2,
                static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
#endif
#if defined(CHIPWRIGHT_FIBER_TSAN)
  m_tsanFiber = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
#if defined(CHIPWRIGHT_FIBER_TSAN)
  if (m_tsanFiber) __tsan_destroy_fiber(m_tsanFiber);
#endif
  if (m_mapping) ::munmap(m_mapping, m_mappingBytes);
}

void Fiber::Run() {
#if defined(CHIPWRIGHT_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &m_callerStack, &m_callerStackBytes);
#endif
  m_body();
  m_finished = true;
  SwitchOut(true);
  // A finished fiber is never resumed.
  std::abort();
}

void Fiber::Resume() {
  if (m_finished || m_running) std::abort();
  m_running = true;
  SwitchIn();
  m_running = false;
}

void Fiber::Suspend() { SwitchOut(false); }

void Fiber::SwitchIn() {
#if defined(CHIPWRIGHT_FIBER_TSAN)
  m_tsanCaller = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(m_tsanFiber, 0);
#endif
#if defined(CHIPWRIGHT_FIBER_ASAN)
  void* callerFakeStack = nullptr;
  __sanitizer_start_switch_fiber(&callerFakeStack, m_stack, m_stackBytes);
#endif
#if defined(__x86_64__)
  chipwright_fiber_switch(&m_callerSp, m_fiberSp);
#else
  ::swapcontext(&m_callerContext, &m_fiberContext);
#endif
#if defined(CHIPWRIGHT_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(callerFakeStack, nullptr, nullptr);
#endif
}

void Fiber::SwitchOut(bool last) {
#if defined(CHIPWRIGHT_FIBER_TSAN)
  __tsan_switch_to_fiber(m_tsanCaller, 0);
#endif
#if defined(CHIPWRIGHT_FIBER_ASAN)
  // The last switch passes no place to keep the fiber's fake stack, which frees it.
  __sanitizer_start_switch_fiber(last ? nullptr : &m_fakeStack, m_callerStack,
                                 m_callerStackBytes);
#else
  (void)last;
#endif
#if defined(__x86_64__)
  chipwright_fiber_switch(&m_fiberSp, m_callerSp);
#else
  ::swapcontext(&m_fiberContext, &m_callerContext);
#endif
#if defined(CHIPWRIGHT_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(m_fakeStack, &m_callerStack, &m_callerStackBytes);
#endif
}

}  // namespace platform
