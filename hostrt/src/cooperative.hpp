// Cooperative launches: every block resident at once, the grid barrier that
// this_grid().sync() waits at, and the occupancy that bounds such a launch.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zivirad::hostrt::detail {

// Blocks of block_threads threads using dynamic_shared bytes of dynamic
// shared memory that one multiprocessor of the emulated device holds at
// once: the least of its block, warp and shared-memory limits; 0 when not
// even one block fits. cudaOccupancyMaxActiveBlocksPerMultiprocessor's value.
int blocks_per_multiprocessor(int block_threads, std::size_t dynamic_shared);

// The most blocks a cooperative launch may have: blocks_per_multiprocessor
// on every multiprocessor, and the host has one per worker.
long long cooperative_max_blocks(int block_threads, std::size_t dynamic_shared);

// The blocks of one cooperative launch at this_grid().sync().
struct grid_barrier_state {
  explicit grid_barrier_state(std::uint64_t blocks) : total(blocks) {}
  std::mutex mutex;
  std::condition_variable released;
  const std::uint64_t total;
  std::uint64_t arrived = 0;   // blocks waiting at the barrier
  std::uint64_t finished = 0;  // blocks that have ended
  std::uint64_t generation = 0;
  bool failed = false;    // a block failed, or blocks wait for ones that ended
  bool stranded = false;  // the latter
};

struct grid_outcome {
  bool ok;
  bool stranded;  // waiting blocks that the finished ones can never join
  std::uint64_t waiting, total, finished;
};

// A block whose threads have all reached this_grid().sync(): waits for the
// others. Not ok when the launch failed meanwhile (a block threw or met a
// barrier error) or some blocks ended without reaching the barrier.
grid_outcome grid_arrive(grid_barrier_state& grid);

// Runs run_block(b) for every block b of the launch, each on a host thread of
// its own, all at once; returns when all have ended. False when one failed
// (threw), or a thread could not be started (said on standard error).
bool run_resident_blocks(grid_barrier_state& grid, function_ref<void(std::uint64_t)> run_block);

}  // namespace zivirad::hostrt::detail
