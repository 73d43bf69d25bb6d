// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// what the device functions of <zivirad/hostrt_device.hpp> say to the block
// runner (hostrt/src/block.cpp), and the atomics' shared-memory test.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/blocks.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The shared memory of the block running on this thread (its dynamic shared
// memory first, then its static __shared__ variables), which extern
// __shared__ arrays name; null before the thread first runs a block. And a
// number that changes whenever the thread starts a block.
extern "C" __thread unsigned char* zivirad_hostrt_dynamic_shared;
extern "C" __thread std::uint64_t zivirad_hostrt_block_serial;

namespace zivirad::hostrt::detail {

// The calling block's dynamic shared memory.
void* dynamic_shared();

// A place for a static __shared__ variable in the calling block's shared
// memory, poisoned as dynamic shared memory is; a block whose static and
// dynamic shared memory exceed a block's limit fails its launch with
// cudaErrorInvalidValue (said on standard error).
void* static_shared(std::size_t bytes, std::size_t align);

// Where one __shared__ declaration of a .cu file is in the block this worker
// thread runs (the source step gives each a thread-local slot).
struct shared_slot {
  std::uint64_t block;
  void* at;
};

template <class T>
T& block_shared(shared_slot& slot) {
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;  // the block's threads share the slot without a barrier
  if (slot.block != zivirad_hostrt_block_serial) {
    slot.at = static_shared(sizeof(T), alignof(T));
    slot.block = zivirad_hostrt_block_serial;
  }
  return *static_cast<T*>(slot.at);
}

// Barriers of the block: every thread of the block waits until all have
// arrived. Returns 0 for block_sync, else the count, and or or of the
// predicates.
enum block_op : int { block_sync, block_count, block_and, block_or };
int block_barrier(block_op op, int predicate);

// A warp operation of the calling thread's warp: the lanes of mask wait for
// each other, then each gets its result. Outside a kernel a warp is the
// caller alone. Lanes of mask that have exited take no part, unless the op
// has warp_whole_group: a collective of a cooperative group, which waits for
// every lane of mask (one that exited leaves the others at a barrier error).
enum warp_op : int { warp_sync, warp_ballot, warp_shfl_idx, warp_shfl_up, warp_shfl_down, warp_shfl_xor };
inline constexpr int warp_whole_group = 8;
constexpr warp_op whole_group(warp_op op) { return static_cast<warp_op>(op | warp_whole_group); }
std::uint64_t warp_exchange(unsigned mask, warp_op op, std::uint64_t value, int arg, int width);
// The lanes of the calling thread's warp that have not finished.
unsigned warp_active_mask();

// An operation of the threads [first, first + count) of the calling thread's
// block (a tile of more than a warp; count is cut at the block's end): they
// wait for each other, then each gets its result. op and arg as for a warp,
// arg a rank within the range (the source of warp_shfl_idx taken modulo the
// range, a source outside it giving the caller's own value); warp_ballot
// gives the number of threads whose value is not 0. Outside a kernel the
// range is the caller alone.
std::uint64_t range_exchange(unsigned first, unsigned count, warp_op op, std::uint64_t value, int arg);

// this_grid().sync(): every thread of every block of a cooperative launch
// waits until all have arrived. In any other launch the launch fails, with a
// line naming the kernel.
void grid_barrier();
// Whether the calling thread runs in a launch of cudaLaunchCooperativeKernel.
bool grid_is_cooperative();

// The fiber stacks mapped in the process, pooled or in use by a worker's
// fibers.
std::size_t fiber_stacks_mapped();

// What a suspended fiber (or the worker's stack) needs to go on: its
// callee-saved registers rbx, rbp, r12 to r15, its stack pointer and where
// it goes on.
struct fiber_regs {
  void* saved[8];
};

// A block thread as the switch sees it: its registers while suspended, and
// its threadIdx.
struct fiber_thread {
  fiber_regs regs;
  uint3 index;
};

// A thread's part in a warp operation: what it brings, and what it gets.
struct warp_record {
  std::uint64_t value;
  std::uint64_t result;
  warp_op op;
  int arg;
  int width;
  unsigned mask;
};

// What the threads before the running one wait at, on the fast path: a
// barrier, a warp operation, or nothing, having finished their kernel.
enum fast_round : int { round_block, round_warp, round_end };

// The common cases of __syncthreads and of a warp operation over the whole
// warp, run inline: the default schedule, every thread of the block a fiber
// (or the worker's own stack) that has reached its next plain __syncthreads
// (a round_block) or full-warp operation (a round_warp, in blocks of whole
// warps), or is released from the one before. Thread t then goes on at
// t + 1, the last thread at 0 (which releases them all); at a warp
// operation the last lane of each warp works out its warp's results first.
// Once thread 0 has finished its kernel, the others end in turn (a
// round_end). The runner sets fast_barrier_on while this holds and clears it
// whenever a thread does anything else (another kind of wait, a barrier with
// a predicate, a partial mask, an exception, an end out of turn); those take
// block_barrier's and warp_exchange's path.
struct fast_barrier {
  fiber_thread* threads;
  warp_record* lanes;
  unsigned current;  // the running thread, linear
  unsigned last;     // the block's threads, minus 1
  fast_round round;
  bool whole_warps;
};
extern __thread fast_barrier* fast_barrier_on;

// Saves the caller's callee-saved registers, stack pointer and return
// address in *save, then restores those in *load and jumps where they were
// saved (x86-64, in hostrt/src/fiber.cpp).
extern "C" void zivirad_hostrt_switch(fiber_regs* save, const fiber_regs* load) noexcept;

// What thread `self` does on being resumed in a barrier of f when the runner
// has left the fast path meanwhile.
void fast_barrier_resumed(unsigned self);
// Works out the results of warp w, all of whose lanes have reached a warp
// operation on the fast path.
void fast_warp_complete(unsigned w);

// Whether the calling thread runs a kernel's own code, whose malloc and new
// take device heap memory (hostrt/src/heap.hpp); each fiber keeps its own.
extern __thread bool in_device_code;

// Thread c, the running one, waits: on to c + 1. Only thread 0, on the
// worker's own stack, has anything to do when it is resumed after the block
// left the fast path (run the queue); a fiber just goes on.
[[gnu::always_inline]] inline void fast_switch(fast_barrier* f, unsigned c) {
  const unsigned next = c == f->last ? 0 : c + 1;
  f->current = next;
  fiber_thread* t = f->threads;
  threadIdx = t[next].index;
  const bool device = in_device_code;
  zivirad_hostrt_switch(&t[c].regs, &t[next].regs);
  in_device_code = device;
  if (__builtin_expect(c == 0, 0) && fast_barrier_on != f) fast_barrier_resumed(0);
}

inline void sync_block() {
  fast_barrier* f = fast_barrier_on;
  if (__builtin_expect(f != nullptr, 1)) {
    const unsigned c = f->current;
    if (__builtin_expect(f->round == round_block, 1)) {
      fast_switch(f, c);
      return;
    }
    if (c == 0) {  // a new round
      f->round = round_block;
      fast_switch(f, c);
      return;
    }
  }
  block_barrier(block_sync, 0);
}

inline std::uint64_t exchange_in_warp(unsigned mask, warp_op op, std::uint64_t value, int arg, int width) {
  fast_barrier* f = fast_barrier_on;
  if (__builtin_expect(f != nullptr && mask == 0xFFFFFFFFu && f->whole_warps, 1)) {
    const unsigned c = f->current;
    if (__builtin_expect(f->round == round_warp || c == 0, 1)) {
      if (c == 0) f->round = round_warp;
      warp_record& r = f->lanes[c];
      r.value = value;
      r.op = op;
      r.arg = arg;
      r.width = width;
      r.mask = mask;
      if (c % 32 == 31) fast_warp_complete(c / 32);
      fast_switch(f, c);
      return f->lanes[c].result;
    }
  }
  return warp_exchange(mask, op, value, arg, width);
}

template <class T>
inline constexpr bool shuffle_type = std::is_arithmetic_v<T> && sizeof(T) <= 8;

template <class T>
std::uint64_t to_bits(T v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof(T));
  return b;
}

