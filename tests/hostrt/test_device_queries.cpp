// hostrt: error names, device properties and attributes, limits, flags and
// versions.
#include "support.hpp"

#include <cuda_profiler_api.h>
#include <cuda_runtime.h>

#include <cstring>
#include <set>

namespace {

using namespace hostrt_test;

// ---- error names ----

TEST(HostrtErrorNames, EveryCodeHasItsOwnNameAndText) {
  const struct {
    cudaError_t code;
    const char* name;
  } known[] = {
      {cudaSuccess, "cudaSuccess"},
      {cudaErrorInvalidValue, "cudaErrorInvalidValue"},
      {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue"},
      {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction"},
      {cudaErrorUnsupportedLimit, "cudaErrorUnsupportedLimit"},
      {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle"},
      {cudaErrorNotReady, "cudaErrorNotReady"},
      {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered"},
      {cudaErrorHostMemoryNotRegistered, "cudaErrorHostMemoryNotRegistered"},
      {cudaErrorCooperativeLaunchTooLarge, "cudaErrorCooperativeLaunchTooLarge"},
      {cudaErrorNotPermitted, "cudaErrorNotPermitted"},
      {cudaErrorInvalidResourceConfiguration, "cudaErrorInvalidResourceConfiguration"},
      {cudaErrorUnknown, "cudaErrorUnknown"},
  };
  for (const auto& k : known) EXPECT_STREQ(cudaGetErrorName(k.code), k.name);
  EXPECT_EQ(cudaErrorNotReady, 600);
  EXPECT_EQ(cudaErrorInvalidResourceHandle, 400);
  EXPECT_EQ(cudaErrorAssert, 710);

  // Every code up to the API failure base: a name spelling its code, a text
  // of its own that is not the name, and nothing for the gaps.
  std::set<std::string> names, texts;
  int count = 0;
  for (int c = 0; c <= cudaErrorApiFailureBase; ++c) {
    const auto code = static_cast<cudaError_t>(c);
    const std::string name = cudaGetErrorName(code), text = cudaGetErrorString(code);
    if (name == "unrecognized error code") {
      EXPECT_EQ(text, name) << c;
      continue;
    }
    ++count;
    EXPECT_EQ(name.rfind(c == 0 ? "cudaSuccess" : "cudaError", 0), 0u) << c;
    EXPECT_NE(text, name) << c;
    EXPECT_TRUE(names.insert(name).second) << name;
    texts.insert(text);
  }
  EXPECT_GT(count, 130);
  EXPECT_GT(texts.size(), 125u);
  EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(12345)), "unrecognized error code");
}

// ---- properties and attributes ----

TEST(HostrtDeviceQueries, PropertiesComeFromTheEmulatedDeviceAndThePool) {
  hostrt::set_worker_count(3);
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  const auto& d = hostrt::emulated_device;
  EXPECT_STREQ(p.name, "zivirad host device");
  EXPECT_EQ(p.major * 100 + p.minor * 10, ZIVIRAD_HOSTRT_CUDA_ARCH);
  EXPECT_EQ(p.multiProcessorCount, 3);
  EXPECT_EQ(p.warpSize, 32);
  EXPECT_EQ(p.sharedMemPerBlock, std::size_t(48) * 1024);
  EXPECT_EQ(p.sharedMemPerBlockOptin, d.shared_bytes_per_block_optin);
  EXPECT_EQ(p.maxThreadsPerBlock, d.max_threads_per_block);
  EXPECT_EQ(p.maxGridSize[1], d.max_grid_dim[1]);
  EXPECT_EQ(p.canMapHostMemory, 1);
  EXPECT_EQ(p.unifiedAddressing, 1);
  EXPECT_EQ(p.managedMemory, 1);
  EXPECT_EQ(p.cooperativeLaunch, 1);
  EXPECT_GT(p.clockRate, 0);
  EXPECT_GT(p.totalGlobalMem, std::size_t(0));

  hostrt::set_memory_limit(0, std::size_t(1) << 20);
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  EXPECT_EQ(p.totalGlobalMem, std::size_t(1) << 20);
  void* a = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
  std::size_t free = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_EQ(total, std::size_t(1) << 20);
  EXPECT_EQ(free, total - 1000);
  cudaFree(a);
}

TEST(HostrtDeviceQueries, AttributesAgreeWithProperties) {
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  const struct {
    cudaDeviceAttr attr;
    long long expected;
  } cases[] = {
      {cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock},
      {cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2]},
      {cudaDevAttrMaxGridDimX, p.maxGridSize[0]},
      {cudaDevAttrMaxSharedMemoryPerBlock, static_cast<long long>(p.sharedMemPerBlock)},
      {cudaDevAttrMaxSharedMemoryPerBlockOptin, static_cast<long long>(p.sharedMemPerBlockOptin)},
      {cudaDevAttrMaxSharedMemoryPerMultiprocessor, static_cast<long long>(p.sharedMemPerMultiprocessor)},
      {cudaDevAttrWarpSize, p.warpSize},
      {cudaDevAttrClockRate, p.clockRate},
      {cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
      {cudaDevAttrComputeMode, cudaComputeModeDefault},
      {cudaDevAttrComputeCapabilityMajor, p.major},
      {cudaDevAttrComputeCapabilityMinor, p.minor},
      {cudaDevAttrMaxThreadsPerMultiProcessor, p.maxThreadsPerMultiProcessor},
      {cudaDevAttrMaxBlocksPerMultiprocessor, p.maxBlocksPerMultiProcessor},
      {cudaDevAttrTexturePitchAlignment, static_cast<long long>(p.texturePitchAlignment)},
      {cudaDevAttrReservedSharedMemoryPerBlock, static_cast<long long>(p.reservedSharedMemPerBlock)},
      {cudaDevAttrConcurrentManagedAccess, p.concurrentManagedAccess},
      {cudaDevAttrCooperativeLaunch, 1},
  };
  for (const auto& c : cases) {
    int v = -1;
    ASSERT_EQ(cudaDeviceGetAttribute(&v, c.attr, 0), cudaSuccess) << c.attr;
    EXPECT_EQ(v, c.expected) << c.attr;
  }
  // Every attribute CUDA numbers answers, but the reserved ones.
  int answered = 0;
  for (int a = 1; a < cudaDevAttrMax; ++a) {
    int v = 0;
    if (cudaDeviceGetAttribute(&v, static_cast<cudaDeviceAttr>(a), 0) == cudaSuccess) ++answered;
  }
  cudaGetLastError();
  EXPECT_GE(answered, 115);
}

void one_kf(int* out) {
  if (out != nullptr) out[threadIdx.x] = 1;
}

TEST(HostrtDeviceQueries, ReportedLimitsAreTheEnforcedOnes) {
  int most = 0, z = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&most, cudaDevAttrMaxThreadsPerBlock, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&z, cudaDevAttrMaxBlockDimZ, 0), cudaSuccess);
  zivirad::launch_kernel(one_kf, dim3(1), dim3(static_cast<unsigned>(most)), nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  zivirad::launch_kernel(one_kf, dim3(1), dim3(static_cast<unsigned>(most + 1)), nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  zivirad::launch_kernel(one_kf, dim3(1), dim3(1, 1, static_cast<unsigned>(z + 1)), nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  int shared = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&shared, cudaDevAttrMaxSharedMemoryPerBlock, 0), cudaSuccess);
  zivirad::launch_kernel(one_kf, zivirad::launch_config{dim3(1), dim3(1), static_cast<std::size_t>(shared)}, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  zivirad::launch_kernel(one_kf, zivirad::launch_config{dim3(1), dim3(1), static_cast<std::size_t>(shared) + 1},
                         nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(HostrtDeviceQueries, ErrorsOfTheQueries) {
  hostrt::set_device_count(2);
  cudaDeviceProp p;
  int v = 0;
  std::size_t s = 0;
  char bus[32];
  const struct {
    const char* what;
    cudaError_t got, expected;
  } cases[] = {
      {"properties, null", cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue},
      {"properties, device 2", cudaGetDeviceProperties(&p, 2), cudaErrorInvalidDevice},
      {"properties, device -1", cudaGetDeviceProperties(&p, -1), cudaErrorInvalidDevice},
      {"attribute, null", cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0), cudaErrorInvalidValue},
      {"attribute, device 2", cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 2), cudaErrorInvalidDevice},
      {"attribute, reserved", cudaDeviceGetAttribute(&v, cudaDevAttrReserved92, 0), cudaErrorInvalidValue},
      {"attribute, 0", cudaDeviceGetAttribute(&v, static_cast<cudaDeviceAttr>(0), 0), cudaErrorInvalidValue},
      {"mem info, null", cudaMemGetInfo(nullptr, &s), cudaErrorInvalidValue},
      {"driver version, null", cudaDriverGetVersion(nullptr), cudaErrorInvalidValue},
      {"runtime version, null", cudaRuntimeGetVersion(nullptr), cudaErrorInvalidValue},
      {"device flags, unknown bit", cudaSetDeviceFlags(0x100), cudaErrorInvalidValue},
      {"device flags, two schedules", cudaSetDeviceFlags(cudaDeviceScheduleSpin | cudaDeviceScheduleYield),
       cudaErrorInvalidValue},
      {"get flags, null", cudaGetDeviceFlags(nullptr), cudaErrorInvalidValue},
      {"choose, null", cudaChooseDevice(&v, nullptr), cudaErrorInvalidValue},
      {"by bus id, no device there", cudaDeviceGetByPCIBusId(&v, "0000:03:00.0"), cudaErrorInvalidDevice},
      {"by bus id, a function past 0", cudaDeviceGetByPCIBusId(&v, "0000:01:00.1"), cudaErrorInvalidDevice},
      {"by bus id, null", cudaDeviceGetByPCIBusId(&v, nullptr), cudaErrorInvalidValue},
      {"by bus id, empty", cudaDeviceGetByPCIBusId(&v, ""), cudaErrorInvalidValue},
      {"by bus id, not hex", cudaDeviceGetByPCIBusId(&v, "0000:0g:00.0"), cudaErrorInvalidValue},
      {"by bus id, one field", cudaDeviceGetByPCIBusId(&v, "01"), cudaErrorInvalidValue},
      {"by bus id, dot first", cudaDeviceGetByPCIBusId(&v, "0000.01:00"), cudaErrorInvalidValue},
      {"by bus id, five fields", cudaDeviceGetByPCIBusId(&v, "0:0000:01:00.0"), cudaErrorInvalidValue},
      {"by bus id, trailing colon", cudaDeviceGetByPCIBusId(&v, "0000:01:00:"), cudaErrorInvalidValue},
      {"by bus id, empty field", cudaDeviceGetByPCIBusId(&v, "0000::00.0"), cudaErrorInvalidValue},
      {"bus id, length 0", cudaDeviceGetPCIBusId(bus, 0, 0), cudaErrorInvalidValue},
      {"bus id, device 2", cudaDeviceGetPCIBusId(bus, sizeof bus, 2), cudaErrorInvalidDevice},
      {"peer, same device", cudaDeviceEnablePeerAccess(0, 0), cudaErrorInvalidDevice},
      {"peer, flags", cudaDeviceEnablePeerAccess(1, 1), cudaErrorInvalidValue},
      {"peer, not enabled", cudaDeviceDisablePeerAccess(1), cudaErrorPeerAccessNotEnabled},
      {"limit, null", cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue},
      {"limit, sync depth", cudaDeviceSetLimit(cudaLimitDevRuntimeSyncDepth, 2), cudaErrorUnsupportedLimit},
      {"limit, stack above 64 MiB", cudaDeviceSetLimit(cudaLimitStackSize, std::size_t(65) << 20),
       cudaErrorInvalidValue},
      {"limit, unknown", cudaDeviceSetLimit(static_cast<cudaLimit>(7), 1), cudaErrorUnsupportedLimit},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(cudaGetLastError(), cudaErrorUnsupportedLimit);  // the last of them
}

TEST(HostrtDeviceQueries, VersionsFlagsPeersAndProfiler) {
  int driver = 0, runtime = 0;
  ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
  ASSERT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  EXPECT_EQ(runtime, CUDART_VERSION);
  EXPECT_GE(driver, runtime);

  hostrt::set_device_count(2);
  unsigned flags = 0;
  ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleBlockingSync), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags, unsigned(cudaDeviceScheduleBlockingSync | cudaDeviceMapHost));
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags, unsigned(cudaDeviceMapHost));  // per device
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaSetDeviceFlags(0), cudaSuccess);

