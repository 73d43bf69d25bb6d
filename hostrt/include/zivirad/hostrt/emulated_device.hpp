// The GPU the host backend emulates: one compute capability and its limits,
// the one source of every value a program can see of it (__CUDA_ARCH__,
// device properties and attributes, occupancy, launch checks).
#pragma once

#include <cstddef>

// Compute capability 8.0: warp-wide reductions (__reduce_*_sync), match and
// nanosleep, bfloat16 arithmetic and grid synchronisation are all there.
#define ZIVIRAD_HOSTRT_CUDA_ARCH 800

// The CUDA release whose runtime API and headers are followed: 12.8.
#define ZIVIRAD_HOSTRT_CUDART_VERSION 12080
#define ZIVIRAD_HOSTRT_CUDA_VERSION_MAJOR 12
#define ZIVIRAD_HOSTRT_CUDA_VERSION_MINOR 8
// nvcc's build number (__CUDACC_VER_BUILD__): none, this is not nvcc.
#define ZIVIRAD_HOSTRT_CUDA_VERSION_BUILD 0

namespace zivirad::hostrt {

struct emulated_device_limits {
  int compute_major = ZIVIRAD_HOSTRT_CUDA_ARCH / 100;
  int compute_minor = ZIVIRAD_HOSTRT_CUDA_ARCH / 10 % 10;
  int warp_size = 32;
  int max_threads_per_block = 1024;
  int max_block_dim[3] = {1024, 1024, 64};
  int max_grid_dim[3] = {2147483647, 65535, 65535};
  int max_threads_per_multiprocessor = 2048;
  int max_blocks_per_multiprocessor = 32;
  int registers_per_block = 65536;
  int registers_per_multiprocessor = 65536;
  std::size_t shared_bytes_per_block = 48 * 1024;            // without opting in
  std::size_t shared_bytes_per_block_optin = 163 * 1024;     // cudaFuncAttributeMaxDynamicSharedMemorySize's ceiling
  std::size_t shared_bytes_per_multiprocessor = 164 * 1024;  // what the blocks resident on one multiprocessor share
  std::size_t constant_bytes = 64 * 1024;
  int l2_cache_bytes = 40 * 1024 * 1024;
  std::size_t reserved_shared_bytes_per_block = 1024;  // what the runtime keeps of a block's shared memory
  // Placeholders where the host has no such thing: the clocks (kHz) and
  // memory bus of a device of this generation, and the registers a thread
  // uses, set so that registers never limit occupancy below threads.
  int clock_rate_khz = 1410000;
  int memory_clock_rate_khz = 1215000;
  int memory_bus_width_bits = 5120;
  int registers_per_thread = registers_per_multiprocessor / max_threads_per_multiprocessor;
  // Alignments: of an allocation's start, and of the pitch cudaMallocPitch
  // picks (texturePitchAlignment reports it).
  std::size_t texture_alignment = 512;
  std::size_t pitch_alignment = 512;
  std::size_t max_pitch_bytes = 2147483647;
  // Stream priorities, numerically lower is higher, as in CUDA.
  int stream_priority_least = 0;
  int stream_priority_greatest = -5;
  // Default sizes of the device's printf buffer and malloc heap.
  std::size_t printf_fifo_bytes = 1024 * 1024;
  std::size_t malloc_heap_bytes = 8 * 1024 * 1024;
  int max_l2_fetch_granularity_bytes = 128;
};

inline constexpr emulated_device_limits emulated_device{};

}  // namespace zivirad::hostrt