template <class T>
T from_bits(std::uint64_t b) {
  T v;
  std::memcpy(&v, &b, sizeof(T));
  return v;
}

template <class T>
T shuffle(unsigned mask, T var, warp_op op, int arg, int width) {
  static_assert(shuffle_type<T>, "warp shuffles take an arithmetic type of at most 8 bytes");
  return from_bits<T>(exchange_in_warp(mask, op, to_bits(var), arg, width));
}

// Atomics: the compiler's builtins, relaxed as a GPU's are; a
// compare-and-swap loop where there is no builtin. On shared memory no lock
// is needed: only the threads of the worker's one block reach it, one at a
// time. That is tested for the __shared__ variables that are the worker
// thread's static thread-local storage (compiled without the source step),
// the static_tls_bytes below its thread pointer (known from the first launch
// on; 0 before). Atomics on the block's arena (dynamic shared memory, and
// the __shared__ variables of .cu files) take the builtins: right, if not
// as fast; a test of the arena's range here slowed the thread-local case.
extern std::uintptr_t static_tls_bytes;

#if defined(__x86_64__)
// The calling thread's pointer, the end of its static thread-local storage
// (the one place that reads it).
inline std::uintptr_t thread_pointer() {
  std::uintptr_t tp;
  __asm__("mov %%fs:0, %0" : "=r"(tp));
  return tp;
}
#endif  // defined(__x86_64__)