  int can = -1;
  ASSERT_EQ(cudaDeviceCanAccessPeer(&can, 0, 1), cudaSuccess);
  EXPECT_EQ(can, 1);
  ASSERT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
  EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaErrorPeerAccessAlreadyEnabled);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaSuccess);

  cudaDeviceProp want{};
  int chosen = -1;
  ASSERT_EQ(cudaChooseDevice(&chosen, &want), cudaSuccess);
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
  EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
  cudaGetLastError();
}

TEST(HostrtDeviceQueries, BusIdsNameEachDeviceBothWays) {
  hostrt::set_device_count(2);
  char bus[32];
  ASSERT_EQ(cudaDeviceGetPCIBusId(bus, sizeof bus, 1), cudaSuccess);
  EXPECT_STREQ(bus, "0000:02:00.0");
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
  EXPECT_EQ(p.pciBusID, 2);
  int attr = -1;
  ASSERT_EQ(cudaDeviceGetAttribute(&attr, cudaDevAttrPciBusId, 1), cudaSuccess);
  EXPECT_EQ(attr, 2);

  const struct {
    const char* id;
    int device;
  } cases[] = {
      {"0000:01:00.0", 0}, {"0000:02:00.0", 1}, {"0000:01:00", 0}, {"02:00.0", 1}, {"0:2:0.0", 1}, {"0000:0A:00.0", -1},
  };
  for (const auto& c : cases) {
    int device = -1;
    const cudaError_t e = cudaDeviceGetByPCIBusId(&device, c.id);
    EXPECT_EQ(e, c.device < 0 ? cudaErrorInvalidDevice : cudaSuccess) << c.id;
    EXPECT_EQ(device, c.device) << c.id;
  }
  for (int d = 0; d < 2; ++d) {
    int back = -1;
    ASSERT_EQ(cudaDeviceGetPCIBusId(bus, sizeof bus, d), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetByPCIBusId(&back, bus), cudaSuccess) << bus;
    EXPECT_EQ(back, d);
  }

  // A short buffer holds the start of the id and its NUL.
  char small[6];
  std::memset(small, 'x', sizeof small);
  ASSERT_EQ(cudaDeviceGetPCIBusId(small, 5, 0), cudaSuccess);
  EXPECT_STREQ(small, "0000");
  EXPECT_EQ(small[5], 'x');
  cudaGetLastError();
}

