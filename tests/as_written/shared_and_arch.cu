// Dynamic shared memory declared as CUDA declares it, CUDA's qualifiers, and
// what a .cu file sees of the emulated GPU (__CUDA_ARCH__, nvcc's macros).
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

extern __shared__ double file_scope_shared[];

// Several declarations, of several types, alias one buffer: thread t writes
// float t through one and reads its bits back through the others.
__global__ void alias_kernel(unsigned* bits, unsigned* aligned, double* first) {
  extern __shared__ float as_float[];
  extern __shared__ unsigned as_unsigned[];
  extern __shared__ __align__(16) unsigned char as_bytes[];
  const unsigned t = threadIdx.x;
  as_float[t] = static_cast<float>(t);
  __syncthreads();
  bits[t] = as_unsigned[t];
  if (t == 0) {
    unsigned b;
    std::memcpy(&b, as_bytes + 4, sizeof b);
    aligned[0] = reinterpret_cast<std::uintptr_t>(as_bytes) % 16 == 0 &&
                 static_cast<void*>(as_bytes) == static_cast<void*>(file_scope_shared);
    aligned[1] = b;
  }
  __syncthreads();
  if (t == 0) file_scope_shared[0] = 2.5;
  __syncthreads();
  first[t] = file_scope_shared[0];
}

// The samples' way to shared memory of a template's type.
template <class T>
struct SharedMemory {
  __device__ operator T*() {
    extern __shared__ int shared_ints[];
    return reinterpret_cast<T*>(shared_ints);
  }
};

template <class T>
__global__ void reverse_kernel(const T* in, T* out) {
  T* s = SharedMemory<T>();
  const unsigned t = threadIdx.x;
  s[t] = in[t];
  __syncthreads();
  out[t] = s[blockDim.x - 1 - t];
}

TEST(AsWrittenShared, ExternSharedArraysOfEveryTypeAliasOneBuffer) {
  constexpr unsigned n = 64;
  unsigned* bits;
  unsigned* aligned;
  double* first;
  ASSERT_EQ(cudaMalloc(&bits, n * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&aligned, 2 * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&first, n * sizeof(double)), cudaSuccess);
  alias_kernel<<<2, n, n * sizeof(float)>>>(bits, aligned, first);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<unsigned> got(n), flags(2);
  std::vector<double> firsts(n);
  cudaMemcpy(got.data(), bits, n * sizeof(unsigned), cudaMemcpyDeviceToHost);
  cudaMemcpy(flags.data(), aligned, 2 * sizeof(unsigned), cudaMemcpyDeviceToHost);
  cudaMemcpy(firsts.data(), first, n * sizeof(double), cudaMemcpyDeviceToHost);
  for (unsigned t = 0; t < n; ++t) {
    const float f = static_cast<float>(t);
    unsigned want;
    std::memcpy(&want, &f, sizeof want);
    EXPECT_EQ(got[t], want) << "thread " << t;
    EXPECT_EQ(firsts[t], 2.5) << "thread " << t;
  }
  EXPECT_EQ(flags[0], 1u) << "16-byte aligned, at the file-scope array's address";
  const float one = 1.0f;
  unsigned one_bits;
  std::memcpy(&one_bits, &one, sizeof one_bits);
  EXPECT_EQ(flags[1], one_bits) << "bytes 4 to 7 are thread 1's float";
  cudaFree(bits);
  cudaFree(aligned);
  cudaFree(first);
}

TEST(AsWrittenShared, TemplateKernelsReachSharedMemoryThroughOneDeclaration) {
  constexpr unsigned n = 32;
  std::vector<double> in(n);
  for (unsigned i = 0; i < n; ++i) in[i] = 0.5 * i;
  double *d_in, *d_out;
  cudaMalloc(&d_in, n * sizeof(double));
  cudaMalloc(&d_out, n * sizeof(double));
  cudaMemcpy(d_in, in.data(), n * sizeof(double), cudaMemcpyHostToDevice);
  reverse_kernel<<<1, n, n * sizeof(double)>>>(d_in, d_out);
  std::vector<short> in16(n);
  for (unsigned i = 0; i < n; ++i) in16[i] = static_cast<short>(i * 3);
  short *s_in, *s_out;
  cudaMalloc(&s_in, n * sizeof(short));
  cudaMalloc(&s_out, n * sizeof(short));
  cudaMemcpy(s_in, in16.data(), n * sizeof(short), cudaMemcpyHostToDevice);
  reverse_kernel<<<1, n, n * sizeof(short)>>>(s_in, s_out);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<double> out(n);
  std::vector<short> out16(n);
  cudaMemcpy(out.data(), d_out, n * sizeof(double), cudaMemcpyDeviceToHost);
  cudaMemcpy(out16.data(), s_out, n * sizeof(short), cudaMemcpyDeviceToHost);
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(out[i], in[n - 1 - i]);
    EXPECT_EQ(out16[i], in16[n - 1 - i]);
  }
  cudaFree(d_in);
  cudaFree(d_out);
  cudaFree(s_in);
  cudaFree(s_out);
}

