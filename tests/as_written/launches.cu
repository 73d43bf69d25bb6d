// Triple-chevron launches as programs write them, through the source step:
// each launch writes its own slot, and the table below says what each slot
// must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_slots.hpp"
#include "launches.cuh"

#ifdef ZIVIRAD_TEST_SELF
#include "child.hpp"
#endif  // ZIVIRAD_TEST_SELF

namespace {

__global__ void count_threads(int* out, int slot) { atomicAdd(out + slot, 1); }

template <class T>
__global__ void put_size(int* out, int slot, T) {
  out[slot] = static_cast<int>(sizeof(T));
}

template <class T, int N>
__global__ void put_sum(int* out, int slot) {
  out[slot] = N + static_cast<int>(sizeof(T));
}

struct zero {
  static constexpr int value = 0;
};
template <class T>
struct wrap {
  static constexpr int value = T::value + 1;
};
template <class T>
__global__ void put_value(int* out, int slot) {
  out[slot] = T::value;
}

__global__ void put_default(int* out, int slot, int value = 55) { out[slot] = value; }

// Each thread changes its own copy of n.
__global__ void own_copy(int* out, int slot, int n) {
  n += static_cast<int>(threadIdx.x);
  atomicAdd(out + slot, n);
}

// Dynamic shared memory of the launch's size: the threads' indices, summed
// by thread 0.
__global__ void shared_sum(int* out, int slot) {
  extern __shared__ int buf[];
  buf[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  if (threadIdx.x == 0) {
    int s = 0;
    for (unsigned i = 0; i < blockDim.x; ++i) s += buf[i];
    out[slot] = s;
  }
}

int evaluations = 0;
int next_value() { return ++evaluations * 7; }

// Parameters that braced arguments initialise.
struct pair_arg {
  int a, b;
};
struct boxed_pair {
  pair_arg p;
  int c;
};
__global__ void put_pair(int* out, int slot, pair_arg p) { out[slot] = p.a * 10 + p.b; }
__global__ void put_boxed(int* out, int slot, boxed_pair b) { out[slot] = b.p.a * 100 + b.p.b * 10 + b.c; }
__global__ void put_float2(int* out, int slot, float2 v) { out[slot] = static_cast<int>(v.x * 10 + v.y); }
template <class T>
__global__ void put_pair_through(T* out, int slot, pair_arg p) {
  out[slot] = static_cast<T>(p.a * p.b);
}
// Each thread adds its own copy of p, changed.
__global__ void add_pair(int* out, int slot, pair_arg p) {
  p.b += static_cast<int>(threadIdx.x);
  atomicAdd(out + slot, p.a + p.b);
}

// A launch in a namespace-scope variable's initializer, run when the program
// starts.
__device__ int started_threads;
__global__ void count_started() { atomicAdd(&started_threads, 1); }
const int launched_at_start = (count_started<<<2, 3>>>(), 1);

#define LAUNCH_ONE(kernel, ...) kernel<<<1, 1>>>(__VA_ARGS__)

class AsWrittenLaunch : public device_slots {};

TEST_F(AsWrittenLaunch, EachFormRunsItsKernelWithItsArguments) {
  kernels::put<<<1, 1>>>(out, 0, 10);
  count_threads<<<dim3(2, 3), dim3(4, 1, 2)>>>(out, 1);
  put_size<<<1, 1>>>(out, 2, 1.0);  // T deduced: double
  put_size<<<1, 1>>>(out, 3, 'c');  // char
  put_sum<short, 256><<<1, 1>>>(out, 4);
  ::kernels::put<<<1, 1>>>(out, 5, 50);
  put_default<<<1, 1>>>(out, 6);
  LAUNCH_ONE(kernels::put, out, 7, 70);
  kernels::launch_from_header(out, 8, 4.5f);
  auto from_lambda = [&](int v) { kernels::put<<<1, 1>>>(out, 9, v); };
  from_lambda(90);
  put_value<wrap<wrap<wrap<zero>>>><<<1, 1>>>(out, 10);
  void (*pointer)(int*, int, int) = kernels::put;
  pointer<<<1, 1>>>(out, 11, 110);
  (*pointer)<<<1, 1>>>(out, 12, 120);
  kernels::put_twice<float><<<1, 1>>>(out, 13, 3);  // explicit: 3 converted to float
  const int n = 1000;
  // clang-format off
  count_threads<<<n >> 8, 1 << 4>>>(out, 14);  // shifts inside the configuration
  kernels::put
      <<<1,
         1>>>
      (out, 19, 190);
  // clang-format on
  count_threads<<<(n + 255) / 256, std::min<int>(8, 16)>>>(out, 15);
  kernels::put<<<1, 1>>>(out, 16,
                         next_value());       // evaluated once, though 1 thread ...
  own_copy<<<1, 4>>>(out, 17, next_value());  // ... or 4 run
  own_copy<<<1, 4>>>(out, 18, 10);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);

  const struct {
    int slot;
    int expected;
    const char* launch;
  } cases[] = {
      {0, 10, "kernels::put<<<1, 1>>>"},
      {1, 48, "dim3 grid and block, 6 blocks of 8 threads"},
      {2, 8, "template argument deduced as double"},
      {3, 1, "template argument deduced as char"},
      {4, 258, "explicit template arguments <short, 256>"},
      {5, 50, "globally qualified ::kernels::put"},
      {6, 55, "default argument"},
      {7, 70, "launch in a macro"},
      {8, 9, "launch of a template inside a template, in a header"},
      {9, 90, "launch in a lambda"},
      {10, 3, "'>>>' closing template arguments before '<<<'"},
      {11, 110, "through a function pointer"},
      {12, 120, "through a dereferenced function pointer"},
      {13, 6, "explicit template argument converting the argument"},
      {14, 48, "'>>' and '<<' in the configuration: 3 blocks of 16"},
      {15, 32, "template arguments and commas in the configuration"},
      {16, 7, "argument evaluated once"},
      {17, 14 * 4 + 6, "each thread's copy of the argument changed on its own"},
      {18, 46, "10 + 11 + 12 + 13"},
      {19, 190, "launch over four lines"},
  };
  const std::vector<int> got = result();
  for (const auto& c : cases) EXPECT_EQ(got[c.slot], c.expected) << c.launch;
  EXPECT_EQ(evaluations, 2);
}

TEST_F(AsWrittenLaunch, BracedArgumentsInitialiseTheKernelsParameters) {
  const int three = 3;
  put_pair<<<1, 1>>>(out, 0, {three, 4});
  put_boxed<<<1, 1>>>(out, 1, {{1, 2}, 3});
  put_float2<<<1, 1>>>(out, 2, {1, 2});  // int constants to float, no narrowing
  kernels::put<<<1, 1>>>(out, {3}, {-5});
  ASSERT_EQ(cudaMemset(out + 4, 0xFF, sizeof(int)), cudaSuccess);
  kernels::put<<<1, 1>>>(out, 4, {});  // value-initialised: 0 over the 0xFF fill below
  put_pair<<<1, 1>>>(out, 5, {9, -2});
  put_pair_through<<<1, 1>>>(out, 6, {6, 7});  // T deduced from out
  const int before = evaluations;
  add_pair<<<1, 4>>>(out, 7, {next_value(), 1});  // evaluated once for the 4 threads
  const int value = evaluations * 7;
  add_pair<<<0, 1>>>(out, 9, {next_value(), 1});  // evaluated, though nothing runs
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  auto in_lambda = [&](int v) { put_pair<<<1, 1>>>(out, 8, {v, v}); };
  in_lambda(5);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<int> got = result();
  EXPECT_EQ(got[0], 34);
  EXPECT_EQ(got[1], 123);
  EXPECT_EQ(got[2], 12);
  EXPECT_EQ(got[3], -5);
  EXPECT_EQ(got[4], 0);
  EXPECT_EQ(got[5], 88);
  EXPECT_EQ(got[6], 42);
  EXPECT_EQ(evaluations, before + 2);
  EXPECT_EQ(got[7], 4 * (value + 1) + 0 + 1 + 2 + 3);
  EXPECT_EQ(got[8], 55);
  EXPECT_EQ(got[9], 0);
}

TEST(AsWrittenStart, ALaunchInANamespaceScopeInitializerRan) {
  ASSERT_EQ(launched_at_start, 1);
  int threads = 0;
  ASSERT_EQ(cudaMemcpyFromSymbol(&threads, started_threads, sizeof threads), cudaSuccess);
  EXPECT_EQ(threads, 6);
}

TEST_F(AsWrittenLaunch, LaunchesInTextAreLeftAlone) {
  const char* quoted = "kernels::put<<<1, 1>>>(out, 0, 1);";
  const char* raw = R"x(kernels::put<<<1, 1>>>(out, 0, ")");)x";
  const char chevron[] = {'<', '<', '<', '\0'};
  // kernels::put<<<1, 1>>>(out, 0, 2);
  /* kernels::put<<<1, 1>>>(out, 0, 3); */
  std::vector<std::vector<std::vector<int>>> nested{{{1}}};  // '>>>' without a launch
  EXPECT_EQ(std::strlen(quoted), 34u);
  EXPECT_EQ(std::string(raw), std::string("kernels::put<<<1, 1>>>(out, 0, \")\");"));
  EXPECT_EQ(std::string(chevron), "<<<");
  EXPECT_EQ(nested[0][0][0], 1);
  EXPECT_EQ(result()[0], 0);
}

