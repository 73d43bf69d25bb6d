// Fiber stacks: mapped with a guard page (the fault handler says when a
// kernel thread runs off the end of one), pooled per worker.
#include "fiber.hpp"

#include "poison.hpp"
#include "settings.hpp"
#include "system.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// The switch: the callee-saved registers, the stack pointer and the return
// address go to *save and come back from *load, and an indirect jump goes
// on. The registers stay off the stacks, in one small array of a worker's
// threads, so a switch touches no stack. A jump rather than a return: the
// threads of a kernel with two barriers in a loop leave at one and come back
// at the other, which the return predictor gets wrong every time and the
// indirect-jump predictor learns. A new fiber's first switch goes to
// fiber_start, which calls
// fn(arg) (left in r13 and r12 by make_context) and marks the end of the
// call chain for debuggers. The floating-point control state (MXCSR, the x87
// control word) is not switched: a block's threads share their worker's, as
// CUDA has no rounding mode or exception mask a kernel could set.
extern "C" void zivirad_hostrt_fiber_start();

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64"
#endif  // !defined(__x86_64__)

__asm__(R"(
  .pushsection .text
  .globl zivirad_hostrt_switch
  .type zivirad_hostrt_switch, @function
  .p2align 4
zivirad_hostrt_switch:
  movq (%rsp), %rax
  leaq 8(%rsp), %rcx
  movq %rbx, 0(%rdi)
  movq %rbp, 8(%rdi)
  movq %r12, 16(%rdi)
  movq %r13, 24(%rdi)
  movq %r14, 32(%rdi)
  movq %r15, 40(%rdi)
  movq %rcx, 48(%rdi)
  movq %rax, 56(%rdi)
  movq 0(%rsi), %rbx
  movq 8(%rsi), %rbp
  movq 16(%rsi), %r12
  movq 24(%rsi), %r13
  movq 32(%rsi), %r14
  movq 40(%rsi), %r15
  movq 48(%rsi), %rsp
  jmpq *56(%rsi)
  .size zivirad_hostrt_switch, .-zivirad_hostrt_switch

  .globl zivirad_hostrt_fiber_start
  .hidden zivirad_hostrt_fiber_start
  .type zivirad_hostrt_fiber_start, @function
  .p2align 4
zivirad_hostrt_fiber_start:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size zivirad_hostrt_fiber_start, .-zivirad_hostrt_fiber_start
  .popsection
)");

