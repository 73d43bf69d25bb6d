// Function qualifiers, the CUDA runtime API and kernel launch for both backends.
#pragma once

#include "zivirad/config.hpp"

#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#if ZIVIRAD_BACKEND_CUDA
// Plain C++ sources get the runtime API; kernels and launches need nvcc.
#include <cuda_runtime.h>
#define ZIVIRAD_HD __host__ __device__
#define ZIVIRAD_DEVICE __device__
#define ZIVIRAD_KERNEL __global__
#else  // !ZIVIRAD_BACKEND_CUDA
#include "zivirad/hostrt.hpp"
#define ZIVIRAD_HD
#define ZIVIRAD_DEVICE
#define ZIVIRAD_KERNEL
#endif  // ZIVIRAD_BACKEND_CUDA

namespace zivirad {

namespace detail {
template <class... T>
inline constexpr bool all_trivially_copyable = (std::is_trivially_copyable_v<T> && ...);
}  // namespace detail

// Starts kernel on a one-dimensional grid of nblocks blocks of nthreads
// threads, default stream, no dynamic shared memory. The arguments are copied
// by value, as a real launch copies them to the GPU. A bad launch shape is
// reported through cudaGetLastError, as with the triple-chevron launch.
#if !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)
template <class... P, class... A>
void launch_kernel(void (*kernel)(P...), int nblocks, int nthreads, A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "launch_kernel: wrong number of kernel arguments");
  static_assert(detail::all_trivially_copyable<std::decay_t<P>...>, "kernel arguments must be trivially copyable");
#if ZIVIRAD_BACKEND_CUDA
  kernel<<<nblocks, nthreads>>>(std::forward<A>(args)...);
#else   // !ZIVIRAD_BACKEND_CUDA
  const std::tuple<std::decay_t<P>...> params(std::forward<A>(args)...);
  auto body = [kernel, &params]() { std::apply(kernel, params); };
  const auto pointers = std::apply([](const auto&... a) { return hostrt::detail::kernel_pointers(a...); }, params);
  hostrt::detail::launch(nblocks, nthreads, hostrt::detail::thread_body(body), pointers.address, pointers.count);
#endif  // ZIVIRAD_BACKEND_CUDA
}
#endif  // !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)

// ---- grid-stride kernels ----
//
// Most kernels have one shape: GPU thread g (global index, S threads in the
// grid) keeps a private state, visits the items g, g + S, g + 2S, ... below n
// in that order and ends by writing its result. Such a kernel is written as an
// op: a trivially copyable struct holding the kernel's arguments, with
//
//   struct state { ... };                          // one thread's private state
//   ZIVIRAD_HD state start(int g) const;           // thread g begins
//   ZIVIRAD_HD void visit(state& s, int i) const;  // item i = g, g + S, ... < n, in order
//   ZIVIRAD_HD void finish(state& s, int g) const; // thread g ends
//
// Threads must be independent: a thread reads and writes only its own items
// and results. The state must be trivially copyable. On the host backend the
// executor runs ranges of consecutive threads in lockstep, row by row (the
// k-th items of the range's threads are contiguous), ranges spread over the
// worker pool; every thread still sees its own items in increasing order with
// its own state, so results are bit-identical to thread-by-thread execution.
// The index objects are valid in start and finish; visit must not read
// blockIdx or threadIdx.

namespace detail {
template <class Op>
inline constexpr bool valid_grid_stride_op =
    std::is_trivially_copyable_v<Op>&& std::is_trivially_copyable_v<typename Op::state>;
}  // namespace detail

#if !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)
// One GPU thread's whole walk, for use inside a kernel body. Index arithmetic
// is 64-bit, so neither a large grid nor n close to INT_MAX overflows.
template <class Op>
ZIVIRAD_DEVICE inline void grid_stride_thread(const Op& op, int n) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  typename Op::state s = op.start(static_cast<int>(g));
  for (long long i = g; i < n; i += stride) op.visit(s, static_cast<int>(i));
  op.finish(s, static_cast<int>(g));
}
#endif  // !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)

#if ZIVIRAD_BACKEND_CUDA && defined(__CUDACC__)
namespace detail {
template <class Op>
ZIVIRAD_KERNEL void grid_stride_kf(const Op op, int n) {
  grid_stride_thread(op, n);
}
}  // namespace detail
#endif  // ZIVIRAD_BACKEND_CUDA && defined(__CUDACC__)

