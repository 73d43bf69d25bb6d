// hostrt: the lockstep launcher of grid-stride ops.
#include "zivirad/hostrt.hpp"

#include "launch.hpp"
#include "pool.hpp"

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

// Room for the states of one range on the calling worker, kept between
// launches and grown when a launch needs more. Plain thread-locals, released
// when the thread ends; a launch after that (from a static destructor, on the
// main thread) gets new room.
thread_local void* storage_data = nullptr;
thread_local std::size_t storage_size = 0;

void release_storage() {
  ::operator delete(storage_data, std::align_val_t(lockstep_alignment));
  storage_data = nullptr;
  storage_size = 0;
}

struct storage_releaser {
  ~storage_releaser() { release_storage(); }
};
thread_local storage_releaser releaser;

void* reserve_storage(std::size_t bytes) {
  (void)&releaser;  // odr-use: constructs it on this thread
  if (bytes > storage_size) {
    release_storage();
    storage_data = ::operator new(bytes, std::align_val_t(lockstep_alignment));
    storage_size = bytes;
  }
  return storage_data;
}

bool processor_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2");
#else   // !(defined(__x86_64__) && defined(__GNUC__))
  return false;
#endif  // defined(__x86_64__) && defined(__GNUC__)
}

std::atomic<bool> use_avx2{processor_has_avx2()};

long long ceil_div(long long a, long long b) { return (a + b - 1) / b; }

// Threads per range: as wide as the state budget allows, in a number of
// ranges that is a multiple of the worker count, so the pool ends together.
long long range_width(long long threads, std::size_t state_size, int workers) {
  const long long cap = std::max(width_quantum, max_state_bytes / static_cast<long long>(state_size));
  long long ranges = ceil_div(threads, cap);
  ranges = std::min(workers * ceil_div(ranges, workers), ceil_div(threads, width_quantum));
  long long width = width_quantum * ceil_div(ceil_div(threads, ranges), width_quantum);
  return std::max(width, ceil_div(threads, INT_MAX));  // the range count fits an int
}

}  // namespace

bool lockstep_avx2() { return use_avx2.load(std::memory_order_relaxed); }

void set_lockstep_avx2(bool allowed) { use_avx2.store(allowed && processor_has_avx2(), std::memory_order_relaxed); }

void launch_lockstep(int nblocks, int nthreads, std::size_t state_size, lockstep_body body) {
  if (!launch_allowed(nblocks, nthreads)) return;
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  const long long width = range_width(threads, state_size, pool_workers());
  const int ranges = static_cast<int>(ceil_div(threads, width));
  auto run_range = [&](int r) {
    const long long first = r * width;
    const int count = static_cast<int>(std::min(width, threads - first));
    void* states = reserve_storage(state_size * static_cast<std::size_t>(count));
    const block_scope scope(nblocks, nthreads, static_cast<int>(first / nthreads));
    body(first, count, states);
  };
  if (!parallel_for(ranges, run_range)) kernel_failed(cudaErrorLaunchFailure);
}

}  // namespace zivirad::hostrt::detail
