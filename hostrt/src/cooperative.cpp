// Cooperative launches: every block on a host thread of its own, so all are
// resident while any waits at this_grid().sync() (a worker runs a block to
// its end, and __shared__ variables are thread-locals: one host thread a
// block keeps each block's own across the barrier), and no more of them run
// at a time than there are workers. The launch is bounded as on a GPU, by
// the blocks the multiprocessors hold at once; the host counts one
// multiprocessor per worker.
#include "cooperative.hpp"

#include "errors.hpp"
#include "worker_pool.hpp"

#include "zivirad/hostrt/emulated_device.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace zivirad::hostrt::detail {

int blocks_per_multiprocessor(int block_threads, std::size_t dynamic_shared) {
  const emulated_device_limits& d = emulated_device;
  if (block_threads <= 0 || block_threads > d.max_threads_per_block) return 0;
  if (dynamic_shared > d.shared_bytes_per_block_optin) return 0;
  // Threads are given out a warp at a time.
  const int warps = (block_threads + d.warp_size - 1) / d.warp_size;
  int blocks = std::min(d.max_blocks_per_multiprocessor, d.max_threads_per_multiprocessor / d.warp_size / warps);
  if (dynamic_shared > 0)
    blocks = std::min<long long>(blocks, static_cast<long long>(d.shared_bytes_per_multiprocessor / dynamic_shared));
  return blocks;
}

long long cooperative_max_blocks(int block_threads, std::size_t dynamic_shared) {
  return static_cast<long long>(blocks_per_multiprocessor(block_threads, dynamic_shared)) * pool_workers();
}

grid_barrier_state::grid_barrier_state(std::uint64_t blocks, int workers_)
    : total(blocks),
      workers(static_cast<std::uint64_t>(workers_ > 0 ? workers_ : 1)),
      turn(new std::condition_variable[blocks]),
      granted(new bool[blocks]()) {
  ready.reserve(blocks);
}

namespace {

// The position of the block that the calling thread runs.
thread_local std::uint64_t own_position = 0;

// Hands turns to the blocks ready for one, in order, while workers are free.
// Called with the lock held.
void grant_turns(grid_barrier_state& g) {
  while (g.running < g.workers && g.next_ready < g.ready.size()) {
    const std::uint64_t p = g.ready[g.next_ready++];
    g.granted[p] = true;
    ++g.running;
    g.turn[p].notify_one();
  }
  if (g.next_ready == g.ready.size()) {
    g.ready.clear();
    g.next_ready = 0;
  }
}

// Wakes every block: the launch has failed.
void fail(grid_barrier_state& g, bool stranded) {
  g.failed = true;
  g.stranded = stranded;
  for (std::uint64_t p = 0; p < g.total; ++p) g.turn[p].notify_one();
}

// Waits for the calling block's turn; false when the launch failed first.
bool wait_for_turn(grid_barrier_state& g, std::unique_lock<std::mutex>& lock, std::uint64_t p) {
  g.turn[p].wait(lock, [&] { return g.granted[p] || g.failed; });
  if (!g.granted[p]) return false;
  g.granted[p] = false;
  return true;
}

// A block has ended, failed or not: it gives up its turn, and blocks waiting
// for it learn of it.
void grid_leave(grid_barrier_state& g, bool failed) {
  std::lock_guard<std::mutex> lock(g.mutex);
  ++g.finished;
  --g.running;
  if (g.failed) return;
  if (failed)
    fail(g, false);
  else if (g.arrived > 0 && g.arrived + g.finished == g.total)
    fail(g, true);
  else
    grant_turns(g);
}

}  // namespace

grid_outcome grid_arrive(grid_barrier_state& g) {
  const std::uint64_t p = own_position;
  std::unique_lock<std::mutex> lock(g.mutex);
  const auto outcome = [&g](bool ok) { return grid_outcome{ok, g.stranded, g.arrived, g.total, g.finished}; };
  if (g.failed) return outcome(false);
  --g.running;
  ++g.arrived;
  if (g.arrived + g.finished == g.total) {
    if (g.finished > 0) {
      fail(g, true);
      return outcome(false);
    }
    // All are here: every block waits for its turn again, in order.
    g.arrived = 0;
    for (std::uint64_t q = 0; q < g.total; ++q) g.ready.push_back(q);
  }
  grant_turns(g);
  return outcome(wait_for_turn(g, lock, p));
}

bool run_resident_blocks(grid_barrier_state& grid, function_ref<std::uint64_t(std::uint64_t)> block_at,
                         function_ref<void(std::uint64_t)> run_block) {
  std::vector<std::thread> threads;
  std::atomic<bool> ok{true};
  auto block_main = [&grid, &ok, block_at, run_block](std::uint64_t p) {
    const kernel_thread_scope in_kernel;
    own_position = p;
    {
      std::unique_lock<std::mutex> lock(grid.mutex);
      if (!wait_for_turn(grid, lock, p)) {
        ++grid.finished;  // never ran
        return;
      }
    }
    bool failed = false;
    try {
      run_block(block_at(p));
    } catch (...) {
      failed = true;
      ok.store(false, std::memory_order_relaxed);
    }
    grid_leave(grid, failed);
  };
  {
    std::lock_guard<std::mutex> lock(grid.mutex);
    for (std::uint64_t p = 0; p < grid.total; ++p) grid.ready.push_back(p);
    grant_turns(grid);
  }
  std::uint64_t started = 0;
  try {
    threads.reserve(grid.total);
    for (; started < grid.total; ++started) threads.emplace_back(block_main, started);
  } catch (...) {
    std::fprintf(stderr, "zivirad hostrt: started %llu of %llu threads for the blocks of a cooperative launch\n",
                 static_cast<unsigned long long>(started), static_cast<unsigned long long>(grid.total));
    ok.store(false);
    std::lock_guard<std::mutex> lock(grid.mutex);
    if (!grid.failed) fail(grid, false);
  }
  for (std::thread& t : threads) t.join();
  return ok.load();
}

cudaError_t launch_error(cudaError_t error) { return set_last_error(error); }

namespace {

struct registered_launcher {
  const void* func;
  args_launcher launcher;
};
std::mutex launchers_mutex;
std::vector<registered_launcher>& launchers() {
  static std::vector<registered_launcher> v;
  return v;
}

}  // namespace

void register_args_launcher(const void* func, args_launcher launcher) {
  std::lock_guard<std::mutex> lock(launchers_mutex);
  for (registered_launcher& r : launchers())
    if (r.func == func) {
      r.launcher = launcher;
      return;
    }
  launchers().push_back(registered_launcher{func, launcher});
}

args_launcher find_args_launcher(const void* func) {
  std::lock_guard<std::mutex> lock(launchers_mutex);
  for (const registered_launcher& r : launchers())
    if (r.func == func) return r.launcher;
  return nullptr;
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;

cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem, cudaStream_t stream) {
  if (func == nullptr) return hr::set_last_error(cudaErrorInvalidDeviceFunction);
  const hr::args_launcher launcher = hr::find_args_launcher(func);
  if (launcher == nullptr) {
    std::fprintf(stderr,
                 "zivirad hostrt: cudaLaunchCooperativeKernel was given a kernel's address alone, and no launcher "
                 "knows its parameters: pass the kernel itself, not cast to void*\n");
    return hr::set_last_error(cudaErrorInvalidDeviceFunction);
  }
  return launcher(func, gridDim, blockDim, args, sharedMem, stream);
}