TEST_F(AsWrittenLaunch, SharedBytesOfAnyIntegerTypeAndAStream) {
  const int as_int = 64 * sizeof(int);
  const std::size_t as_size = 32 * sizeof(int);
  const unsigned as_unsigned = 16 * sizeof(int);
  const short as_short = 8 * sizeof(int);
  cudaStream_t stream = nullptr;
  shared_sum<<<1, 64, as_int>>>(out, 0);
  shared_sum<<<1, 32, as_size, 0>>>(out, 1);
  shared_sum<<<1, 16, as_unsigned, nullptr>>>(out, 2);
  shared_sum<<<dim3(1), dim3(8), as_short, stream>>>(out, 3);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<int> got = result();
  EXPECT_EQ(got[0], 63 * 64 / 2);
  EXPECT_EQ(got[1], 31 * 32 / 2);
  EXPECT_EQ(got[2], 15 * 16 / 2);
  EXPECT_EQ(got[3], 7 * 8 / 2);
}

TEST_F(AsWrittenLaunch, AStreamOrdersTheLaunchAndIsChecked) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(out, 0xFF, sizeof(int), stream), cudaSuccess);
  shared_sum<<<1, 8, 8 * sizeof(int), stream>>>(out, 0);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  shared_sum<<<1, 8, 8 * sizeof(int), stream>>>(out, 1);  // a destroyed stream
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  const std::vector<int> got = result();
  EXPECT_EQ(got[0], 7 * 8 / 2);
  EXPECT_EQ(got[1], 0);
}

