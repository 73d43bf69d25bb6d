// hostrt: device variables as symbols: copies to and from them, their
// addresses and sizes, and what is not a symbol.
#include "support.hpp"

#include <cuda_runtime.h>

#include <memory>

// Device variables, as __constant__ and __device__ declare them on a GPU:
// plain variables of static storage duration here.
float coefficients[4];
int counters[16];
struct frame {
  double origin[3];
  int steps;
};
frame camera;
// Named only through the `const void*` forms: the sizes come from the symbol
// table.
long untyped_words[6];
static short untyped_local[10];
namespace {
double untyped_hidden[3];
}  // namespace
// Read-only memory.
extern const int read_only_table[4];
const int read_only_table[4] = {1, 2, 3, 4};
thread_local int per_thread_value;

namespace {

using namespace hostrt_test;

void scale_kf(const float* in, float* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = in[i] * coefficients[i % 4];
}

void count_into_kf(int* slots) { atomicAdd(&slots[threadIdx.x % 16], 1); }

std::vector<unsigned char> bytes_of(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return {b, b + n};
}

TEST(HostrtSymbols, CopiesReachKernelsWithOffsetsAndEveryKindTaken) {
  const float c[4] = {1.5f, -2.0f, 0.25f, 8.0f};
  ASSERT_EQ(cudaMemcpyToSymbol(coefficients, c, sizeof c), cudaSuccess);
  // Offsets in bytes; a device source with DeviceToDevice and Default.
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 2 * sizeof(float)), cudaSuccess);
  const float pair[2] = {3.0f, 5.0f};
  ASSERT_EQ(cudaMemcpy(d, pair, sizeof pair, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbol(coefficients, d, sizeof(float), 1 * sizeof(float), cudaMemcpyDeviceToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbol(coefficients, d + 1, sizeof(float), 3 * sizeof(float), cudaMemcpyDefault), cudaSuccess);
  const float expect[4] = {1.5f, 3.0f, 0.25f, 5.0f};

  constexpr int n = 64;
  device_array<float> in(n), out(n);
  std::vector<float> h(n);
  for (int i = 0; i < n; ++i) h[i] = static_cast<float>(i);
  ASSERT_EQ(cudaMemcpy(in.get(), h.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  zivirad::launch_kernel(scale_kf, 2, 32, static_cast<const float*>(in.get()), out.get(), n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(h.data(), out.get(), n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < n; ++i) EXPECT_EQ(h[i], static_cast<float>(i) * expect[i % 4]) << i;

  // Back out: whole, from an offset, into device memory, with each kind taken.
  float back[4] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, coefficients, sizeof back), cudaSuccess);
  EXPECT_EQ(bytes_of(back, sizeof back), bytes_of(expect, sizeof expect));
  float one = 0;
  ASSERT_EQ(cudaMemcpyFromSymbol(&one, coefficients, sizeof one, 2 * sizeof(float), cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(one, 0.25f);
  ASSERT_EQ(cudaMemcpyFromSymbol(d, coefficients, 2 * sizeof(float), 2 * sizeof(float), cudaMemcpyDeviceToDevice),
            cudaSuccess);
  float two[2] = {};
  ASSERT_EQ(cudaMemcpy(two, d, sizeof two, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(two[0], 0.25f);
  EXPECT_EQ(two[1], 5.0f);
  cudaFree(d);

  // The stream forms, run at once.
  const frame f{{1.0, 2.0, 3.0}, 7};
  ASSERT_EQ(cudaMemcpyToSymbolAsync(camera, &f, sizeof f, 0, cudaMemcpyHostToDevice, cudaStream_t{}), cudaSuccess);
  int steps = 0;
  ASSERT_EQ(cudaMemcpyFromSymbolAsync(&steps, camera, sizeof steps, offsetof(frame, steps)), cudaSuccess);
  EXPECT_EQ(steps, 7);
  double y = 0;
  ASSERT_EQ(cudaMemcpyFromSymbolAsync(&y, static_cast<const void*>(&camera), sizeof y, sizeof(double),
                                      cudaMemcpyDeviceToHost, cudaStream_t{}),
            cudaSuccess);
  EXPECT_EQ(y, 2.0);
}

TEST(HostrtSymbols, WrongKindsAndRangesWriteNothing) {
  const int values[16] = {};
  ASSERT_EQ(cudaMemcpyToSymbol(counters, values, sizeof values), cudaSuccess);
  const int ones[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int out[17] = {};
  const auto bad_kind = static_cast<cudaMemcpyKind>(7);
  struct row {
    const char* what;
    cudaError_t expect;
    std::function<cudaError_t()> call;
  };
  const std::size_t size = sizeof counters;
  const row rows[] = {
      {"to, host to host", cudaErrorInvalidMemcpyDirection,
       [&] { return cudaMemcpyToSymbol(counters, ones, 4, 0, cudaMemcpyHostToHost); }},
      {"to, device to host", cudaErrorInvalidMemcpyDirection,
       [&] { return cudaMemcpyToSymbol(counters, ones, 4, 0, cudaMemcpyDeviceToHost); }},
      {"to, no kind", cudaErrorInvalidMemcpyDirection,
       [&] { return cudaMemcpyToSymbol(counters, ones, 4, 0, bad_kind); }},
      {"from, host to device", cudaErrorInvalidMemcpyDirection,
       [&] { return cudaMemcpyFromSymbol(out, counters, 4, 0, cudaMemcpyHostToDevice); }},
      {"from, host to host", cudaErrorInvalidMemcpyDirection,
       [&] { return cudaMemcpyFromSymbol(out, counters, 4, 0, cudaMemcpyHostToHost); }},
      {"to, one past the end", cudaErrorInvalidValue, [&] { return cudaMemcpyToSymbol(counters, ones, size + 4); }},
      {"to, last word and one more", cudaErrorInvalidValue,
       [&] { return cudaMemcpyToSymbol(counters, ones, 8, size - 4); }},
      {"to, offset past the end", cudaErrorInvalidValue,
       [&] { return cudaMemcpyToSymbol(counters, ones, 0, size + 1); }},
      {"to, offset and count wrapping", cudaErrorInvalidValue,
       [&] { return cudaMemcpyToSymbol(counters, ones, 8, SIZE_MAX - 3); }},
      {"from, one past the end", cudaErrorInvalidValue, [&] { return cudaMemcpyFromSymbol(out, counters, size + 4); }},
      {"from, offset and count wrapping", cudaErrorInvalidValue,
       [&] { return cudaMemcpyFromSymbol(out, counters, 8, SIZE_MAX - 3); }},
      {"to, host source as device", cudaErrorInvalidValue,
       [&] { return cudaMemcpyToSymbol(counters, ones, 4, 0, cudaMemcpyDeviceToDevice); }},
      {"to, no source", cudaErrorInvalidValue, [&] { return cudaMemcpyToSymbol(counters, nullptr, 4); }},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.call(), r.expect) << r.what;
    EXPECT_EQ(cudaGetLastError(), r.expect) << r.what;
  }
  int now[16];
  std::memcpy(now, counters, sizeof now);
  EXPECT_EQ(bytes_of(now, sizeof now), bytes_of(values, sizeof values));
  EXPECT_EQ(bytes_of(out, sizeof out), std::vector<unsigned char>(sizeof out, 0));
  // Up to the end exactly, and nothing at the end, are fine.
  EXPECT_EQ(cudaMemcpyToSymbol(counters, ones, 4, size - 4), cudaSuccess);
  EXPECT_EQ(cudaMemcpyToSymbol(counters, ones, 0, size), cudaSuccess);
  EXPECT_EQ(counters[15], 1);
}

TEST(HostrtSymbols, WhatIsNotADeviceVariableIsAnInvalidSymbol) {
  int local = 0;
  auto heap = std::make_unique<int[]>(4);
  device_array<int> allocated(4);
  struct row {
    const char* what;
    const void* address;
  };
  const row rows[] = {
      {"a local", &local},
      {"a heap block", heap.get()},
      {"device memory", allocated.get()},
      {"an element inside a variable", &counters[1]},
      {"a member inside a variable", &camera.steps},
      {"a thread-local", &per_thread_value},
      {"null", nullptr},
  };
  const int v = 5;
  for (const row& r : rows) {
    std::size_t size = 99;
    void* p = &size;
    EXPECT_EQ(cudaGetSymbolSize(&size, r.address), cudaErrorInvalidSymbol) << r.what;
    EXPECT_EQ(size, 99u) << r.what;
    EXPECT_EQ(cudaGetSymbolAddress(&p, r.address), cudaErrorInvalidSymbol) << r.what;
    EXPECT_EQ(p, static_cast<void*>(&size)) << r.what;
    EXPECT_EQ(cudaMemcpyToSymbol(r.address, &v, sizeof v), cudaErrorInvalidSymbol) << r.what;
    EXPECT_EQ(cudaMemcpyFromSymbol(&size, r.address, 1), cudaErrorInvalidSymbol) << r.what;
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidSymbol) << r.what;
  }
  // The typed forms take the address of what they are given.
  EXPECT_EQ(cudaMemcpyToSymbol(local, &v, sizeof v), cudaErrorInvalidSymbol);
  EXPECT_EQ(cudaMemcpyToSymbol(counters[2], &v, sizeof v), cudaErrorInvalidSymbol);
  EXPECT_EQ(cudaMemcpyToSymbol(per_thread_value, &v, sizeof v), cudaErrorInvalidSymbol);
  EXPECT_EQ(local, 0);
  EXPECT_EQ(counters[2], 0);
  EXPECT_EQ(per_thread_value, 0);
  EXPECT_EQ(cudaGetSymbolSize(nullptr, counters), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetSymbolAddress(nullptr, counters), cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST(HostrtSymbols, SizesOfUntypedSymbolsComeFromTheSymbolTable) {
  struct row {
    const char* what;
    const void* address;
    std::size_t size;
  };
  for (const row& r :
       {row{"external", untyped_words, sizeof untyped_words}, row{"static", untyped_local, sizeof untyped_local},
        row{"unnamed namespace", untyped_hidden, sizeof untyped_hidden}}) {
    std::size_t size = 0;
    EXPECT_EQ(cudaGetSymbolSize(&size, r.address), cudaSuccess) << r.what;
    EXPECT_EQ(size, r.size) << r.what;
    void* p = nullptr;
    EXPECT_EQ(cudaGetSymbolAddress(&p, r.address), cudaSuccess) << r.what;
    EXPECT_EQ(p, r.address) << r.what;
    const std::vector<unsigned char> ones(r.size + 1, 1);
    EXPECT_EQ(cudaMemcpyToSymbol(r.address, ones.data(), r.size + 1), cudaErrorInvalidValue) << r.what;
    EXPECT_EQ(cudaMemcpyToSymbol(r.address, ones.data(), r.size), cudaSuccess) << r.what;
  }
  EXPECT_EQ(untyped_words[5], 0x0101010101010101L);
  EXPECT_EQ(untyped_local[9], 0x0101);
  cudaGetLastError();
  // Typed: the type's size.
  std::size_t size = 0;
  EXPECT_EQ(cudaGetSymbolSize(&size, camera), cudaSuccess);
  EXPECT_EQ(size, sizeof(frame));
}

TEST(HostrtSymbols, AVariablesAddressIsDeviceMemoryForCopiesFillsAndKernels) {
  int* p = nullptr;
  ASSERT_EQ(cudaGetSymbolAddress(reinterpret_cast<void**>(&p), counters), cudaSuccess);
  EXPECT_EQ(p, counters);
  ASSERT_EQ(cudaMemset(p, 0, sizeof counters), cudaSuccess);
  const int seven = 7;
  ASSERT_EQ(cudaMemcpy(p + 15, &seven, sizeof seven, cudaMemcpyHostToDevice), cudaSuccess);
  zivirad::launch_kernel(count_into_kf, 1, 64, p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  int h[16];
  ASSERT_EQ(cudaMemcpy(h, p, sizeof h, cudaMemcpyDefault), cudaSuccess);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(h[i], 4) << i;
  EXPECT_EQ(h[15], 11);
  // Its bounds hold as an allocation's do.
  EXPECT_EQ(cudaMemcpy(p + 15, h, 2 * sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST(HostrtSymbols, AReadOnlyVariableIsReadNotWritten) {
  int h[4] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(h, read_only_table, sizeof h), cudaSuccess);
  EXPECT_EQ(h[3], 4);
  EXPECT_EQ(cudaMemcpyToSymbol(read_only_table, h, sizeof h), cudaErrorInvalidValue);
  cudaGetLastError();
}

}  // namespace