// ---- static shared memory: each block's own ----

constexpr int bins = 64;

// A privatised histogram that never zeroes its bins.
__global__ void unzeroed_histogram(const int* data, int n, unsigned* out) {
  __shared__ unsigned h[bins];
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) atomicAdd(&h[data[i]], 1u);
  __syncthreads();
  for (int b = threadIdx.x; b < bins; b += blockDim.x) atomicAdd(&out[b], h[b]);
}

std::vector<unsigned> histogram_of(const std::vector<int>& data, int blocks) {
  int* d_data;
  unsigned* d_out;
  cudaMalloc(&d_data, data.size() * sizeof(int));
  cudaMalloc(&d_out, bins * sizeof(unsigned));
  cudaMemcpy(d_data, data.data(), data.size() * sizeof(int), cudaMemcpyHostToDevice);
  cudaMemset(d_out, 0, bins * sizeof(unsigned));
  unzeroed_histogram<<<blocks, 128>>>(d_data, static_cast<int>(data.size()), d_out);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<unsigned> out(bins);
  cudaMemcpy(out.data(), d_out, bins * sizeof(unsigned), cudaMemcpyDeviceToHost);
  cudaFree(d_data);
  cudaFree(d_out);
  return out;
}

TEST(AsWrittenShared, StaticSharedMemoryIsPoisonedWhenEachBlockStarts) {
  ASSERT_TRUE(zivirad::hostrt::set_schedule("default"));  // its poison: shuffles draw theirs from the seed
  const int blocks = 8;
  std::vector<int> data(blocks * 128 * 4);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i * 7 % bins);
  // Every bin of every block starts at 0xFFFFFFFF: each block's count comes
  // out one short, on the first launch and on every other, on any workers.
  const std::vector<unsigned> poisoned(bins, data.size() / bins - blocks);
  const int workers = zivirad::hostrt::worker_count();
  for (const int w : {1, 4, workers}) {
    zivirad::hostrt::set_worker_count(w);
    EXPECT_EQ(histogram_of(data, blocks), poisoned) << w << " workers, first launch";
    EXPECT_EQ(histogram_of(data, blocks), poisoned) << w << " workers, second launch";
  }
  zivirad::hostrt::set_worker_count(workers);
}

// Static shared variables of several forms: where each lies, what it holds
// when the block starts, and that a write through one is seen by the block.
struct shared_layout {
  unsigned fresh[6];
  std::uintptr_t at[6];
  std::size_t size[6];
  int seen;
};

template <int N>
__global__ void shared_forms(shared_layout* out) {
  __shared__ int scalar;
  __shared__ float tile[4][N];
  static __shared__ double wide[3];
  __shared__ short a[3], b[5];
  __shared__ __align__(64) unsigned char bytes[N];
  const unsigned t = threadIdx.x;
  if (t == 1) scalar = 40 + static_cast<int>(blockIdx.x);
  __syncthreads();
  if (t == 0) {
    shared_layout& o = out[blockIdx.x];
    const void* p[6] = {&scalar, tile, wide, a, b, bytes};
    const std::size_t n[6] = {sizeof scalar, sizeof tile, sizeof wide, sizeof a, sizeof b, sizeof bytes};
    unsigned f[6] = {0, 0, 0, 0, 0, 0};
    std::memcpy(&f[1], &tile[3][N - 1], 4);
    std::memcpy(&f[2], &wide[1], 4);
    std::memcpy(&f[3], &a[2], 2);
    std::memcpy(&f[4], &b[0], 2);
    std::memcpy(&f[5], &bytes[N - 1], 1);
    f[0] = 0xFFFFFFFFu;  // scalar was written above
    for (int k = 0; k < 6; ++k) {
      o.fresh[k] = f[k];
      o.at[k] = reinterpret_cast<std::uintptr_t>(p[k]);
      o.size[k] = n[k];
    }
    o.seen = scalar;
  }
}