inline bool in_worker_shared(const void* p) {
#if defined(ZIVIRAD_HOSTRT_TSAN)
  // ThreadSanitizer takes only atomic instructions for atomics: there, the
  // block's threads are fibers it tells apart.
  (void)p;
  return false;
#elif defined(__x86_64__)
  return thread_pointer() - reinterpret_cast<std::uintptr_t>(p) - 1 < static_tls_bytes;
#else   // !defined(ZIVIRAD_HOSTRT_TSAN) && !defined(__x86_64__)
  (void)p;
  return false;
#endif  // defined(ZIVIRAD_HOSTRT_TSAN)
}

// Ends the calling kernel's launch with cudaErrorMisalignedAddress, said in
// one line that names the kernel, block, thread and address.
[[noreturn]] void misaligned_atomic(const void* address, std::size_t bytes);

// An atomic on an address not aligned to its size fails the launch, as on a GPU.
template <class T>
inline void check_atomic_alignment(const T* address) {
  if ((reinterpret_cast<std::uintptr_t>(address) & (sizeof(T) - 1)) != 0) misaligned_atomic(address, sizeof(T));
}

template <class T, class F>
T atomic_update(T* address, F f) {
  check_atomic_alignment(address);
  if (in_worker_shared(address)) {
    const T old = *address;
    *address = f(old);
    return old;
  }
  T old;
  __atomic_load(address, &old, __ATOMIC_RELAXED);
  T desired = f(old);
  while (!__atomic_compare_exchange(address, &old, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    desired = f(old);
  return old;
}

template <class T>
T exchange(T* address, T val) {
  check_atomic_alignment(address);
  if (in_worker_shared(address)) {
    const T old = *address;
    *address = val;
    return old;
  }
  T old;
  __atomic_exchange(address, &val, &old, __ATOMIC_RELAXED);
  return old;
}

template <class T>
T compare_swap(T* address, T compare, T val) {
  check_atomic_alignment(address);
  if (in_worker_shared(address)) {
    const T old = *address;
    if (old == compare) *address = val;
    return old;
  }
  __atomic_compare_exchange(address, &compare, &val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return compare;
}

}  // namespace zivirad::hostrt::detail