#ifndef __NVCC__  // the stream checker is the host backend's
// A launch held for its stream's turn calls the kernel its expression named
// when it was launched, not what the expression names by the time it runs.
TEST_F(AsWrittenLaunch, AHeldLaunchThroughAPointerKeepsTheKernelItNamed) {
  ASSERT_TRUE(zivirad::hostrt::set_streams("deferred"));
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  void (*kernel)(int*, int) = count_threads;
  kernel<<<1, 4, 0, stream>>>(out, 0);
  kernel = nullptr;
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  zivirad::hostrt::set_streams("immediate");
  EXPECT_EQ(result()[0], 4);
}
#endif  // __NVCC__

TEST_F(AsWrittenLaunch, BadLaunchesAreLaunchErrorsAndRunNothing) {
  int host[1] = {0};
  int negative = -1;  // not a constant: nvcc warns of the change of sign of one
  const struct {
    const char* launch;
    cudaError_t error;
  } cases[] = {
      {"<<<0, 1>>>", cudaErrorInvalidConfiguration},
      {"<<<1, 2048>>>", cudaErrorInvalidConfiguration},
      {"<<<1, 1, 1 << 20>>>", cudaErrorInvalidValue},
      {"<<<1, 1, -1>>> (an int, converted to size_t)", cudaErrorInvalidValue},
      {"a host pointer argument", cudaErrorIllegalAddress},
  };
  int k = 0;
  for (const auto& c : cases) {
    switch (k++) {
      case 0: kernels::put<<<0, 1>>>(out, 0, 1); break;
      case 1: kernels::put<<<1, 2048>>>(out, 0, 1); break;
      case 2: kernels::put<<<1, 1, 1 << 20>>>(out, 0, 1); break;
      case 3: kernels::put<<<1, 1, negative>>>(out, 0, 1); break;
      case 4: kernels::put<<<1, 1>>>(host, 0, 1); break;
    }
    EXPECT_EQ(cudaGetLastError(), c.error) << c.launch;
  }
  EXPECT_EQ(host[0], 0);
  cudaDeviceReset();  // the illegal address is sticky; the reset frees out
  out = nullptr;
}

