// Kernels launched by their address alone, as the C API launches them, and
// __launch_bounds__: no kernel here is launched with <<<>>> or named by a
// typed call before the program asks for it by address.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

#include "device_slots.hpp"

// Declared, defined nowhere and never used, as headers declare kernels of
// other programs: the program links (no registration refers to it).
__global__ void defined_nowhere(int* out);

namespace {

struct triple {
  short a;
  double b;
  char c;
};

__global__ void mixed(int* out, int slot, double d, char c, triple t, const float* f) {
  out[slot] = static_cast<int>(d * 10) + c + t.a * 1000 + static_cast<int>(t.b) + t.c + static_cast<int>(f[1]);
}

// Declared first, defined after a use of its address; a qualified type.
__global__ void declared_first(int* out, std::size_t slot);
const void* const declared_address = reinterpret_cast<const void*>(declared_first);
__global__ void declared_first(int* out, std::size_t slot) { out[slot] = 77; }

__global__ void with_default(int* out, int slot, int value = 5) { out[slot] = value; }

template <class T>
__global__ void sized(int* out, int slot, T v) {
  out[slot] = static_cast<int>(sizeof(T)) * 100 + static_cast<int>(v);
}
template __global__ void sized<double>(int*, int, double);
namespace deeper {
template <class T>
__global__ void put_twice(int* out, int slot, T v) {
  out[slot] = static_cast<int>(v) * 2;
}
}  // namespace deeper
template __global__ void deeper::put_twice<short>(int*, int, short);
template <>
__global__ void sized<char>(int* out, int slot, char) {
  out[slot] = -1;
}

constexpr int tile = 64;
__global__ void __launch_bounds__(256) bounded_after(int* out, int slot) { atomicAdd(out + slot, 1); }
__global__ __launch_bounds__(tile * 2, 4) void bounded_before(int* out, int slot) { atomicAdd(out + slot, 1); }
__global__ void unbounded(int* out, int slot) { atomicAdd(out + slot, 1); }

}  // namespace

namespace named {
__global__ void in_namespace(int* out, int slot) { out[slot] = 88; }
}  // namespace named

extern "C" __global__ void with_c_linkage(int* out, int slot) { out[slot] = 99; }

namespace {

class ByAddress : public device_slots {};

TEST_F(ByAddress, EveryKernelOfTheFileLaunchesFromVoidArguments) {
  float* f = nullptr;
  ASSERT_EQ(cudaMalloc(&f, 2 * sizeof(float)), cudaSuccess);
  const float host_f[2] = {0.0f, 3.0f};
  ASSERT_EQ(cudaMemcpy(f, host_f, sizeof host_f, cudaMemcpyHostToDevice), cudaSuccess);
  cudaFuncAttributes attr{};
  ASSERT_EQ(cudaFuncGetAttributes(&attr, reinterpret_cast<const void*>(mixed)), cudaSuccess);

  int slot[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  double d = 2.5;
  char c = 4;
  triple t{2, 30.0, 5};
  double dv = 6;
  short sv = 7;
  char cv = 8;
  int value = 12;
  void* mixed_args[] = {&out, &slot[0], &d, &c, &t, &f};
  std::size_t declared_slot = 1;
  void* declared_args[] = {&out, &declared_slot};
  void* default_args[] = {&out, &slot[2], &value};
  void* double_args[] = {&out, &slot[3], &dv};
  void* short_args[] = {&out, &slot[4], &sv};
  void* char_args[] = {&out, &slot[5], &cv};
  void* namespace_args[] = {&out, &slot[6]};
  void* c_args[] = {&out, &slot[7]};
  const struct {
    const void* kernel;
    void** args;
    int expected;
    const char* what;
  } cases[] = {
      {reinterpret_cast<const void*>(mixed), mixed_args, 25 + 4 + 2000 + 30 + 5 + 3, "arguments of several types"},
      {declared_address, declared_args, 77, "declared before its definition"},
      {reinterpret_cast<const void*>(with_default), default_args, 12, "a default argument given"},
      {reinterpret_cast<const void*>(sized<double>), double_args, 806, "explicit instantiation with __global__"},
      {reinterpret_cast<const void*>(deeper::put_twice<short>), short_args, 14, "explicit instantiation, qualified"},
      {reinterpret_cast<const void*>(sized<char>), char_args, -1, "explicit specialization"},
      {reinterpret_cast<const void*>(named::in_namespace), namespace_args, 88, "in a named namespace"},
      {reinterpret_cast<const void*>(with_c_linkage), c_args, 99, "extern \"C\""},
  };
  for (const auto& k : cases) EXPECT_EQ(cudaLaunchKernel(k.kernel, dim3(1), dim3(1), k.args), cudaSuccess) << k.what;
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> got = result();
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(got[i], cases[i].expected) << cases[i].what;
  cudaFree(f);
}

TEST_F(ByAddress, CooperativeLaunchByAddressNeedsNoEarlierQuery) {
  int slot = 0;
  void* args[] = {&out, &slot};
  EXPECT_EQ(cudaLaunchCooperativeKernel(reinterpret_cast<const void*>(unbounded), dim3(3), dim3(8), args), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(result()[0], 24);
}

// Where CUDA documents it, a launch of more threads a block than the
// kernel's bound did not have the resources: nothing runs.
TEST_F(ByAddress, LaunchBoundsLimitTheBlock) {
  const struct {
    const void* kernel;
    int bound;
    const char* what;
  } cases[] = {
      {reinterpret_cast<const void*>(bounded_after), 256, "__launch_bounds__ after the return type"},
      {reinterpret_cast<const void*>(bounded_before), 128, "before it, an expression and a second value"},
      {reinterpret_cast<const void*>(unbounded), 1024, "none: the device's limit"},
  };
  int slot = 0;
  void* args[] = {&out, &slot};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    cudaFuncAttributes attr{};
    ASSERT_EQ(cudaFuncGetAttributes(&attr, k.kernel), cudaSuccess);
    EXPECT_EQ(attr.maxThreadsPerBlock, k.bound);
    int grid = 0, block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&grid, &block, k.kernel), cudaSuccess);
    EXPECT_GT(block, 0);
    EXPECT_LE(block, k.bound);
    int blocks = 0;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, k.kernel, k.bound, 0), cudaSuccess);
    EXPECT_GT(blocks, 0);
    if (k.bound < 1024) {
      ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, k.kernel, k.bound + 32, 0), cudaSuccess);
      EXPECT_EQ(blocks, 0);
    }

    ASSERT_EQ(cudaMemset(out, 0, sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaLaunchKernel(k.kernel, dim3(2), dim3(k.bound), args), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(result()[0], 2 * k.bound);
    if (k.bound < 1024) {
      EXPECT_EQ(cudaLaunchKernel(k.kernel, dim3(2), dim3(k.bound / 2, 3), args), cudaErrorLaunchOutOfResources);
      EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
      EXPECT_EQ(cudaLaunchCooperativeKernel(k.kernel, dim3(1), dim3(k.bound + 1), args), cudaErrorLaunchOutOfResources);
      EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      EXPECT_EQ(result()[0], 2 * k.bound);  // nothing more ran
    }
  }
  // A launch with chevrons keeps to the bound too, and the error is not sticky.
  bounded_after<<<1, 257>>>(out, 1);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
  bounded_after<<<1, 256>>>(out, 1);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(result()[1], 256);
}

}  // namespace
