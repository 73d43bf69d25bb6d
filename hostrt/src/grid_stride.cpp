// The grid-stride executor's source: the split of a launch into ranges, the
// ranges' state storage and the choice of the passes' instruction set.
#include "zivirad/hostrt/internal.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <new>

namespace zivirad::hostrt::detail {
namespace {

// A range's states stay within this, so they stay in the L1 cache beside the
// rows of items streaming through it.
constexpr long long max_state_bytes = 16 << 10;
// Range widths are multiples of this many threads (whole vectors of items).
constexpr long long width_quantum = 16;
// Ranges per worker where each is still this many threads wide.
constexpr long long ranges_per_worker = 4;
constexpr long long balanced_width = 1024;

// Room for the states of one range on the calling worker, kept between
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

// Threads per range: as wide as the state budget allows, in a number of
// ranges that is a multiple of the worker count, so the pool ends together
// (parallel_for gives party w the contiguous share [n w / P, n (w + 1) / P)
// of the parts first: with n a multiple of P, the same count for each);
// several ranges per worker where they stay wide, so a worker held up by
// another process does not hold up the launch.
// Streaming stores with several workers: there memory is the bound, and they
// spare it the read of every line written; one core writes as fast with plain
// stores, without the staging copy.
grid_stride_split split_grid_stride(long long threads, std::size_t state_size, int workers) {
  const long long cap =
      std::max(width_quantum, max_state_bytes / static_cast<long long>(std::max<std::size_t>(state_size, 1)));
  long long ranges = ceil_div(threads, cap);
  if (threads / (workers * ranges_per_worker) >= balanced_width) ranges = std::max(ranges, workers * ranges_per_worker);
  ranges = std::min(workers * ceil_div(ranges, workers), ceil_div(threads, width_quantum));
  long long width = width_quantum * ceil_div(ceil_div(threads, ranges), width_quantum);
  width = std::max(width, ceil_div(threads, INT_MAX));  // the range count fits an int
  return {width, static_cast<int>(ceil_div(threads, width)), workers > 1};
}

}  // namespace zivirad::hostrt::detail

namespace zivirad::hostrt {

bool grid_stride_avx2() { return detail::use_avx2.load(std::memory_order_relaxed); }

void set_grid_stride_avx2(bool allowed) {
  detail::use_avx2.store(allowed && detail::processor_has_avx2(), std::memory_order_relaxed);
}

}  // namespace zivirad::hostrt
