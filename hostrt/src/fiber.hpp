// Fibers for the threads of a block: pooled stacks with a guard page, and
// context switches (zivirad_hostrt_switch) that tell the sanitizers about
// each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zivirad/hostrt/internal.hpp"

#include "fault.hpp"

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
// one-line warning and the default), rounded up to whole pages, until
// set_fiber_stack_bytes (cudaLimitStackSize) sets it: kb from min_stack_kb to
// max_stack_kb. Stacks pooled at another size are replaced as they are taken.
std::size_t fiber_stack_bytes();
void set_fiber_stack_kb(int kb);

// A stack mapped with one inaccessible page below it (guard is the start of
// the mapping), or one of a slab's stacks (stack_pool::use_slab): then guard
// is the slab's guard page, below all its stacks, and the lowest bytes of the
// stack hold a check pattern.
struct fiber_stack : guarded_stack {
  bool in_slab = false;
};

// Whether a stack kept by a fiber between blocks can go on serving it: it is
// of the current size.
bool stack_current(const fiber_stack& s);

// The check pattern at the floor of a slab's stack.
inline constexpr std::uint64_t stack_floor_word = 0x5A17F1005A17F100ull;
inline constexpr int stack_floor_words = 8;

// False when a slab's stack has been written below its floor's last word:
// its fiber ran off the stack into the one below.
inline bool floor_intact(const fiber_stack& s) {
  if (!s.in_slab) return true;
  const auto* w = reinterpret_cast<const std::uint64_t*>(s.low);
  for (int k = 0; k < stack_floor_words; ++k)
    if (w[k] != stack_floor_word) return false;
  return true;
}

// Says that the thread running on s overflowed its stack, as the guard
// page's handler does, and ends the process.
[[noreturn]] void stack_overflowed(const fiber_stack& s);

// The stacks of one worker thread, kept for reuse. Each stack is told to
// AddressSanitizer as clean when handed out again, since a fiber abandoned
// mid-kernel leaves its frames' poison behind, and mapped afresh in place
// for ThreadSanitizer, which then forgets the accesses of the GPU thread
// that had it (another thread's, not this one's races).
class stack_pool {
 public:
  stack_pool() = default;
  stack_pool(const stack_pool&) = delete;
  stack_pool& operator=(const stack_pool&) = delete;
  ~stack_pool();
  // Throws std::bad_alloc when no stack can be mapped.
  fiber_stack take();
  void give(const fiber_stack& s);
  // Maps count stacks at once, in one mapping with one guard page below them
  // all, for the pool to hand out first: the blocks of a cooperative launch
  // are all resident, with a stack for nearly every thread, and two mappings
  // a stack (the system's limit is 65530 by default) would not hold 2048
  // threads a worker. Running off such a stack into the one below is found
  // at the thread's next wait off the inline path or at its end
  // (floor_intact) or, past the lowest, by the guard page. Once per pool;
  // throws std::bad_alloc when it cannot map.
  void use_slab(std::size_t count);

  // The stack whose guard page holds addr, if one of this pool's does (a
  // slab's guard page gives its lowest stack).
  const fiber_stack* guarding(const void* addr) const;
  // The stack sp ran below (see overflowed_stack); null when sp lies in one
  // of this pool's stacks or below none within reach.
  const fiber_stack* below(std::uintptr_t sp) const;

 private:
  std::vector<fiber_stack> free_;
  std::vector<fiber_stack> mapped_;
  char* slab_ = nullptr;
  std::size_t slab_bytes_ = 0;
  std::size_t slab_stacks_ = 0;
};

// What the sanitizers know of an execution that can be suspended and resumed:
// a fiber, or the worker's own stack. Its registers, while suspended, are
// kept by the caller (a fiber_thread's, or the runner's own). tsan_fiber:
// the worker's own TSan thread for the worker's stack, else the GPU thread's
// identity while it runs the kernel's code (block.cpp).
struct context {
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

// Prepares c, and regs for the switch to it, to start fn(arg) on stack s. fn
// never returns, and calls started() first. The stack starts colour %
// colour_lines cache lines below its top: the fibers a worker switches
// between in turn (coloured by their thread's number) keep the frames they
// leave at a barrier in different cache sets, not all in the same few, as
// page-aligned tops would.
inline constexpr unsigned colour_lines = 64;
void make_context(context& c, fiber_regs& regs, const fiber_stack& s, void (*fn)(void*), void* arg, unsigned colour);

#ifdef ZIVIRAD_HOSTRT_ASAN
// The context a switch leaves, for the one it lands in.
extern __thread context* switched_from;
#endif  // ZIVIRAD_HOSTRT_ASAN

// Begins the life of a fiber made by make_context, in it.
inline void started() {
#ifdef ZIVIRAD_HOSTRT_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &switched_from->stack_low, &switched_from->stack_size);
#endif  // ZIVIRAD_HOSTRT_ASAN
}

// Not instrumented by ThreadSanitizer, for functions that return on
// another stack than they were called on, or never: their entry would stay
// on the TSan call stack of the thread that called them.
#ifdef ZIVIRAD_HOSTRT_TSAN
#define ZIVIRAD_HOSTRT_TSAN_UNINSTRUMENTED __attribute__((no_sanitize("thread")))
#else  // !ZIVIRAD_HOSTRT_TSAN
#define ZIVIRAD_HOSTRT_TSAN_UNINSTRUMENTED
#endif  // ZIVIRAD_HOSTRT_TSAN

// Suspends `from`, saving its registers in *from_regs, and resumes the
// context whose registers are *to_regs; returns when something resumes
// `from`. A fiber that ends for good switches with `final` set and is never
// resumed.
ZIVIRAD_HOSTRT_TSAN_UNINSTRUMENTED inline void switch_context(context& from, fiber_regs* from_regs, context& to,
                                                              const fiber_regs* to_regs, bool final = false) {
#ifdef ZIVIRAD_HOSTRT_ASAN
  __sanitizer_start_switch_fiber(final ? nullptr : &from.fake_stack, to.stack_low, to.stack_size);
  switched_from = &from;
#endif  // ZIVIRAD_HOSTRT_ASAN
#ifdef ZIVIRAD_HOSTRT_TSAN
  // ThreadSanitizer is told of no switch: the runtime's code, which switches,
  // runs as the worker's own TSan thread on every stack, and orders nothing
  // between the GPU threads (block.cpp). A fiber that ends closes its last
  // runtime section here, after its last access to the runtime's state.
  if (final) tsan_unseen::end();
#endif  // ZIVIRAD_HOSTRT_TSAN
  (void) final;
  (void)to;
  const bool device = in_device_code;
  zivirad_hostrt_switch(from_regs, to_regs);
  in_device_code = device;
#ifdef ZIVIRAD_HOSTRT_ASAN
  __sanitizer_finish_switch_fiber(from.fake_stack, &switched_from->stack_low, &switched_from->stack_size);
#else   // !ZIVIRAD_HOSTRT_ASAN
  (void)from;
#endif  // ZIVIRAD_HOSTRT_ASAN
}

// The stacks of the worker running on this thread, for the overflow message.
extern __thread const stack_pool* worker_stacks;

}  // namespace zivirad::hostrt::detail
