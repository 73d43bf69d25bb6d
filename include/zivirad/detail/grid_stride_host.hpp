// The host backend's executor of grid-stride ops (included by zivirad/platform.hpp).
//
// A launch of S = nblocks * nthreads threads over n items is split into
// ranges of consecutive threads; the ranges run on the worker pool, each as
// one part of a hostrt launch. A range holds its threads' states in an array
// and walks the items row by row (row k holds item k * S + g for thread g, so
// a range's items of one row are contiguous): all threads start, then passes
// over the rows take every thread's state through its items of a few rows in
// turn, then all finish. Each thread still visits its own items in increasing
// order with its own state, so the bits are those of thread-by-thread
// execution for any split and any worker count.
//
// blockIdx and threadIdx hold the thread's indices in start and finish. In
// the passes they hold values no thread has: blockIdx.x is 0xFFFFFFFF and
// threadIdx.x is 0x80000000 + blockDim.x, so the usual global index
// blockIdx.x * blockDim.x + threadIdx.x is 0x80000000 (INT_MIN as an int),
// and an op that wrongly reads them in visit addresses memory far outside its
// buffers instead of giving quietly wrong results.
#pragma once

#include "zivirad/hostrt.hpp"

#include <cstddef>
#include <new>

namespace zivirad::detail {

// ---- in the executor's source ----

// The split of a launch's threads into ranges: `ranges` ranges of `width`
// threads (the last may be shorter).
struct grid_stride_split {
  long long width;
  int ranges;
};
grid_stride_split split_grid_stride(long long threads, std::size_t state_size);

// Room for bytes of states on the calling thread, aligned to
// grid_stride_alignment, kept from launch to launch.
inline constexpr std::size_t grid_stride_alignment = 64;
void* grid_stride_storage(std::size_t bytes);

// Whether the passes run compiled for AVX2: where the processor has it, unless
// turned off (for tests of the baseline code).
bool grid_stride_avx2();
void set_grid_stride_avx2(bool allowed);

// ---- the passes ----

// Rows per pass: several streams of items in flight without the rows evicting
// each other from the cache, and few enough for the compiler to vectorise the
// pass.
inline constexpr int grid_stride_rows = 4;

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
  return grid_stride_passes<grid_stride_rows>(o, states, base, count, stride, n);
}

// The same passes compiled for AVX2: twice the vector width for ops whose visit
// is arithmetic (the random fills are bound by it at baseline x86-64). No
// fused multiply-add, so the bits are the same.
#if defined(__x86_64__) && defined(__GNUC__)
template <class Op>
[[gnu::target("avx2")]] long long grid_stride_passes_avx2(const Op& o, typename Op::state* states, long long base,
                                                          int count, long long stride, int n) {
  return grid_stride_passes<grid_stride_rows>(o, states, base, count, stride, n);
}
#endif  // defined(__x86_64__) && defined(__GNUC__)

// The grid threads [first, first + count) in lockstep: all start, then the
// rows of items in order (only the last row may be partial, its tail threads
// have no item), then all finish. states has room for count states.
template <class Op>
void grid_stride_range(const Op& op, long long first, int count, int nthreads, long long stride, int n,
                       typename Op::state* states) {
  using state = typename Op::state;
  const Op o = op;  // a local copy: nothing stored through the items aliases it
  auto enter_thread = [nthreads](long long g) {
    blockIdx = uint3{static_cast<unsigned>(g / nthreads), 0, 0};
    threadIdx = uint3{static_cast<unsigned>(g % nthreads), 0, 0};
  };
  for (int t = 0; t < count; ++t) {
    enter_thread(first + t);
    ::new (static_cast<void*>(states + t)) state(o.start(static_cast<int>(first + t)));
  }
  blockIdx = uint3{0xFFFFFFFFu, 0, 0};
  threadIdx = uint3{0x80000000u + static_cast<unsigned>(nthreads), 0, 0};
#if defined(__x86_64__) && defined(__GNUC__)
  long long base = grid_stride_avx2() ? grid_stride_passes_avx2(o, states, first, count, stride, n)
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

template <class Op>
void run_grid_stride_host(const Op& op, int nblocks, int nthreads, int n) {
  using state = typename Op::state;
  static_assert(alignof(state) <= grid_stride_alignment, "grid-stride state over-aligned");
  const Op params = op;
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  const grid_stride_split split = split_grid_stride(nblocks > 0 && nthreads > 0 ? threads : 1, sizeof(state));
  auto run_range = [&](int r) {
    const long long first = r * split.width;
    const int count = static_cast<int>(threads - first < split.width ? threads - first : split.width);
    state* states = static_cast<state*>(grid_stride_storage(sizeof(state) * static_cast<std::size_t>(count)));
    grid_stride_range(params, first, count, nthreads, threads, n, states);
  };
  hostrt::detail::launch(nblocks, nthreads, split.ranges, hostrt::detail::part_body(run_range));
}

}  // namespace zivirad::detail