TEST(AsWrittenShared, StaticSharedVariablesOfEveryFormAreTheBlocksOwn) {
  ASSERT_TRUE(zivirad::hostrt::set_schedule("default"));  // its poison: shuffles draw theirs from the seed
  shared_layout* d;
  ASSERT_EQ(cudaMalloc(&d, 2 * sizeof(shared_layout)), cudaSuccess);
  shared_forms<8><<<2, 32, 100>>>(d);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  shared_layout got[2];
  cudaMemcpy(got, d, sizeof got, cudaMemcpyDeviceToHost);
  cudaFree(d);
  const std::size_t sizes[6] = {4, 4 * 8 * 4, 3 * 8, 3 * 2, 5 * 2, 8};
  const unsigned fresh[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFu, 0xFFFFu, 0xFFu};
  for (int blk = 0; blk < 2; ++blk) {
    const shared_layout& o = got[blk];
    EXPECT_EQ(o.seen, 40 + blk) << "block " << blk;
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE("block " + std::to_string(blk) + ", variable " + std::to_string(k));
      EXPECT_EQ(o.size[k], sizes[k]);
      EXPECT_EQ(o.fresh[k], fresh[k]);
      for (int j = 0; j < k; ++j)  // no two overlap
        EXPECT_TRUE(o.at[k] + o.size[k] <= o.at[j] || o.at[j] + o.size[j] <= o.at[k]) << "and variable " << j;
    }
    EXPECT_EQ(o.at[2] % alignof(double), 0u);
    EXPECT_EQ(o.at[5] % 64, 0u);
  }
}

// 32 KiB of static shared memory.
__global__ void big_shared(int* out) {
  __shared__ int big[8 * 1024];
  big[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = big[31 - threadIdx.x];
}

TEST(AsWrittenShared, StaticAndDynamicSharedMemoryShareTheBlocksLimit) {
  int* out;
  ASSERT_EQ(cudaMalloc(&out, 32 * sizeof(int)), cudaSuccess);
  const std::size_t limit = zivirad::hostrt::emulated_device.shared_bytes_per_block;
  const std::size_t room = limit - 8 * 1024 * sizeof(int);
  big_shared<<<4, 32, room>>>(out);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  int last = 0;
  cudaMemcpy(&last, out + 31, sizeof last, cudaMemcpyDeviceToHost);
  EXPECT_EQ(last, 0);

  testing::internal::CaptureStderr();
  big_shared<<<4, 32, room + 4>>>(out);
  const cudaError_t synced = cudaDeviceSynchronize();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(synced, cudaSuccess) << "the launch's error, not a failed kernel";
  EXPECT_EQ(said.find("zivirad hostrt: too much shared memory in block ("), 0u) << said;
  EXPECT_NE(said.find("a __shared__ variable of 32768 bytes does not fit after 16388 bytes (16388 dynamic); a block "
                      "has 49152\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  big_shared<<<4, 32>>>(out);  // nothing sticks
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaFree(out);
}

// 32 KiB of static shared memory, and all of the dynamic shared memory the
// launch gave, written and read back.
template <class T>
__global__ void big_static_and_dynamic(T* out, std::size_t dynamic) {
  __shared__ T big[32 * 1024 / sizeof(T)];
  extern __shared__ unsigned char rest[];
  for (std::size_t i = threadIdx.x; i < dynamic; i += blockDim.x) rest[i] = static_cast<unsigned char>(i);
  big[threadIdx.x] = static_cast<T>(threadIdx.x);
  __syncthreads();
  T sum = 0;
  for (std::size_t i = 0; i < dynamic; ++i) sum += rest[i] == static_cast<unsigned char>(i) ? 0 : 1;
  out[threadIdx.x] = big[31 - threadIdx.x] + sum;
}

// 64 KiB of static shared memory: more than a block has for __shared__
// variables, opting in or not.
__global__ void too_big_static(int* out) {
  __shared__ int first[8 * 1024];
  __shared__ int second[8 * 1024];
  first[threadIdx.x] = 1;
  second[threadIdx.x] = 2;
  out[threadIdx.x] = first[threadIdx.x] + second[threadIdx.x];
}

TEST(AsWrittenShared, AKernelThatOptedInHasTheCeilingForStaticAndDynamicTogether) {
  int* out;
  ASSERT_EQ(cudaMalloc(&out, 32 * sizeof(int)), cudaSuccess);
  int optin = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&optin, cudaDevAttrMaxSharedMemoryPerBlockOptin, 0), cudaSuccess);
  const std::size_t statics = 32 * 1024, dynamic = static_cast<std::size_t>(optin) - statics;
  ASSERT_EQ(cudaFuncSetAttribute(big_static_and_dynamic<int>, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                 static_cast<int>(dynamic)),
            cudaSuccess);
  big_static_and_dynamic<<<2, 32, dynamic>>>(out, dynamic);  // the template's address, deduced
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  int first = -1;
  cudaMemcpy(&first, out, sizeof first, cudaMemcpyDeviceToHost);
  EXPECT_EQ(first, 31);

  big_static_and_dynamic<<<2, 32, dynamic + 4>>>(out, dynamic + 4);  // over the kernel's own dynamic limit
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

  ASSERT_EQ(cudaFuncSetAttribute(big_static_and_dynamic<int>, cudaFuncAttributeMaxDynamicSharedMemorySize, optin),
            cudaSuccess);
  testing::internal::CaptureStderr();
  big_static_and_dynamic<<<1, 32, dynamic + 4>>>(out, dynamic + 4);  // static after it over the ceiling
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  int per_block = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&per_block, cudaDevAttrMaxSharedMemoryPerBlock, 0), cudaSuccess);
  EXPECT_NE(said.find("a block has " + std::to_string(optin) + ", " + std::to_string(per_block) +
                      " of them for __shared__ variables\n"),
            std::string::npos)
      << said;

  ASSERT_EQ(cudaFuncSetAttribute(too_big_static, cudaFuncAttributeMaxDynamicSharedMemorySize, optin), cudaSuccess);
  testing::internal::CaptureStderr();
  too_big_static<<<1, 32>>>(out);
  const std::string said_static = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_NE(said_static.find("a __shared__ variable of 32768 bytes does not fit after 32768 bytes (0 dynamic)"),
            std::string::npos)
      << said_static;
  cudaFree(out);
}

