// hostrt: function attributes, opt-in shared memory, occupancy, and the
// launch calls that take a stream (cudaLaunchKernel, cudaLaunchKernelEx).
#include "support.hpp"

#include <cuda_runtime.h>

namespace {

using namespace hostrt_test;

void shared_sum_kf(int* out) {
  ZIVIRAD_DYNAMIC_SHARED(int, scratch);
  const std::size_t n = 60 * 1024 / sizeof(int);
  if (threadIdx.x == 0)
    for (std::size_t i = 0; i < n; ++i) scratch[i] = 1;
  __syncthreads();
  if (threadIdx.x == 0) {
    int sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += scratch[i];
    out[blockIdx.x] = sum;
  }
}

void other_kf(int* out) { out[0] = 7; }

TEST(HostrtKernelFunctions, OptInSharedMemoryIsPerKernel) {
  const std::size_t bytes = 60 * 1024;
  device_array<int> out(std::vector<int>(2, 0));
  zivirad::launch_kernel(shared_sum_kf, zivirad::launch_config{dim3(2), dim3(32), bytes}, out.get());
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  cudaFuncAttributes a;
  ASSERT_EQ(cudaFuncGetAttributes(&a, shared_sum_kf), cudaSuccess);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, 48 * 1024);

  int optin = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&optin, cudaDevAttrMaxSharedMemoryPerBlockOptin, 0), cudaSuccess);
  EXPECT_EQ(cudaFuncSetAttribute(shared_sum_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, optin + 1),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  ASSERT_EQ(cudaFuncSetAttribute(shared_sum_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, optin), cudaSuccess);
  ASSERT_EQ(cudaFuncGetAttributes(&a, shared_sum_kf), cudaSuccess);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, optin);
  zivirad::launch_kernel(shared_sum_kf, zivirad::launch_config{dim3(2), dim3(32), bytes}, out.get());
  EXPECT_TRUE(zivirad::test::kernel_succeeded());
  EXPECT_EQ(out.to_host(), std::vector<int>(2, static_cast<int>(bytes / sizeof(int))));
  zivirad::launch_kernel(shared_sum_kf, zivirad::launch_config{dim3(1), dim3(32), static_cast<std::size_t>(optin) + 1},
                         out.get());
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  // Another kernel keeps the default.
  zivirad::launch_kernel(other_kf, zivirad::launch_config{dim3(1), dim3(1), bytes}, out.get());
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  ASSERT_EQ(cudaFuncSetAttribute(shared_sum_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 48 * 1024), cudaSuccess);
}

TEST(HostrtKernelFunctions, AttributesAndSettingsErrors) {
  cudaFuncAttributes a;
  ASSERT_EQ(cudaFuncGetAttributes(&a, other_kf), cudaSuccess);
  int most = 0;
  cudaDeviceGetAttribute(&most, cudaDevAttrMaxThreadsPerBlock, 0);
  EXPECT_EQ(a.maxThreadsPerBlock, most);
  EXPECT_GT(a.numRegs, 0);
  EXPECT_EQ(a.preferredShmemCarveout, cudaSharedmemCarveoutDefault);
  ASSERT_EQ(cudaFuncSetAttribute(other_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 50), cudaSuccess);
  ASSERT_EQ(cudaFuncGetAttributes(&a, other_kf), cudaSuccess);
  EXPECT_EQ(a.preferredShmemCarveout, 50);
  ASSERT_EQ(cudaFuncSetCacheConfig(other_kf, cudaFuncCachePreferShared), cudaSuccess);
  ASSERT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferL1), cudaSuccess);
  cudaFuncCache cache = cudaFuncCachePreferNone;
  ASSERT_EQ(cudaDeviceGetCacheConfig(&cache), cudaSuccess);
  EXPECT_EQ(cache, cudaFuncCachePreferL1);
  ASSERT_EQ(cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeEightByte), cudaSuccess);
  cudaSharedMemConfig bank = cudaSharedMemBankSizeDefault;
  ASSERT_EQ(cudaDeviceGetSharedMemConfig(&bank), cudaSuccess);
  EXPECT_EQ(bank, cudaSharedMemBankSizeEightByte);
  cudaDeviceSetCacheConfig(cudaFuncCachePreferNone);
  cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeDefault);

  int blocks = 0;
  std::size_t smem = 0;
  const struct {
    const char* what;
    cudaError_t got, expected;
  } cases[] = {
      {"attributes, null", cudaFuncGetAttributes(nullptr, other_kf), cudaErrorInvalidValue},
      {"attributes, no function", cudaFuncGetAttributes(&a, static_cast<const void*>(nullptr)),
       cudaErrorInvalidDeviceFunction},
      {"carveout 101", cudaFuncSetAttribute(other_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 101),
       cudaErrorInvalidValue},
      {"shared -1", cudaFuncSetAttribute(other_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, -1),
       cudaErrorInvalidValue},
      {"cluster", cudaFuncSetAttribute(other_kf, cudaFuncAttributeRequiredClusterWidth, 2), cudaErrorNotSupported},
      {"unknown attribute", cudaFuncSetAttribute(other_kf, static_cast<cudaFuncAttribute>(3), 0),
       cudaErrorInvalidValue},
      {"bank 3", cudaDeviceSetSharedMemConfig(static_cast<cudaSharedMemConfig>(3)), cudaErrorInvalidValue},
      {"occupancy, null", cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, other_kf, 32, 0),
       cudaErrorInvalidValue},
      {"occupancy, block 0", cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, other_kf, 0, 0),
       cudaErrorInvalidValue},
      {"occupancy, flags", cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, other_kf, 32, 0, 2),
       cudaErrorInvalidValue},
      {"available, blocks 0", cudaOccupancyAvailableDynamicSMemPerBlock(&smem, other_kf, 0, 32), cudaErrorInvalidValue},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  cudaFuncSetAttribute(other_kf, cudaFuncAttributePreferredSharedMemoryCarveout, -1);
  cudaGetLastError();
}

