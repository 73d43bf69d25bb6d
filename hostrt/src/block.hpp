// Launches of blocks whose threads cooperate: shapes, and running a grid.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include <cstddef>

namespace zivirad::hostrt::detail {

struct running_kernel;

struct launch_shape {
  dim3 grid;
  dim3 block;
  std::size_t shared_bytes;
};

// Limits of a launch, as a GPU without opt-ins has them.
inline constexpr unsigned max_block_threads = 1024;
inline constexpr unsigned max_block_z = 64;
inline constexpr unsigned max_grid_x = 0x7FFFFFFFu;
inline constexpr unsigned max_grid_yz = 65535;
inline constexpr std::size_t max_shared_bytes = 48 * 1024;

// Runs every block of a shape checked by the launch (launch.cpp) on the worker pool. False when a block
// failed: its kernel threw, or it met a barrier error (said on standard
// error, once per launch); the blocks not yet started are then skipped.
// kernel: what the fault handler names while a block runs.
bool run_grid(const launch_shape& shape, thread_body body, const running_kernel* kernel);

}  // namespace zivirad::hostrt::detail
