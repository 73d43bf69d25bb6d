// hostrt: devices, the current device and device reset.
#include "support.hpp"

namespace {

using namespace hostrt_test;

// ---- devices ----

TEST(HostrtDevices, OneDeviceByDefault) {
  int count = 0, device = -1;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 0);
  EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetDevice(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetDeviceCount(nullptr), cudaErrorInvalidValue);
  // Takes the error the failed calls above left pending, so that a later test on this thread does
  // not find it.
  cudaGetLastError();
}

// With three devices the valid ordinals are 0 to 2. The choice of device 2 belongs to this thread
// alone: a new thread still starts on device 0.
TEST(HostrtDevices, CurrentDeviceIsPerThreadAndOwnsItsAllocations) {
  hostrt::set_device_count(3);
  ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
  int device = -1;
  cudaGetDevice(&device);
  EXPECT_EQ(device, 2);
  int other = -1;
  std::thread([&] { cudaGetDevice(&other); }).join();
  EXPECT_EQ(other, 0);

  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 128), cudaSuccess);
  EXPECT_EQ(hostrt::live_bytes(2), 128u);
  EXPECT_EQ(hostrt::live_bytes(0), 0u);
  // The cap is below the 128 bytes already live on device 2, so even a request for 64 is refused
  // there while p is held.
  hostrt::set_memory_limit(2, 100);
  void* q = nullptr;
  EXPECT_EQ(cudaMalloc(&q, 64), cudaErrorMemoryAllocation);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&q, 64), cudaSuccess);  // the cap is device 2's
  cudaFree(q);
  cudaFree(p);

  ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
  hostrt::set_device_count(1);  // the current device no longer exists
  // q still holds the address freed above, so the null check below shows that a failed cudaMalloc
  // overwrites the pointer.
  EXPECT_EQ(cudaMalloc(&q, 8), cudaErrorInvalidDevice);
  EXPECT_EQ(q, nullptr);
  cudaGetLastError();
}

TEST(HostrtDevices, DeviceResetFreesTheCurrentDevicesMemory) {
  hostrt::set_device_count(2);
  void *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 100), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 200), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&c, 300), cudaSuccess);
  // Device 0 is current, so a and c go (400 bytes) and b, 200 bytes on device 1, is the one
  // allocation left.
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(hostrt::live_allocations(), 1u);
  EXPECT_EQ(hostrt::live_bytes(0), 0u);
  EXPECT_EQ(hostrt::live_bytes(1), 200u);
  EXPECT_EQ(cudaFree(a), cudaErrorInvalidValue);  // gone with the reset
  // b is device 1's while device 0 is current: a block can be freed from another device.
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  cudaGetLastError();
}

}  // namespace
