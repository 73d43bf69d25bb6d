// hostrt: what kernels call inside a block on the host backend: shared
// memory, barriers, warp intrinsics and atomics, with CUDA's names and
// signatures.
//
// A block runs on one worker thread, its threads as fibers that switch at
// barriers and warp operations (hostrt/src/block.cpp tells how). Include
// <zivirad/platform.hpp> rather than this header.
#pragma once

#ifdef __NVCC__
#error "zivirad/hostrt_device.hpp is the host stand-in for CUDA's device functions: do not compile it with nvcc"
#endif  // __NVCC__

#include "zivirad/hostrt/internal.hpp"

#include <cstdint>
#include <type_traits>

// Static shared memory in code compiled without the source step (.cpp files,
// the ZIVIRAD_* macros): one instance per worker thread, and a worker runs
// one block at a time to its end, so one instance per running block. Unlike
// dynamic shared memory it is not poisoned when a block starts: it keeps what
// the previous block on the same worker left, and it does not count towards
// the block's limit. In .cu files cu_prelude.hpp redefines __shared__ and
// each block has its own, poisoned (see hostrt/tools/zivirad_cu.cpp).
#define __shared__ static thread_local

// Dynamic shared memory, sized by launch_config::shared_bytes; on the cuda
// backend `extern __shared__ T name[]`. Poisoned when a block starts: 0xFF
// bytes, but under a shuffle schedule a 32-bit word from the seed repeated,
// all bits set but the low 20 (a NaN as float and as double); aligned to 64
// bytes.
#define ZIVIRAD_DYNAMIC_SHARED(T, name) T* const name = static_cast<T*>(::zivirad::hostrt::detail::dynamic_shared())

constexpr int warpSize = 32;

// ---- barriers and fences ----

inline void __syncthreads() { zivirad::hostrt::detail::sync_block(); }
inline int __syncthreads_count(int predicate) {
  return zivirad::hostrt::detail::block_barrier(zivirad::hostrt::detail::block_count, predicate);
}
inline int __syncthreads_and(int predicate) {
  return zivirad::hostrt::detail::block_barrier(zivirad::hostrt::detail::block_and, predicate);
}
inline int __syncthreads_or(int predicate) {
  return zivirad::hostrt::detail::block_barrier(zivirad::hostrt::detail::block_or, predicate);
}
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence_block() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// ---- warp intrinsics ----
//
// The lanes of a mask that have exited take no part: the others go on
// without them. A shuffle whose source lies outside the lane's group of
// width gets the lane's own value, as CUDA says; one whose source is in the
// group but not in the mask, past the block's end or exited is undefined in
// CUDA: here it gives all bits set (NaN for floats) and one line on standard
// error per launch names kernel, block, lane and source lane, and in strict
// mode (ZIVIRAD_HOSTRT_STRICT=1) the launch fails.

inline void __syncwarp(unsigned mask = 0xFFFFFFFFu) {
  zivirad::hostrt::detail::exchange_in_warp(mask, zivirad::hostrt::detail::warp_sync, 0, 0, warpSize);
}
inline unsigned __activemask() { return zivirad::hostrt::detail::warp_active_mask(); }
inline unsigned __ballot_sync(unsigned mask, int predicate) {
  return static_cast<unsigned>(zivirad::hostrt::detail::exchange_in_warp(mask, zivirad::hostrt::detail::warp_ballot,
                                                                         predicate != 0, 0, warpSize));
}
inline int __any_sync(unsigned mask, int predicate) { return __ballot_sync(mask, predicate) != 0; }
inline int __all_sync(unsigned mask, int predicate) {
  // Over the lanes of mask that took part (lanes past the block's end do not).
  const unsigned all = __ballot_sync(mask, 1);
  return __ballot_sync(mask, predicate) == all;
}

template <class T>
T __shfl_sync(unsigned mask, T var, int srcLane, int width = warpSize) {
  return zivirad::hostrt::detail::shuffle(mask, var, zivirad::hostrt::detail::warp_shfl_idx, srcLane, width);
}
template <class T>
T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {
  return zivirad::hostrt::detail::shuffle(mask, var, zivirad::hostrt::detail::warp_shfl_up, static_cast<int>(delta),
                                          width);
}
template <class T>
T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {
  return zivirad::hostrt::detail::shuffle(mask, var, zivirad::hostrt::detail::warp_shfl_down, static_cast<int>(delta),
                                          width);
}
template <class T>
T __shfl_xor_sync(unsigned mask, T var, int laneMask, int width = warpSize) {
  return zivirad::hostrt::detail::shuffle(mask, var, zivirad::hostrt::detail::warp_shfl_xor, laneMask, width);
}