TEST(HostrtKernelFunctions, OccupancyFollowsTheMultiprocessorsLimits) {
  const auto& d = hostrt::emulated_device;
  const std::size_t reserved = d.reserved_shared_bytes_per_block;
  const struct {
    int block;
    std::size_t shared;
    int expected;
  } cases[] = {
      {32, 0, d.max_blocks_per_multiprocessor},                                                        // blocks limit
      {1024, 0, d.max_threads_per_multiprocessor / 1024},                                              // threads limit
      {100, 0, d.max_threads_per_multiprocessor / 128},                                                // whole warps
      {256, 40 * 1024, static_cast<int>(d.shared_bytes_per_multiprocessor / (40 * 1024 + reserved))},  // shared
      {1025, 0, 0},            // above the block limit
      {64, 48 * 1024 + 1, 0},  // above the kernel's shared limit
  };
  for (const auto& c : cases) {
    int blocks = -1;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, other_kf, c.block, c.shared), cudaSuccess);
    EXPECT_EQ(blocks, c.expected) << c.block << " threads, " << c.shared << " bytes";
  }
  std::size_t smem = 0;
  ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&smem, other_kf, 4, 256), cudaSuccess);
  EXPECT_EQ(smem, std::min(d.shared_bytes_per_multiprocessor / 4 - reserved, d.shared_bytes_per_block));
  ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&smem, other_kf, d.max_blocks_per_multiprocessor + 1, 32),
            cudaSuccess);
  EXPECT_EQ(smem, 0u);

  hostrt::set_worker_count(5);
  int min_grid = 0, block = 0;
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, other_kf), cudaSuccess);
  int blocks = 0;
  cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, other_kf, block, 0);
  EXPECT_EQ(block * blocks, d.max_threads_per_multiprocessor);
  EXPECT_EQ(min_grid, blocks * 5);
  // Shared memory that grows with the block: smaller blocks keep more threads busy.
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&min_grid, &block, other_kf,
                                                           [](int b) { return static_cast<std::size_t>(b) * 128; }),
            cudaSuccess);
  EXPECT_GT(block, 0);
  EXPECT_LE(static_cast<std::size_t>(block) * 128, d.shared_bytes_per_block);
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, other_kf, 0, 100), cudaSuccess);
  EXPECT_LE(block, 100);
}

void axpy_kf(float a, const float* x, float* y, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) y[i] += a * x[i];
}

TEST(HostrtKernelFunctions, LaunchKernelForms) {
  constexpr int n = 300;
  device_array<float> x(std::vector<float>(n, 1.0f)), y(std::vector<float>(n, 0.0f));
  float a = 2.0f;
  const float* px = x.get();
  float* py = y.get();
  int count = n;
  void* args[] = {&a, &px, &py, &count};
  ASSERT_EQ(cudaLaunchKernel(axpy_kf, dim3(3), dim3(128), args), cudaSuccess);
  // The C form knows the kernel now.
  ASSERT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(axpy_kf), dim3(3), dim3(128), args, 0, nullptr),
            cudaSuccess);
  cudaLaunchAttribute attrs[2];
  attrs[0].id = cudaLaunchAttributeCooperative;
  attrs[0].val.cooperative = 0;
  attrs[1].id = cudaLaunchAttributePriority;
  attrs[1].val.priority = 0;
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  cudaLaunchConfig_t config{dim3(3), dim3(128), 0, s, attrs, 2};
  ASSERT_EQ(cudaLaunchKernelEx(&config, axpy_kf, 2.0f, px, py, n), cudaSuccess);
  ASSERT_EQ(cudaLaunchKernelExC(&config, reinterpret_cast<const void*>(axpy_kf), args), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(y.to_host(), std::vector<float>(n, 8.0f));

  // Errors, returned and left as the last error; nothing runs.
  config.blockDim = dim3(1025);
  EXPECT_EQ(cudaLaunchKernelEx(&config, axpy_kf, 2.0f, px, py, n), cudaErrorInvalidConfiguration);
  config.blockDim = dim3(128);
  attrs[1].id = cudaLaunchAttributeClusterDimension;
  attrs[1].val.clusterDim = {2, 1, 1};
  EXPECT_EQ(cudaLaunchKernelEx(&config, axpy_kf, 2.0f, px, py, n), cudaErrorNotSupported);
  attrs[1].id = static_cast<cudaLaunchAttributeID>(11);  // a gap in the ids
  EXPECT_EQ(cudaLaunchKernelExC(&config, reinterpret_cast<const void*>(axpy_kf), args), cudaErrorInvalidValue);
  EXPECT_EQ(cudaLaunchKernelEx(static_cast<const cudaLaunchConfig_t*>(nullptr), axpy_kf, 2.0f, px, py, n),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(&count), dim3(1), dim3(1), args, 0, nullptr),
            cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaLaunchKernel(axpy_kf, dim3(1), dim3(1), nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  std::vector<float> host(n);
  float* bad = host.data();  // host memory nobody registered
  void* bad_args[] = {&a, &px, &bad, &count};
  EXPECT_EQ(cudaLaunchKernel(axpy_kf, dim3(3), dim3(128), bad_args, 0, s), cudaErrorIllegalAddress);
  EXPECT_EQ(y.to_host(), std::vector<float>(n, 8.0f));
  cudaStreamDestroy(s);
  cudaGetLastError();
}

}  // namespace
