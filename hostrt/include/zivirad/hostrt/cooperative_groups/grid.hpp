// Cooperative groups on the host backend: grid_group, the whole grid of a
// launch (its sync needs cudaLaunchCooperativeKernel), and cluster_group
// where the emulated architecture has clusters.
#pragma once

#include "zivirad/hostrt/cooperative_groups/groups.hpp"

namespace cooperative_groups {

class grid_group : public thread_group {
 public:
  // In a launch other than cudaLaunchCooperativeKernel's, sync fails the
  // launch with a line naming the kernel, and is_valid is false.
  void sync() const { details::hd::grid_barrier(); }
  bool is_valid() const { return valid_; }
  unsigned long long thread_rank() const {
    return details::linear_block() * details::block_threads() + details::linear_thread();
  }
  unsigned long long num_threads() const { return details::grid_blocks() * details::block_threads(); }
  unsigned long long size() const { return num_threads(); }
  unsigned long long block_rank() const { return details::linear_block(); }
  unsigned long long num_blocks() const { return details::grid_blocks(); }
  dim3 block_index() const { return dim3(blockIdx.x, blockIdx.y, blockIdx.z); }
  dim3 dim_blocks() const { return gridDim; }
  dim3 group_dim() const { return dim3(gridDim.x * blockDim.x, gridDim.y * blockDim.y, gridDim.z * blockDim.z); }
  dim3 dim_threads() const { return group_dim(); }

 private:
  grid_group() : thread_group(kind::grid, 0, 0, 0), valid_(details::hd::grid_is_cooperative()) {}
  bool valid_;
  friend grid_group this_grid();
};

inline grid_group this_grid() { return grid_group(); }

#if ZIVIRAD_HOSTRT_CUDA_ARCH >= 900
// A cluster of one block: its sync is the block's.
class cluster_group : public thread_group {
 public:
  static void sync() { __syncthreads(); }
  static unsigned int thread_rank() { return details::linear_thread(); }
  static unsigned int num_threads() { return details::block_threads(); }
  static unsigned int size() { return details::block_threads(); }
  static unsigned int block_rank() { return 0; }
  static unsigned int num_blocks() { return 1; }
  static dim3 block_index() { return dim3(0, 0, 0); }
  static dim3 dim_blocks() { return dim3(1, 1, 1); }

 private:
  cluster_group() : thread_group(kind::block, 0, details::block_threads(), 0) {}
  friend cluster_group this_cluster();
};

inline cluster_group this_cluster() { return cluster_group(); }
#endif  // ZIVIRAD_HOSTRT_CUDA_ARCH >= 900

}  // namespace cooperative_groups
