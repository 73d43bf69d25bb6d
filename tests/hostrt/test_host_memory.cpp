// hostrt: page-locked, registered and managed memory, from host code and
// kernels, and what cudaPointerGetAttributes tells of each.
#include "support.hpp"

#include <cuda_runtime.h>

namespace {

using namespace hostrt_test;

void scale_kf(float* data, int n, float factor) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) data[i] *= factor;
}

// Each kind of host memory a kernel may use, and its release.
struct kind {
  const char* name;
  float* (*make)(std::size_t bytes);
  void (*release)(float* p);
};

float* pinned(std::size_t bytes) {
  void* p = nullptr;
  EXPECT_EQ(cudaMallocHost(&p, bytes), cudaSuccess);
  return static_cast<float*>(p);
}

float* mapped(std::size_t bytes) {
  float* p = nullptr;
  EXPECT_EQ(cudaHostAlloc(&p, bytes, cudaHostAllocMapped | cudaHostAllocWriteCombined), cudaSuccess);
  float* device = nullptr;
  EXPECT_EQ(cudaHostGetDevicePointer(&device, p, 0), cudaSuccess);
  EXPECT_EQ(device, p);
  return p;
}

float* registered(std::size_t bytes) {
  auto* p = static_cast<float*>(std::malloc(bytes));
  EXPECT_EQ(cudaHostRegister(p, bytes, cudaHostRegisterDefault), cudaSuccess);
  return p;
}

float* managed(std::size_t bytes) {
  float* p = nullptr;
  EXPECT_EQ(cudaMallocManaged(&p, bytes), cudaSuccess);
  return p;
}

TEST(HostrtHostMemory, KernelsAndHostCodeShareIt) {
  const kind kinds[] = {
      {"cudaMallocHost", pinned, [](float* p) { EXPECT_EQ(cudaFreeHost(p), cudaSuccess); }},
      {"cudaHostAlloc mapped", mapped, [](float* p) { EXPECT_EQ(cudaFreeHost(p), cudaSuccess); }},
      {"cudaHostRegister", registered,
       [](float* p) {
         EXPECT_EQ(cudaHostUnregister(p), cudaSuccess);
         std::free(p);
       }},
      {"cudaMallocManaged", managed, [](float* p) { EXPECT_EQ(cudaFree(p), cudaSuccess); }},
  };
  constexpr int n = 1000;
  for (const kind& k : kinds) {
    SCOPED_TRACE(k.name);
    float* p = k.make(n * sizeof(float));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < n; ++i) p[i] = static_cast<float>(i);  // host code writes (strict mode too)
    zivirad::launch_kernel(scale_kf, 4, 256, p, n, 2.0f);
    EXPECT_TRUE(zivirad::test::kernel_succeeded());
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += p[i] - 2.0f * static_cast<float>(i);
    EXPECT_EQ(sum, 0.0f);
    // One past the end is a pointer a kernel may be given.
    zivirad::launch_kernel(scale_kf, 1, 1, p + n, 0, 1.0f);
    EXPECT_TRUE(zivirad::test::kernel_succeeded());
    k.release(p);
  }
}

TEST(HostrtHostMemory, UnregisteredMemoryIsRefusedUntilRegistered) {
  std::vector<float> plain(64, 1.0f);
  zivirad::launch_kernel(scale_kf, 1, 64, plain.data(), 64, 3.0f);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  EXPECT_EQ(plain[0], 1.0f);
  hostrt::reset();  // forget the failed kernel
  ASSERT_EQ(cudaHostRegister(plain.data(), 64 * sizeof(float), cudaHostRegisterMapped), cudaSuccess);
  zivirad::launch_kernel(scale_kf, 1, 64, plain.data(), 64, 3.0f);
  EXPECT_TRUE(zivirad::test::kernel_succeeded());
  EXPECT_EQ(plain[63], 3.0f);
  ASSERT_EQ(cudaHostUnregister(plain.data()), cudaSuccess);
  zivirad::launch_kernel(scale_kf, 1, 64, plain.data(), 64, 3.0f);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  EXPECT_EQ(plain[63], 3.0f);
}

TEST(HostrtHostMemory, CountedApartFromDeviceMemory) {
  const std::size_t device_before = hostrt::live_allocations();
  void* h = nullptr;
  ASSERT_EQ(cudaMallocHost(&h, 4096), cudaSuccess);
  std::vector<char> buffer(100);
  ASSERT_EQ(cudaHostRegister(buffer.data(), buffer.size(), 0), cudaSuccess);
  EXPECT_EQ(hostrt::live_host_allocations(), 2u);
  EXPECT_EQ(hostrt::live_host_bytes(), 4196u);
  EXPECT_EQ(hostrt::live_allocations(), device_before);
  void* m = nullptr;
  ASSERT_EQ(cudaMallocManaged(&m, 256, cudaMemAttachHost), cudaSuccess);
  EXPECT_EQ(hostrt::live_allocations(), device_before + 1);  // managed memory is device memory
  EXPECT_EQ(cudaFree(m), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(buffer.data()), cudaSuccess);
  EXPECT_EQ(hostrt::live_host_allocations(), 0u);
  EXPECT_EQ(hostrt::live_host_bytes(), 0u);
}

