// Cooperative launches: every block resident at once, the grid barrier that
// this_grid().sync() waits at, and the occupancy that bounds such a launch.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zivirad::hostrt::detail {

// Blocks of block_threads threads using dynamic_shared bytes of dynamic
// shared memory that one multiprocessor of the emulated device holds at
// once: the least of its block, warp and shared-memory limits; 0 when not
// even one block fits. cudaOccupancyMaxActiveBlocksPerMultiprocessor's value.
int blocks_per_multiprocessor(int block_threads, std::size_t dynamic_shared);

// The most blocks a cooperative launch may have: blocks_per_multiprocessor
// on every multiprocessor, and the host has one per worker.
long long cooperative_max_blocks(int block_threads, std::size_t dynamic_shared);

// The blocks of one cooperative launch: each has a host thread, and at most
// `workers` of them run at a time (one a multiprocessor, as the workers run
// the blocks of other launches). A block takes a turn to start, gives it up
// at this_grid().sync() and when it ends, and takes one again once the
// barrier is complete; turns go in the order of positions 0, 1, ..., so one
// worker runs the blocks one after another, in the schedule's order.
struct grid_barrier_state {
  grid_barrier_state(std::uint64_t blocks, int workers);
  std::mutex mutex;
  const std::uint64_t total;
  const std::uint64_t workers;
  std::uint64_t running = 0;         // blocks that hold a turn
  std::uint64_t arrived = 0;         // blocks waiting at the barrier
  std::uint64_t finished = 0;        // blocks that have ended
  bool failed = false;               // a block failed, or blocks wait for ones that ended
  bool stranded = false;             // the latter
  std::vector<std::uint64_t> ready;  // positions waiting for a turn, first at next_ready
  std::size_t next_ready = 0;
  std::unique_ptr<std::condition_variable[]> turn;  // one a position
  std::unique_ptr<bool[]> granted;
};

struct grid_outcome {
  bool ok;
  bool stranded;  // waiting blocks that the finished ones can never join
  std::uint64_t waiting, total, finished;
};

// A block whose threads have all reached this_grid().sync(): waits for the
// others, then for its turn. Not ok when the launch failed meanwhile (a block
// threw or met a barrier error) or some blocks ended without reaching the
// barrier.
grid_outcome grid_arrive(grid_barrier_state& grid);

// Runs run_block(block_at(p)) for every position p of the launch, each on a
// host thread of its own, all resident at once; returns when all have ended.
// False when one failed (threw), or a thread could not be started (said on
// standard error).
bool run_resident_blocks(grid_barrier_state& grid, function_ref<std::uint64_t(std::uint64_t)> block_at,
                         function_ref<void(std::uint64_t)> run_block);

}  // namespace zivirad::hostrt::detail
