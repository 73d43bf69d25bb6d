// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// what the device functions of <zivirad/hostrt_device.hpp> say to the block
// runner (hostrt/src/block.cpp), and the atomics' shared-memory test.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/blocks.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zivirad::hostrt::detail {

// The calling block's dynamic shared memory.
void* dynamic_shared();

// Barriers of the block: every thread of the block waits until all have
// arrived. Returns 0 for block_sync, else the count, and or or of the
// predicates.
enum block_op : int { block_sync, block_count, block_and, block_or };
int block_barrier(block_op op, int predicate);

// A warp operation of the calling thread's warp: the lanes of mask wait for
// each other, then each gets its result. Outside a kernel a warp is the
// caller alone.
enum warp_op : int { warp_sync, warp_ballot, warp_shfl_idx, warp_shfl_up, warp_shfl_down, warp_shfl_xor };
std::uint64_t warp_exchange(unsigned mask, warp_op op, std::uint64_t value, int arg, int width);
// The lanes of the calling thread's warp that have not finished.
unsigned warp_active_mask();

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
  return from_bits<T>(warp_exchange(mask, op, to_bits(var), arg, width));
}

// Atomics: the compiler's builtins, relaxed as a GPU's are; a
// compare-and-swap loop where there is no builtin. On shared memory no lock
// is needed: only the threads of the worker's one block reach it, one at a
// time, and __shared__ variables lie in the worker thread's static
// thread-local storage, the static_tls_bytes below its thread pointer
// (known from the first launch on; 0 before).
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
#if defined(__x86_64__)
  return thread_pointer() - reinterpret_cast<std::uintptr_t>(p) - 1 < static_tls_bytes;
#else   // !defined(__x86_64__)
  (void)p;
  return false;
#endif  // defined(__x86_64__)
}

template <class T, class F>
T atomic_update(T* address, F f) {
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
  if (in_worker_shared(address)) {
    const T old = *address;
    if (old == compare) *address = val;
    return old;
  }
  __atomic_compare_exchange(address, &compare, &val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return compare;
}

}  // namespace zivirad::hostrt::detail