namespace zivirad::hostrt::detail {
namespace {

#ifdef ZIVIRAD_HOSTRT_TSAN
// ThreadSanitizer maps several regions of its own for the GPU threads (the
// block runner's TSan fibers): with every worker's pool full of stacks too
// a process runs out of mappings (vm.max_map_count). The pools keep this
// many stacks between them; the rest are released.
constexpr long tsan_pooled_limit = 2048;
std::atomic<long> tsan_pooled{0};
#endif  // ZIVIRAD_HOSTRT_TSAN

}  // namespace

__thread const stack_pool* worker_stacks = nullptr;
#ifdef ZIVIRAD_HOSTRT_ASAN
__thread context* switched_from = nullptr;
#endif  // ZIVIRAD_HOSTRT_ASAN

int parse_stack_kb(const char* text) {
  std::uint64_t value = 0;
  return parse_whole_number(text, min_stack_kb, max_stack_kb, value) ? static_cast<int>(value) : 0;
}

namespace {

std::size_t whole_page_bytes(long long kb) {
  const std::size_t page = page_bytes();
  return (static_cast<std::size_t>(kb) * 1024 + page - 1) / page * page;
}

std::atomic<std::size_t> stack_bytes_set{0};  // 0: not set
std::atomic<std::size_t> stacks_mapped{0};

}  // namespace

std::size_t fiber_stack_bytes() {
  const std::size_t set = stack_bytes_set.load(std::memory_order_relaxed);
  if (set != 0) return set;
  static const std::size_t bytes =
      whole_page_bytes(whole_number_setting("ZIVIRAD_HOSTRT_STACK_KB", min_stack_kb, max_stack_kb, default_stack_kb, "",
                                            (std::to_string(default_stack_kb) + " KiB stacks").c_str()));
  return bytes;
}

void set_fiber_stack_kb(int kb) { stack_bytes_set.store(whole_page_bytes(kb), std::memory_order_relaxed); }

namespace {

void release(const fiber_stack& s) {
  // A finished fiber's last frame stays poisoned; memory mapped here later
  // (a new thread's stack, say) must not inherit it.
  unpoison(s.low, s.size);
  if (s.in_slab) return;
  ::munmap(s.guard, s.size + page_bytes());
  stacks_mapped.fetch_sub(1, std::memory_order_relaxed);
}

// Counts a stack out of the pools' keeping (ThreadSanitizer's cap; a slab's
// stacks are outside it: their mapping is one and stays with the pool).
void unpooled(const fiber_stack& s) {
#ifdef ZIVIRAD_HOSTRT_TSAN
  if (!s.in_slab) tsan_pooled.fetch_sub(1);
#else
  (void)s;
#endif  // ZIVIRAD_HOSTRT_TSAN
}

}  // namespace

stack_pool::~stack_pool() {
  for (const fiber_stack& s : free_) {
    unpooled(s);
    release(s);
  }
  if (slab_ != nullptr) {
    ::munmap(slab_, slab_bytes_);
    stacks_mapped.fetch_sub(slab_stacks_, std::memory_order_relaxed);
  }
}

std::size_t fiber_stacks_mapped() { return stacks_mapped.load(std::memory_order_relaxed); }

void stack_pool::give(const fiber_stack& s) {
#ifdef ZIVIRAD_HOSTRT_TSAN
  if (!s.in_slab && tsan_pooled.fetch_add(1) >= tsan_pooled_limit) {
    tsan_pooled.fetch_sub(1);
    for (std::size_t k = 0; k < mapped_.size(); ++k)
      if (mapped_[k].guard == s.guard) {
        mapped_[k] = mapped_.back();
        mapped_.pop_back();
        break;
      }
    release(s);
    return;
  }
#endif  // ZIVIRAD_HOSTRT_TSAN
  free_.push_back(s);
}

void stack_pool::use_slab(std::size_t count) {
  if (slab_ != nullptr || count == 0) return;
  use_alternate_signal_stack();  // the fault handler cannot run on a stack that overflowed
  const std::size_t size = fiber_stack_bytes();
  const std::size_t page = page_bytes();
  const std::size_t bytes = count * size + page;
  void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  if (::mprotect(m, page, PROT_NONE) != 0) {
    ::munmap(m, bytes);
    throw std::bad_alloc();
  }
  slab_ = static_cast<char*>(m);
  slab_bytes_ = bytes;
  slab_stacks_ = count;
  stacks_mapped.fetch_add(count, std::memory_order_relaxed);
  free_.reserve(free_.size() + count);
  for (std::size_t k = 0; k < count; ++k) {  // the lowest handed out last
    fiber_stack s;
    s.guard = slab_;
    s.low = slab_ + page + k * size;
    s.size = size;
    s.in_slab = true;
    auto* w = reinterpret_cast<std::uint64_t*>(s.low);
    for (int i = 0; i < stack_floor_words; ++i) w[i] = stack_floor_word;
    if (k == 0) mapped_.push_back(s);
    free_.push_back(s);
  }
}

void stack_overflowed(const fiber_stack& s) {
  std::fprintf(stderr,
               "zivirad hostrt: thread (%u, %u, %u) of block (%u, %u, %u) overflowed its stack of %zu KiB "
               "(ZIVIRAD_HOSTRT_STACK_KB sets the size)\n",
               threadIdx.x, threadIdx.y, threadIdx.z, blockIdx.x, blockIdx.y, blockIdx.z, s.size / 1024);
  std::abort();
}

const guarded_stack* overflowed_stack(std::uintptr_t addr, std::uintptr_t sp) {
  const stack_pool* pool = worker_stacks;
  if (pool == nullptr) return nullptr;
  if (const fiber_stack* s = pool->guarding(reinterpret_cast<const void*>(addr))) return s;
  return sp != 0 ? pool->below(sp) : nullptr;
}

const fiber_stack* stack_pool::below(std::uintptr_t sp) const {
  if (slab_ != nullptr) {  // the slab's stacks lie one above the other: only its lowest is below none
    const auto first = reinterpret_cast<std::uintptr_t>(slab_) + page_bytes();
    if (sp >= first && sp < reinterpret_cast<std::uintptr_t>(slab_) + slab_bytes_) return nullptr;
  }
  const fiber_stack* nearest = nullptr;
  for (const fiber_stack& s : mapped_) {
    const auto low = reinterpret_cast<std::uintptr_t>(s.low);
    if (sp >= low && sp - low < s.size) return nullptr;  // on a stack of its own
    if (sp < low && low - sp <= overflow_reach && (nearest == nullptr || s.low < nearest->low)) nearest = &s;
  }
  return nearest;
}

const fiber_stack* stack_pool::guarding(const void* addr) const {
  const auto* a = static_cast<const char*>(addr);
  for (const fiber_stack& s : mapped_)
    if (a >= s.guard && a < s.low) return &s;
  return nullptr;
}

bool stack_current(const fiber_stack& s) { return s.size == fiber_stack_bytes(); }

fiber_stack stack_pool::take() {
  worker_stacks = this;
  while (!free_.empty() && free_.back().size != fiber_stack_bytes()) {  // made before the size changed
    const fiber_stack s = free_.back();
    free_.pop_back();
    unpooled(s);
    release(s);
    mapped_.erase(
        std::remove_if(mapped_.begin(), mapped_.end(), [&s](const fiber_stack& m) { return m.guard == s.guard; }),
        mapped_.end());
  }
  if (!free_.empty()) {
    fiber_stack s = free_.back();
    free_.pop_back();
    unpooled(s);
    unpoison(s.low, s.size);
#ifdef ZIVIRAD_HOSTRT_TSAN
    if (::mmap(s.low, s.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
      throw std::bad_alloc();
#endif                // ZIVIRAD_HOSTRT_TSAN
    if (s.in_slab) {  // a fiber may have used the stack to its floor, and finished
      auto* w = reinterpret_cast<std::uint64_t*>(s.low);
      for (int i = 0; i < stack_floor_words; ++i) w[i] = stack_floor_word;
    }
    return s;
  }
  use_alternate_signal_stack();  // the fault handler cannot run on a stack that overflowed
  const std::size_t size = fiber_stack_bytes();
  const std::size_t page = page_bytes();
  void* m = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  if (::mprotect(m, page, PROT_NONE) != 0) {
    ::munmap(m, size + page);
    throw std::bad_alloc();
  }
  stacks_mapped.fetch_add(1, std::memory_order_relaxed);
  fiber_stack s;
  s.guard = static_cast<char*>(m);
  s.low = s.guard + page;
  s.size = size;
  mapped_.push_back(s);
  return s;
}

// A new fiber starts at fiber_start with the stack 16-byte aligned for its
// call; r12 and r13 carry arg and fn.
void make_context(context& c, fiber_regs& regs, const fiber_stack& s, void (*fn)(void*), void* arg, unsigned colour) {
  regs = fiber_regs{};
  regs.saved[2] = arg;
  regs.saved[3] = reinterpret_cast<void*>(fn);
  regs.saved[6] = s.low + s.size - colour % colour_lines * 64 - 16;
  regs.saved[7] = reinterpret_cast<void*>(&zivirad_hostrt_fiber_start);
  c.stack_low = s.low;
  c.stack_size = s.size;
  c.fake_stack = nullptr;
}

}  // namespace zivirad::hostrt::detail
