// Fibers for the threads of a block: pooled stacks with a guard page, and
// context switches that tell the sanitizers about each one.
#pragma once

#include <boost/context/detail/fcontext.hpp>

#include <cstddef>
#include <vector>

#include "zivirad/hostrt/internal.hpp"

#ifdef ZIVIRAD_HOSTRT_ASAN
#include <sanitizer/common_interface_defs.h>
#endif  // ZIVIRAD_HOSTRT_ASAN
#ifdef ZIVIRAD_HOSTRT_TSAN
#include <sanitizer/tsan_interface.h>
#endif  // ZIVIRAD_HOSTRT_TSAN

namespace zivirad::hostrt::detail {

// Bounds of ZIVIRAD_HOSTRT_STACK_KB, and the stack size without it.
inline constexpr int min_stack_kb = 16;
inline constexpr int max_stack_kb = 64 * 1024;
inline constexpr int default_stack_kb = 64;

// A stack size in KiB written as digits alone, min_stack_kb to max_stack_kb;
// 0 for any other text.
int parse_stack_kb(const char* text);
// The fibers' stack size in bytes: ZIVIRAD_HOSTRT_STACK_KB when valid (else a
// one-line warning and the default), rounded up to whole pages.
std::size_t fiber_stack_bytes();

// A stack mapped with one inaccessible page below it.
struct fiber_stack {
  char* guard = nullptr;  // start of the mapping: the guard page
  char* low = nullptr;    // lowest usable byte
  std::size_t size = 0;   // usable bytes above low
  void* tsan_fiber = nullptr;
  unsigned tsan_generation = 0;  // the process's forks when tsan_fiber was made
};

// The stacks of one worker thread, kept for reuse. Each stack is told to
// AddressSanitizer as clean when handed out again, since a fiber abandoned
// mid-kernel leaves its frames' poison behind.
class stack_pool {
 public:
  stack_pool() = default;
  stack_pool(const stack_pool&) = delete;
  stack_pool& operator=(const stack_pool&) = delete;
  ~stack_pool();
  // Throws std::bad_alloc when no stack can be mapped.
  fiber_stack take();
  void give(const fiber_stack& s) { free_.push_back(s); }

 private:
  std::vector<fiber_stack> free_;
};

// An execution that can be suspended and resumed: a fiber, or the worker's
// own stack.
struct context {
  boost::context::detail::fcontext_t fctx = nullptr;
  const void* stack_low = nullptr;  // for AddressSanitizer; learnt on the first switch away
  std::size_t stack_size = 0;
  void* fake_stack = nullptr;
  void* tsan_fiber = nullptr;
};

// Records the worker's own stack as `self` (its TSan fiber), once per switch
// sequence, before the first switch away from it.
inline void adopt_current(context& self) {
#ifdef ZIVIRAD_HOSTRT_TSAN
  self.tsan_fiber = __tsan_get_current_fiber();
#else   // !ZIVIRAD_HOSTRT_TSAN
  (void)self;
#endif  // ZIVIRAD_HOSTRT_TSAN
}

// Prepares `c` to start fn on stack s; fn receives the transfer of the first
// switch and must pass it to landed().
void make_context(context& c, const fiber_stack& s, void (*fn)(boost::context::detail::transfer_t));

// Ends a switch in the context that was switched to: the one left behind is
// recorded for its next resumption.
inline void landed(context& self, boost::context::detail::transfer_t t) {
  auto* from = static_cast<context*>(t.data);
  from->fctx = t.fctx;
#ifdef ZIVIRAD_HOSTRT_ASAN
  __sanitizer_finish_switch_fiber(self.fake_stack, &from->stack_low, &from->stack_size);
#else   // !ZIVIRAD_HOSTRT_ASAN
  (void)self;
#endif  // ZIVIRAD_HOSTRT_ASAN
}

// Suspends `from` and resumes `to`; returns when something resumes `from`.
// A fiber that ends for good switches with `final` set and is never resumed.
inline void switch_context(context& from, context& to, bool final = false) {
#ifdef ZIVIRAD_HOSTRT_ASAN
  __sanitizer_start_switch_fiber(final ? nullptr : &from.fake_stack, to.stack_low, to.stack_size);
#endif  // ZIVIRAD_HOSTRT_ASAN
#ifdef ZIVIRAD_HOSTRT_TSAN
  __tsan_switch_to_fiber(to.tsan_fiber, 0);
#endif  // ZIVIRAD_HOSTRT_TSAN
  (void) final;
  const boost::context::detail::transfer_t t = boost::context::detail::jump_fcontext(to.fctx, &from);
  landed(from, t);
}

// The stack of the fiber running on this thread, for the overflow message;
// null on the worker's own stack.
extern __thread const fiber_stack* running_stack;

}  // namespace zivirad::hostrt::detail