// ---- the emulated GPU as a .cu file sees it ----

__constant__ int table[4] = {1, 2, 3, 4};

__device__ __forceinline__ int twice(int v) { return 2 * v; }
__device__ __noinline__ int plus_one(int v) { return v + 1; }

__global__ void __launch_bounds__(256) guarded_kernel(int* __restrict__ out) {
#if __CUDA_ARCH__ >= 700
  out[0] = __CUDA_ARCH__;
#endif
}

__global__ void __launch_bounds__(256, 2) qualified_kernel(int* __restrict__ out, __grid_constant__ const int k) {
  out[threadIdx.x] = twice(table[threadIdx.x]) + plus_one(k);
}

__global__ __launch_bounds__(128, 1, 1) void arch_less_kernel(int* out) {
#if !defined(__CUDA_ARCH__) || __CUDA_ARCH__ < 600
  out[0] = -1;  // an older device's path
#else
  out[0] = 600;
#endif
}

// A host-and-device function compiled once: the device branch is what runs.
__host__ __device__ int which_side() {
#ifdef __CUDA_ARCH__
  return 1;
#else
  return 0;
#endif
}

TEST(AsWrittenArch, KernelsBehindArchGuardsRun) {
  int* out;
  ASSERT_EQ(cudaMalloc(&out, 4 * sizeof(int)), cudaSuccess);
  cudaMemset(out, 0, 4 * sizeof(int));
  guarded_kernel<<<1, 1>>>(out);
  int got = 0;
  cudaMemcpy(&got, out, sizeof got, cudaMemcpyDeviceToHost);
  EXPECT_EQ(got, 800);
  arch_less_kernel<<<1, 1>>>(out);
  cudaMemcpy(&got, out, sizeof got, cudaMemcpyDeviceToHost);
  EXPECT_EQ(got, 600);
  qualified_kernel<<<1, 4>>>(out, 9);
  std::vector<int> four(4);
  cudaMemcpy(four.data(), out, 4 * sizeof(int), cudaMemcpyDeviceToHost);
  EXPECT_EQ(four, (std::vector<int>{12, 14, 16, 18}));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(which_side(), 1);
  cudaFree(out);
}

TEST(AsWrittenArch, NvccMacrosAndHeaderGuardsAreThere) {
  struct {
    const char* name;
    long value, expected;
  } cases[] = {
#ifdef __CUDACC__
      {"__CUDACC__", __CUDACC__, 1},
#endif
      {"__CUDA_ARCH__", __CUDA_ARCH__, 800},
      {"__CUDA_ARCH_LIST__", __CUDA_ARCH_LIST__, 800},
      {"__CUDACC_VER_MAJOR__", __CUDACC_VER_MAJOR__, 12},
      {"__CUDACC_VER_MINOR__", __CUDACC_VER_MINOR__, 8},
      {"CUDART_VERSION", CUDART_VERSION, 12080},
#ifdef __CUDA_RUNTIME_H__
      {"__CUDA_RUNTIME_H__", 1, 1},
#endif
#ifdef __DRIVER_TYPES_H__
      {"__DRIVER_TYPES_H__", 1, 1},
#endif
#ifdef __DEVICE_LAUNCH_PARAMETERS_H__
      {"__DEVICE_LAUNCH_PARAMETERS_H__", 1, 1},
#endif
#ifdef __NVCC__
      {"__NVCC__ (must not be defined)", 1, 0},
#endif
  };
  EXPECT_EQ(sizeof cases / sizeof cases[0], 9u) << "a macro is missing";
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  // libstdc++ still compiles with __noinline__ defined.
  EXPECT_EQ(*std::make_shared<int>(3), 3);
}

}  // namespace