// Deep recursion in a block whose threads run as fibers: it needs more than
// the default stack.
int deep(int n) {
  volatile char pad[1024];
  pad[0] = 1;
  return n == 0 ? 0 : deep(n - 1) + pad[0];  // read after the call: no frame can be folded away
}

void deep_kf(int* out, int depth) {
  __syncthreads();  // the threads become fibers
  out[blockIdx.x * blockDim.x + threadIdx.x] = deep(depth);
}

TEST(HostrtDeviceQueries, StackSizeLimitSizesTheFibers) {
  std::size_t before = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&before, cudaLimitStackSize), cudaSuccess);
  EXPECT_GE(before, std::size_t(16) * 1024);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 1000), cudaSuccess);  // raised to the smallest fiber stack
  std::size_t small = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&small, cudaLimitStackSize), cudaSuccess);
  EXPECT_EQ(small, std::size_t(16) * 1024);

  // On one worker, which makes fibers at the small size first: the larger
  // limit must replace them.
  const int workers = zivirad::hostrt::worker_count();
  zivirad::hostrt::set_worker_count(1);
  device_array<int> out(8);
  zivirad::launch_kernel(deep_kf, 2, 4, out.get(), 4);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, std::size_t(4) << 20), cudaSuccess);
  std::size_t big = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&big, cudaLimitStackSize), cudaSuccess);
  EXPECT_EQ(big, std::size_t(4) << 20);
  zivirad::launch_kernel(deep_kf, 2, 4, out.get(), 1000);  // about 1 MiB deep
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out.to_host(), std::vector<int>(8, 1000));
  zivirad::hostrt::set_worker_count(workers);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, before), cudaSuccess);

  ASSERT_EQ(cudaThreadSetLimit(cudaLimitMallocHeapSize, 12345), cudaSuccess);
  std::size_t heap = 0;
  ASSERT_EQ(cudaThreadGetLimit(&heap, cudaLimitMallocHeapSize), cudaSuccess);
  EXPECT_EQ(heap, 12345u);
  EXPECT_EQ(cudaThreadSynchronize(), cudaSuccess);
}

}  // namespace