#ifdef ZIVIRAD_TEST_SELF
// A fault names the kernel as the launch wrote it.
template <class T>
__global__ void wild_read(std::uintptr_t address, T* out) {
  if (blockIdx.x == 1 && threadIdx.x == 3) out[0] = *reinterpret_cast<const volatile T*>(address);
}

ZIVIRAD_CHILD_BODY(TemplateKernelReadsAWildPointer) {
  float* out;
  ASSERT_EQ(cudaMalloc(&out, sizeof(float)), cudaSuccess);
  wild_read<<<2, 8>>>(std::uintptr_t{16}, out);
}

// A function whose type has a comma: not a variable, callable from host
// code in strict mode too.
template <class A, class B>
struct two {
  A first;
  B second;
};
__host__ __device__ two<int, int> five_and_six() { return {5, 6}; }

// Device variables that host code reads directly, after a launch that
// wrote them.
__device__ int device_variable;
__constant__ int constant_variable;
__managed__ int managed_variable;
__global__ void set_variables() {
  device_variable = five_and_six().first;
  constant_variable = five_and_six().second;
  managed_variable = 7;
}
#define READ_DIRECTLY(variable)                                                \
  ZIVIRAD_CHILD_BODY(HostReads_##variable) {                                   \
    set_variables<<<1, 1>>>();                                                 \
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);                           \
    ASSERT_EQ(five_and_six().second, 6);                                       \
    std::fprintf(stderr, "read %d\n", *static_cast<volatile int*>(&variable)); \
  }
READ_DIRECTLY(device_variable)
READ_DIRECTLY(constant_variable)
READ_DIRECTLY(managed_variable)

TEST(AsWrittenStrict, HostCodeReadingADeviceOrConstantVariableFaults) {
  const struct {
    const char* variable;
    bool device_memory;
    const char* value;
  } cases[] = {{"device_variable", true, "5"}, {"constant_variable", true, "6"}, {"managed_variable", false, "7"}};
  for (const auto& c : cases) {
    for (const char* strict : {"0", "1"}) {
      SCOPED_TRACE(std::string(c.variable) + ", ZIVIRAD_HOSTRT_STRICT=" + strict);
      const zivirad::test::child_outcome o = zivirad::test::run_child_body(
          ZIVIRAD_TEST_SELF, std::string("HostReads_") + c.variable, {std::string("ZIVIRAD_HOSTRT_STRICT=") + strict});
      if (c.device_memory && strict[0] == '1') {
        EXPECT_FALSE(zivirad::test::exited_cleanly(o)) << o.error_output;  // a sanitizer ends it its own way
        EXPECT_NE(o.error_output.find("zivirad hostrt: host code touched device memory: a __device__ or __constant__ "
                                      "variable, at address 0x"),
                  std::string::npos)
            << o.error_output;
      } else {
        EXPECT_TRUE(zivirad::test::exited_cleanly(o)) << o.error_output;
        EXPECT_NE(o.error_output.find(std::string("read ") + c.value + "\n"), std::string::npos) << o.error_output;
      }
    }
  }
}

TEST(AsWrittenFault, AFaultNamesTheKernelAsWritten) {
  const zivirad::test::child_outcome c =
      zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "TemplateKernelReadsAWildPointer");
  EXPECT_FALSE(zivirad::test::exited_cleanly(c));
  EXPECT_NE(c.error_output.find("zivirad hostrt: segmentation fault in kernel wild_read, block (1, 0, 0), thread "
                                "(3, 0, 0), at address 0x10"),
            std::string::npos)
      << c.error_output;
}
#endif  // ZIVIRAD_TEST_SELF

}  // namespace
