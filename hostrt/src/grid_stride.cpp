// The grid-stride executor's source: the split of a launch into slabs, the
// slabs' state storage and the choice of the passes' instruction set.
#include "zivirad/hostrt/internal.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <new>

namespace zivirad::hostrt::detail {
namespace {

// A chunk's states stay within this, so they stay in the near caches beside
// the rows of items streaming through it (a chunk's piece of a row is then
// long enough for the prefetchers: measured in bench_grid_stride,
// bench/README.md); a slab's within the
// second, the L2 cache, from which they come back once per block of rows.
constexpr long long max_state_bytes = 64 << 10;
constexpr long long max_slab_state_bytes = 1 << 20;
// Slab and chunk widths are multiples of this many threads (whole vectors of
// items).
constexpr long long width_quantum = 16;
// Slabs per worker where each is still this many threads wide.
constexpr long long slabs_per_worker = 4;
constexpr long long balanced_width = 1024;

// Room for the states of one slab on the calling worker, kept between
// launches and grown when a launch needs more. Plain thread-locals, released
// when the thread ends; a launch after that (from a static destructor, on the
// main thread) gets new room.
thread_local void* storage_data = nullptr;
thread_local std::size_t storage_size = 0;

void release_storage() {
  ::operator delete(storage_data, std::align_val_t(grid_stride_alignment));
  storage_data = nullptr;
  storage_size = 0;
}

struct storage_releaser {
  ~storage_releaser() { release_storage(); }
};
thread_local storage_releaser releaser;

bool processor_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2");
#else   // !(defined(__x86_64__) && defined(__GNUC__))
  return false;
#endif  // defined(__x86_64__) && defined(__GNUC__)
}

std::atomic<bool> use_avx2{processor_has_avx2()};

long long ceil_div(long long a, long long b) { return (a + b - 1) / b; }

}  // namespace

void* grid_stride_storage(std::size_t bytes) {
  (void)&releaser;  // odr-use: constructs it on this thread
  if (bytes > storage_size) {
    release_storage();
    storage_data = ::operator new(bytes, std::align_val_t(grid_stride_alignment));
    storage_size = bytes;
  }
  return storage_data;
}

// Slabs: one per worker where one worker runs, so it reads its memory once
// and in order; with several workers a multiple of the worker count, so the
// pool ends together (parallel_for gives party w the contiguous share
// [n w / P, n (w + 1) / P) of the parts first: with n a multiple of P, the
// same count for each), and several per worker where they stay wide, so a
// worker held up by another process does not hold up the launch. A slab's
// states stay within the L2 budget; a chunk's within the L1 budget.
grid_stride_split split_grid_stride(long long threads, std::size_t state_size, int workers) {
  workers = std::max(workers, 1);
  const long long size = static_cast<long long>(std::max<std::size_t>(state_size, 1));
  const long long cap = std::max(width_quantum, max_state_bytes / size / width_quantum * width_quantum);
  long long slabs = 1;
  if (workers > 1 && threads / (workers * slabs_per_worker) >= balanced_width) slabs = workers * slabs_per_worker;
  if (workers > 1) slabs = std::max<long long>(slabs, workers);
  // Overflow-free ceil(threads * size / max_slab_state_bytes).
  const long long per_slab = std::max(1LL, max_slab_state_bytes / size);
  slabs = std::max(slabs, ceil_div(threads, per_slab));
  if (workers > 1) slabs = workers * ceil_div(slabs, workers);
  slabs = std::min(slabs, ceil_div(threads, width_quantum));
  long long width = width_quantum * ceil_div(ceil_div(threads, slabs), width_quantum);
  width = std::max(width, ceil_div(threads, INT_MAX));  // the slab count fits an int
  const long long chunks = ceil_div(width, cap);
  const long long chunk = std::min(width, width_quantum * ceil_div(ceil_div(width, chunks), width_quantum));
  return {width, static_cast<int>(ceil_div(threads, width)), static_cast<int>(chunk)};
}

}  // namespace zivirad::hostrt::detail

namespace zivirad::hostrt {

bool grid_stride_avx2() { return detail::use_avx2.load(std::memory_order_relaxed); }

void set_grid_stride_avx2(bool allowed) {
  detail::use_avx2.store(allowed && detail::processor_has_avx2(), std::memory_order_relaxed);
}

}  // namespace zivirad::hostrt