// ---- bit intrinsics ----

inline int __popc(unsigned x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }

// ---- atomics: each returns the old value ----

// Integer arithmetic wraps, as the builtins' does.
#define ZIVIRAD_HOSTRT_ATOMIC_FETCH(name, builtin, op, T)                    \
  inline T name(T* address, T val) {                                         \
    zivirad::hostrt::detail::check_atomic_alignment(address);                \
    if (zivirad::hostrt::detail::in_worker_shared(address)) {                \
      using U = std::make_unsigned_t<T>;                                     \
      const T old = *address;                                                \
      *address = static_cast<T>(static_cast<U>(old) op static_cast<U>(val)); \
      return old;                                                            \
    }                                                                        \
    return builtin(address, val, __ATOMIC_RELAXED);                          \
  }
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicAdd, __atomic_fetch_add, +, int)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicAdd, __atomic_fetch_add, +, unsigned)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicAdd, __atomic_fetch_add, +, unsigned long long)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicSub, __atomic_fetch_sub, -, int)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicSub, __atomic_fetch_sub, -, unsigned)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicAnd, __atomic_fetch_and, &, int)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicAnd, __atomic_fetch_and, &, unsigned)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicAnd, __atomic_fetch_and, &, unsigned long long)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicOr, __atomic_fetch_or, |, int)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicOr, __atomic_fetch_or, |, unsigned)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicOr, __atomic_fetch_or, |, unsigned long long)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicXor, __atomic_fetch_xor, ^, int)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicXor, __atomic_fetch_xor, ^, unsigned)
ZIVIRAD_HOSTRT_ATOMIC_FETCH(atomicXor, __atomic_fetch_xor, ^, unsigned long long)
#undef ZIVIRAD_HOSTRT_ATOMIC_FETCH

inline float atomicAdd(float* address, float val) {
  return zivirad::hostrt::detail::atomic_update(address, [val](float old) { return old + val; });
}
inline double atomicAdd(double* address, double val) {
  return zivirad::hostrt::detail::atomic_update(address, [val](double old) { return old + val; });
}

#define ZIVIRAD_HOSTRT_ATOMIC_MINMAX(T)                                                                     \
  inline T atomicMin(T* address, T val) {                                                                   \
    return zivirad::hostrt::detail::atomic_update(address, [val](T old) { return val < old ? val : old; }); \
  }                                                                                                         \
  inline T atomicMax(T* address, T val) {                                                                   \
    return zivirad::hostrt::detail::atomic_update(address, [val](T old) { return val > old ? val : old; }); \
  }
ZIVIRAD_HOSTRT_ATOMIC_MINMAX(int)
ZIVIRAD_HOSTRT_ATOMIC_MINMAX(unsigned)
ZIVIRAD_HOSTRT_ATOMIC_MINMAX(long long)
ZIVIRAD_HOSTRT_ATOMIC_MINMAX(unsigned long long)
#undef ZIVIRAD_HOSTRT_ATOMIC_MINMAX

inline int atomicExch(int* address, int val) { return zivirad::hostrt::detail::exchange(address, val); }
inline unsigned atomicExch(unsigned* address, unsigned val) { return zivirad::hostrt::detail::exchange(address, val); }
inline unsigned long long atomicExch(unsigned long long* address, unsigned long long val) {
  return zivirad::hostrt::detail::exchange(address, val);
}
inline float atomicExch(float* address, float val) { return zivirad::hostrt::detail::exchange(address, val); }

inline int atomicCAS(int* address, int compare, int val) {
  return zivirad::hostrt::detail::compare_swap(address, compare, val);
}
inline unsigned atomicCAS(unsigned* address, unsigned compare, unsigned val) {
  return zivirad::hostrt::detail::compare_swap(address, compare, val);
}
inline unsigned long long atomicCAS(unsigned long long* address, unsigned long long compare, unsigned long long val) {
  return zivirad::hostrt::detail::compare_swap(address, compare, val);
}
inline unsigned short atomicCAS(unsigned short* address, unsigned short compare, unsigned short val) {
  return zivirad::hostrt::detail::compare_swap(address, compare, val);
}

// CUDA's wrap rules: atomicInc counts up to val, then back to 0; atomicDec
// counts down to 0, then back to val (and from above val to val).
inline unsigned atomicInc(unsigned* address, unsigned val) {
  return zivirad::hostrt::detail::atomic_update(address, [val](unsigned old) { return old >= val ? 0u : old + 1; });
}
inline unsigned atomicDec(unsigned* address, unsigned val) {
  return zivirad::hostrt::detail::atomic_update(address,
                                                [val](unsigned old) { return old == 0 || old > val ? val : old - 1; });
}