TEST(HostrtHostMemory, PointerAttributesTellTheKindsApart) {
  void *d = nullptr, *h = nullptr, *m = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&h, 64), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&m, 64), cudaSuccess);
  int plain = 0;
  const struct {
    const void* ptr;
    cudaMemoryType type;
    bool device_pointer, host_pointer;
  } cases[] = {
      {d, cudaMemoryTypeDevice, true, false},
      {static_cast<char*>(d) + 63, cudaMemoryTypeDevice, true, false},
      {h, cudaMemoryTypeHost, true, true},
      {m, cudaMemoryTypeManaged, true, true},
      {&plain, cudaMemoryTypeUnregistered, false, false},
      {nullptr, cudaMemoryTypeUnregistered, false, false},
  };
  for (const auto& c : cases) {
    cudaPointerAttributes a;
    ASSERT_EQ(cudaPointerGetAttributes(&a, c.ptr), cudaSuccess);
    EXPECT_EQ(a.type, c.type) << c.ptr;
    EXPECT_EQ(a.devicePointer, c.device_pointer ? c.ptr : nullptr) << c.ptr;
    EXPECT_EQ(a.hostPointer, c.host_pointer ? c.ptr : nullptr) << c.ptr;
    EXPECT_EQ(a.device, c.type == cudaMemoryTypeUnregistered ? cudaInvalidDeviceId : 0) << c.ptr;
  }
  EXPECT_EQ(cudaPointerGetAttributes(nullptr, d), cudaErrorInvalidValue);
  unsigned flags = 0;
  ASSERT_EQ(cudaHostGetFlags(&flags, static_cast<char*>(h) + 10), cudaSuccess);
  EXPECT_EQ(flags, unsigned(cudaHostAllocMapped));
  cudaFree(d);
  cudaFreeHost(h);
  cudaFree(m);
  cudaGetLastError();
}

TEST(HostrtHostMemory, Errors) {
  void* p = nullptr;
  void* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  void* h = nullptr;
  ASSERT_EQ(cudaMallocHost(&h, 64), cudaSuccess);
  std::vector<char> buffer(256);
  char* b = buffer.data();
  ASSERT_EQ(cudaHostRegister(b, 128, 0), cudaSuccess);
  unsigned flags = 0;
  const struct {
    const char* what;
    cudaError_t got, expected;
  } cases[] = {
      {"malloc host, null", cudaMallocHost(nullptr, 8), cudaErrorInvalidValue},
      {"host alloc, bad flags", cudaHostAlloc(&p, 8, 8), cudaErrorInvalidValue},
      {"host alloc, too large", cudaHostAlloc(&p, SIZE_MAX, 0), cudaErrorMemoryAllocation},
      {"free host, device memory", cudaFreeHost(d), cudaErrorInvalidValue},
      {"free host, registered", cudaFreeHost(b), cudaErrorInvalidValue},
      {"free host, inside", cudaFreeHost(static_cast<char*>(h) + 1), cudaErrorInvalidValue},
      {"device pointer, flags", cudaHostGetDevicePointer(&p, h, 1), cudaErrorInvalidValue},
      {"device pointer, plain memory", cudaHostGetDevicePointer(&p, b + 200, 0), cudaErrorInvalidValue},
      {"flags, plain memory", cudaHostGetFlags(&flags, b + 200), cudaErrorInvalidValue},
      {"register, null", cudaHostRegister(nullptr, 8, 0), cudaErrorInvalidValue},
      {"register, size 0", cudaHostRegister(b + 200, 0, 0), cudaErrorInvalidValue},
      {"register, bad flags", cudaHostRegister(b + 200, 8, 0x10), cudaErrorInvalidValue},
      {"register, io memory", cudaHostRegister(b + 200, 8, cudaHostRegisterIoMemory), cudaErrorNotSupported},
      {"register, overlapping", cudaHostRegister(b + 100, 64, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"register, page-locked", cudaHostRegister(h, 8, 0), cudaErrorHostMemoryAlreadyRegistered},
      {"register, device memory", cudaHostRegister(d, 8, 0), cudaErrorInvalidValue},
      {"unregister, inside", cudaHostUnregister(b + 1), cudaErrorHostMemoryNotRegistered},
      {"unregister, page-locked", cudaHostUnregister(h), cudaErrorHostMemoryNotRegistered},
      {"managed, size 0", cudaMallocManaged(&p, 0), cudaErrorInvalidValue},
      {"managed, single", cudaMallocManaged(&p, 8, cudaMemAttachSingle), cudaErrorInvalidValue},
      {"prefetch, device memory", cudaMemPrefetchAsync(d, 8, 0), cudaErrorInvalidValue},
      {"advise, host memory", cudaMemAdvise(h, 8, cudaMemAdviseSetReadMostly, 0), cudaErrorInvalidValue},
      {"attach, host memory", cudaStreamAttachMemAsync(nullptr, h), cudaErrorInvalidValue},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(b), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(h), cudaSuccess);

  void* m = nullptr;
  ASSERT_EQ(cudaMallocManaged(&m, 64), cudaSuccess);
  EXPECT_EQ(cudaMemPrefetchAsync(m, 64, 0), cudaSuccess);
  EXPECT_EQ(cudaMemPrefetchAsync(m, 64, cudaCpuDeviceId, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(cudaMemPrefetchAsync(m, 65, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPrefetchAsync(m, 64, 3), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaMemAdvise(m, 64, cudaMemAdviseSetPreferredLocation, 0), cudaSuccess);
  EXPECT_EQ(cudaMemAdvise(m, 64, static_cast<cudaMemoryAdvise>(7), 0), cudaErrorInvalidValue);
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m), cudaSuccess);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 64, cudaMemAttachGlobal), cudaSuccess);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 65), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 0, 8), cudaErrorInvalidValue);
  cudaStreamDestroy(s);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMemcpy(m, d, 64, cudaMemcpyDefault), cudaSuccess);
  cudaFree(m);
  cudaFree(d);
  cudaGetLastError();
}

}  // namespace