#if !ZIVIRAD_BACKEND_CUDA
namespace detail {
// Rows per pass of the lockstep executor: several streams of items in flight
// without the rows evicting each other from the cache, and few enough for the
// compiler to vectorise the pass.
inline constexpr int lockstep_rows = 4;

// Passes of `rows` whole rows over the threads [first, first + count) from
// row base on, while every thread has an item in each of them: each thread
// takes its state through its `rows` items before the next thread. Returns the
// base of the first row left.
template <int rows, class Op>
[[gnu::always_inline]] inline long long grid_stride_passes(const Op& o, typename Op::state* states, long long base,
                                                           int count, long long stride, int n) {
  for (; base + (rows - 1) * stride + count <= n; base += rows * stride) {
    int row[rows];
    for (int r = 0; r < rows; ++r) row[r] = static_cast<int>(base + r * stride);
    for (int t = 0; t < count; ++t) {
      typename Op::state s = states[t];
      for (int r = 0; r < rows; ++r) o.visit(s, row[r] + t);
      states[t] = s;
    }
  }
  return base;
}

template <class Op>
long long grid_stride_passes_baseline(const Op& o, typename Op::state* states, long long base, int count,
                                      long long stride, int n) {
  return grid_stride_passes<lockstep_rows>(o, states, base, count, stride, n);
}

// The same passes compiled for AVX2, where the processor has it: twice the
// vector width for ops whose visit is arithmetic (the random fills are bound
// by it at baseline x86-64). No fused multiply-add, so the bits are the same.
#if defined(__x86_64__) && defined(__GNUC__)
template <class Op>
[[gnu::target("avx2")]] long long grid_stride_passes_avx2(const Op& o, typename Op::state* states, long long base,
                                                          int count, long long stride, int n) {
  return grid_stride_passes<lockstep_rows>(o, states, base, count, stride, n);
}
#endif  // defined(__x86_64__) && defined(__GNUC__)

// The grid threads [first, first + count) in lockstep: all start, then the
// rows of items in order (row k holds item first + k * stride + t for thread
// first + t; only the last row may be partial, its tail threads have no item),
// then all finish. storage has room for count states.
template <class Op>
void grid_stride_threads(const Op& op, long long first, int count, int nthreads, long long stride, int n,
                         void* storage) {
  using state = typename Op::state;
  state* const states = static_cast<state*>(storage);
  const Op o = op;  // a local copy: nothing stored through the items aliases it
  auto enter_thread = [nthreads](long long g) {
    blockIdx = uint3{static_cast<unsigned>(g / nthreads), 0, 0};
    threadIdx = uint3{static_cast<unsigned>(g % nthreads), 0, 0};
  };
  for (int t = 0; t < count; ++t) {
    enter_thread(first + t);
    ::new (static_cast<void*>(states + t)) state(o.start(static_cast<int>(first + t)));
  }
#if defined(__x86_64__) && defined(__GNUC__)
  long long base = hostrt::detail::lockstep_avx2() ? grid_stride_passes_avx2(o, states, first, count, stride, n)
                                                   : grid_stride_passes_baseline(o, states, first, count, stride, n);
#else                                 // !(defined(__x86_64__) && defined(__GNUC__))
  long long base = grid_stride_passes_baseline(o, states, first, count, stride, n);
#endif                                // defined(__x86_64__) && defined(__GNUC__)
  for (; base < n; base += stride) {  // the rows left, one at a time
    const int row = static_cast<int>(base);
    const int items = n - base < count ? static_cast<int>(n - base) : count;
    for (int t = 0; t < items; ++t) o.visit(states[t], row + t);
  }
  for (int t = 0; t < count; ++t) {
    enter_thread(first + t);
    o.finish(states[t], static_cast<int>(first + t));
  }
}
}  // namespace detail
#endif  // !ZIVIRAD_BACKEND_CUDA

// Runs op over the items [0, n) on a one-dimensional grid of nblocks blocks of
// nthreads threads: grid_stride_thread in a generic kernel under nvcc, the
// lockstep executor on the host backend. The op is copied by value, as kernel
// arguments are; a bad launch shape is reported through cudaGetLastError and
// runs nothing, as with launch_kernel.
#if !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)
template <class Op>
void launch_grid_stride(const Op& op, int nblocks, int nthreads, int n) {
  static_assert(detail::valid_grid_stride_op<Op>, "a grid-stride op and its state must be trivially copyable");
#if ZIVIRAD_BACKEND_CUDA
  detail::grid_stride_kf<Op><<<nblocks, nthreads>>>(op, n);
#else   // !ZIVIRAD_BACKEND_CUDA
  using state = typename Op::state;
  static_assert(alignof(state) <= hostrt::detail::lockstep_alignment, "grid-stride state over-aligned");
  const Op params = op;
  const long long stride = static_cast<long long>(nblocks) * nthreads;
  auto body = [&params, nthreads, stride, n](long long first, int count, void* states) {
    detail::grid_stride_threads(params, first, count, nthreads, stride, n, states);
  };
  hostrt::detail::launch_lockstep(nblocks, nthreads, sizeof(state), hostrt::detail::lockstep_body(body));
#endif  // ZIVIRAD_BACKEND_CUDA
}
#endif  // !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)

}  // namespace zivirad
