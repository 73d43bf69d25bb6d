// hostrt, the host stand-in for the CUDA runtime: error paths, registry
// checks, devices, launch checks and the worker pool.
#include "zivirad/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace hostrt = zivirad::hostrt;

// Pins the numeric values as well as the texts, so renumbering an enumerator fails here even if
// its name and message stay the same.
TEST(HostrtErrors, CodesAndTextsAreTheRuntimes) {
  struct row {
    cudaError_t code;
    int value;
    const char* text;
  };
  for (const row& r : {row{cudaSuccess, 0, "no error"}, row{cudaErrorInvalidValue, 1, "invalid argument"},
                       row{cudaErrorMemoryAllocation, 2, "out of memory"},
                       row{cudaErrorInvalidConfiguration, 9, "invalid configuration argument"},
                       row{cudaErrorInvalidMemcpyDirection, 21, "invalid copy direction for memcpy"},
                       row{cudaErrorInvalidDevice, 101, "invalid device ordinal"},
                       row{cudaErrorLaunchFailure, 719, "unspecified launch failure"}}) {
    EXPECT_EQ(static_cast<int>(r.code), r.value);
    EXPECT_STREQ(cudaGetErrorString(r.code), r.text);
  }
  // A value that matches no enumerator gets the same fallback text from both lookups, not a null
  // pointer.
  EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidValue), "cudaErrorInvalidValue");
  EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(12345)), "unrecognized error code");
}

TEST(HostrtErrors, LastErrorIsPerThreadAndClearedByGet) {
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);
  // Seeded with a failure code, so the success expected below can only come from the call made on
  // the new thread.
  cudaError_t other_thread = cudaErrorLaunchFailure;
  std::thread([&] { other_thread = cudaGetLastError(); }).join();
  EXPECT_EQ(other_thread, cudaSuccess);
  // The order matters: peek leaves the error in place, the first get returns and clears it, and
  // the second get then finds nothing.
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The pending error is sticky: a later call that succeeds returns success itself but does not
// reset what an earlier call left.
TEST(HostrtErrors, ASuccessfulCallKeepsThePendingError) {
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 8), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  cudaFree(p);
}

// ---- allocations ----

TEST(HostrtMemory, AllocationIsAlignedRegisteredAndPatterned) {
  float* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100 * sizeof(float)), cudaSuccess);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
  EXPECT_EQ(hostrt::live_allocations(), 1u);
  // 100 floats of 4 bytes are counted as 400, the size asked for, not a size rounded up to the
  // 256-byte alignment.
  EXPECT_EQ(hostrt::live_bytes(), 400u);
  EXPECT_EQ(hostrt::live_bytes(0), 400u);
  // NaN is the only float value that differs from itself, so this comparison detects it for each
  // element.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(p[i] != p[i]) << "fresh memory reads as NaN, element " << i;
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(hostrt::live_allocations(), 0u);
  EXPECT_EQ(hostrt::live_bytes(), 0u);
}

TEST(HostrtMemory, LargeAllocationIsPatternedOnThePool) {
  // 41943040 + 3 = 41943043 bytes, so a fill that handled only whole words or equal chunks would
  // miss the end.
  const std::size_t n = (std::size_t(40) << 20) + 3;  // beyond the parallel fill threshold, odd tail
  unsigned char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, n), cudaSuccess);
  // Mismatches are counted and checked once, since an expectation per byte could print millions of
  // failures.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i) wrong += p[i] != 0xFF;
  EXPECT_EQ(wrong, 0u);
  cudaFree(p);
}

TEST(HostrtMemory, ZeroBytesGiveANullPointer) {
  // Starts as a non-null value, so finding null afterwards proves that the call wrote the result.
  void* p = &p;
  EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(hostrt::live_allocations(), 0u);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(HostrtMemory, NullResultAddressIsInvalid) {
  // The cast gives the null result address a definite type, as cudaMalloc is called here with
  // several pointer types.
  EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 8), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// Sizes no device holds, such as a count of -1 floats: refused, nothing
// registered (the allocator's aligned form would wrap them to a tiny block).
TEST(HostrtMemory, ImpossibleSizesFailAndStoreNoPointer) {
  // With a 64-bit size_t the second value is 2^64 - 4. The third, 2^50, is far from wrapping and
  // has to be refused for its size alone.
  for (const std::size_t size : {SIZE_MAX, static_cast<std::size_t>(-1) * sizeof(float), std::size_t(1) << 50}) {
    void* p = &p;
    EXPECT_EQ(cudaMalloc(&p, size), cudaErrorMemoryAllocation) << size;
    EXPECT_EQ(p, nullptr) << size;
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation) << size;
    EXPECT_EQ(hostrt::live_allocations(), 0u) << size;
    EXPECT_EQ(hostrt::live_bytes(), 0u) << size;
    // Does nothing when p is null as expected. If an allocation did succeed, this releases it so
    // that the next size starts from zero live blocks.
    cudaFree(p);
  }
}

TEST(HostrtMemory, InjectedAllocationFailureStoresNoPointer) {
  // Counting starts here, so the second cudaMalloc below fails. The failure fires once: the third
  // call succeeds, and two allocations are live at the end.
  hostrt::fail_nth_allocation(2);
  void* a = nullptr;
  void* b = &a;  // must be overwritten with null
  void* c = nullptr;
  EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 16), cudaErrorMemoryAllocation);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&c, 16), cudaSuccess);
  EXPECT_EQ(hostrt::live_allocations(), 2u);
  cudaFree(a);
  cudaFree(c);
}

TEST(HostrtMemory, CancelledFailureDoesNotFire) {
  hostrt::fail_nth_allocation(1);
  // Zero disarms the failure set on the line above, which would otherwise hit the next cudaMalloc.
  hostrt::fail_nth_allocation(0);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 16), cudaSuccess);
  cudaFree(p);
}

TEST(HostrtMemory, MemoryCapRefusesWhatDoesNotFit) {
  // With 600 of 1000 bytes live, another 600 would make 1200 and is refused, while 400 makes
  // exactly 1000 and fits: the limit is inclusive.
  hostrt::set_memory_limit(0, 1000);
  void *a = nullptr, *b = &a;
  ASSERT_EQ(cudaMalloc(&a, 600), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cudaMalloc(&b, 400), cudaSuccess);
  cudaFree(b);
  cudaFree(a);
  // Succeeds only if both frees gave their bytes back to the cap.
  EXPECT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
  cudaFree(a);
  hostrt::clear_memory_limits();
  EXPECT_EQ(cudaMalloc(&a, 5000), cudaSuccess);
  cudaFree(a);
  // Drains the error left by the refused 600-byte request, which the later successful calls did
  // not clear.
  cudaGetLastError();
}

TEST(HostrtMemory, FreeOfAnythingButALiveBaseAddressFails) {
  char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
  int host_value = 0;
  EXPECT_EQ(cudaFree(&host_value), cudaErrorInvalidValue);
  // An address inside a live block is refused too: only the base address returned by cudaMalloc
  // identifies an allocation. The refused frees leave the block registered, as the count below
  // shows.
  EXPECT_EQ(cudaFree(p + 8), cudaErrorInvalidValue);
  EXPECT_EQ(hostrt::live_allocations(), 1u);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // twice
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// ---- copies ----

class HostrtCopy : public testing::Test {
 protected:
  // Each test gets a fresh block of 16 ints, 64 bytes. A fatal failure here makes GoogleTest skip
  // the test body, and TearDown then frees the initial null pointer, which succeeds.
  void SetUp() override { ASSERT_EQ(cudaMalloc(&dev_, 16 * sizeof(int)), cudaSuccess); }
  void TearDown() override { cudaFree(dev_); }
  int* dev_ = nullptr;
};

TEST_F(HostrtCopy, RoundTripThroughDeviceMemory) {
  // The output starts at -1, a value no square can have, so elements that were not copied would
  // show.
  std::vector<int> in(16), out(16, -1);
  for (int i = 0; i < 16; ++i) in[i] = i * i;
  EXPECT_EQ(cudaMemcpy(dev_, in.data(), 64, cudaMemcpyHostToDevice), cudaSuccess);
  int* other = nullptr;
  ASSERT_EQ(cudaMalloc(&other, 64), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(other, dev_, 64, cudaMemcpyDeviceToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out.data(), other, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out, in);
  std::vector<int> part(4, -1);
  // dev_ + 12 is byte 48, and 48 + 16 = 64 is exactly the end of the block. The four ints are the
  // squares of 12 to 15.
  EXPECT_EQ(cudaMemcpy(part.data(), dev_ + 12, 16, cudaMemcpyDeviceToHost), cudaSuccess);  // up to the last byte
  EXPECT_EQ(part, (std::vector<int>{144, 169, 196, 225}));
  // With the default kind the direction is worked out from the pointers: other is a registered
  // device address and part is not.
  EXPECT_EQ(cudaMemcpy(part.data(), other, 16, cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(part, (std::vector<int>{0, 1, 4, 9}));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaFree(other);
}

TEST_F(HostrtCopy, DeviceSideMustLieInOneLiveAllocation) {
  // 32 ints are 128 bytes, as long as the largest copy below, so the host side never runs short
  // and each refusal comes from the device side.
  std::vector<int> host(32, 7);
  struct bad {
    void* dst;
    const void* src;
    std::size_t count;
    cudaMemcpyKind kind;
  };
  int host_dst[32];
  // The block holds 64 bytes. Starting at dev_ + 1, 64 bytes would end at byte 68; starting at
  // dev_ + 15, which is byte 60, 8 bytes would also end at 68.
  for (const bad& b : {bad{dev_, host.data(), 65, cudaMemcpyHostToDevice},      // one byte over
                       bad{dev_ + 1, host.data(), 64, cudaMemcpyHostToDevice},  // shifted over
                       bad{host_dst, host.data(), 4, cudaMemcpyHostToDevice},   // host pointer as device
                       bad{host_dst, host.data(), 4, cudaMemcpyDeviceToHost},   // host pointer as device
                       bad{host_dst, dev_ + 15, 8, cudaMemcpyDeviceToHost},     // source overruns
                       bad{dev_, host.data(), 128, cudaMemcpyDefault},          // inferred device side overruns
                       bad{nullptr, host.data(), 4, cudaMemcpyHostToDevice}}) {
    EXPECT_EQ(cudaMemcpy(b.dst, b.src, b.count, b.kind), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  }
  // The pointers and the size are valid here, so only the unknown kind can cause the error, and it
  // has a code of its own.
  EXPECT_EQ(cudaMemcpy(dev_, host.data(), 4, static_cast<cudaMemcpyKind>(9)), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
  // Nothing was written by the refused copies.
  std::vector<unsigned char> bytes(64);
  ASSERT_EQ(cudaMemcpy(bytes.data(), dev_, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  // Every byte still has the fresh pattern, so an overrunning copy is refused whole and not cut
  // down to the part that fits.
  for (unsigned char c : bytes) EXPECT_EQ(c, 0xFF);
}

TEST_F(HostrtCopy, InjectedCopyFailureCopiesNothing) {
  const std::vector<int> in(16, 3);
  // The second argument is the code the failing copy reports. The failure fires once, so the copy
  // back below works normally.
  hostrt::fail_nth_copy(1, cudaErrorLaunchFailure);
  EXPECT_EQ(cudaMemcpy(dev_, in.data(), 64, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  std::vector<int> out(16, 0);
  EXPECT_EQ(cudaMemcpy(out.data(), dev_, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  // Four 0xFF bytes read as the int -1, which is why the untouched block compares equal to a
  // vector of -1.
  EXPECT_EQ(out, std::vector<int>(16, -1));  // still the fresh pattern
}

TEST_F(HostrtCopy, EmptyCopySucceeds) {
  // A null source is accepted because a count of zero leaves nothing to read.
  EXPECT_EQ(cudaMemcpy(dev_, nullptr, 0, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// ---- devices ----

TEST(HostrtDevices, OneDeviceByDefault) {
  // Neither starting value is the expected result, so both must be written by the calls.
  int count = 0, device = -1;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 0);
  // Valid ordinals run from 0 to count - 1, so with one device both 1 and -1 are out of range.
  EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetDevice(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetDeviceCount(nullptr), cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST(HostrtDevices, CurrentDeviceIsPerThreadAndOwnsItsAllocations) {
  hostrt::set_device_count(3);
  ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
  int device = -1;
  cudaGetDevice(&device);
  EXPECT_EQ(device, 2);
  int other = -1;
  // A new thread starts on device 0 and does not inherit the choice of the thread that created it.
  std::thread([&] { cudaGetDevice(&other); }).join();
  EXPECT_EQ(other, 0);

  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 128), cudaSuccess);
  // The bytes are charged to the device that was current at the time of the allocation.
  EXPECT_EQ(hostrt::live_bytes(2), 128u);
  EXPECT_EQ(hostrt::live_bytes(0), 0u);
  // The cap may be set below the 128 bytes already in use: the existing block stays, and further
  // requests on device 2 are refused.
  hostrt::set_memory_limit(2, 100);
  void* q = nullptr;
  EXPECT_EQ(cudaMalloc(&q, 64), cudaErrorMemoryAllocation);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&q, 64), cudaSuccess);  // the cap is device 2's
  cudaFree(q);
  cudaFree(p);

  // Device 2 must be selected while it still exists; after the count drops to 1 this call would be
  // refused.
  ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
  hostrt::set_device_count(1);  // the current device no longer exists
  EXPECT_EQ(cudaMalloc(&q, 8), cudaErrorInvalidDevice);
  EXPECT_EQ(q, nullptr);
  cudaGetLastError();
}

// ---- launches ----

std::atomic<int> body_runs{0};

void count_kf(int* hits) {
  // Relaxed order is enough because only the total matters, and it is read after the launch has
  // returned.
  body_runs.fetch_add(1, std::memory_order_relaxed);
  if (hits != nullptr) hits[0] = 1;
}

TEST(HostrtLaunch, InvalidShapesRunNothing) {
  struct shape {
    int nblocks, nthreads;
  };
  // 1025 is one more than the largest block size accepted, 1024, which the valid launch below
  // uses: 2 x 1024 = 2048 runs.
  for (const shape s : {shape{0, 1}, shape{1, 0}, shape{-1, 32}, shape{4, -5}, shape{1, 1025}}) {
    body_runs = 0;
    zivirad::launch_kernel(count_kf, s.nblocks, s.nthreads, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << s.nblocks << " x " << s.nthreads;
    EXPECT_EQ(body_runs.load(), 0);
  }
  body_runs = 0;
  zivirad::launch_kernel(count_kf, 2, 1024, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(body_runs.load(), 2048);
}

// Holds only plain integers, so it can be cleared with memset and copied as bytes.
struct grid_record {
  int visits;
  unsigned block, thread, block_dim, grid_dim;
};

void record_kf(grid_record* out, int n) {
  // The flat index is different for each pair of block and thread, so each emulated thread writes
  // its own record. With 19 threads per block, block 2 and thread 5 give 2 * 19 + 5 = 43.
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (g >= n) return;
  out[g].visits += 1;  // not atomic: a second visit of g would be a fault anyway
  out[g].block = blockIdx.x;
  out[g].thread = threadIdx.x;
  out[g].block_dim = blockDim.x;
  out[g].grid_dim = gridDim.x;
}

class HostrtGrid : public testing::TestWithParam<int> {};

TEST_P(HostrtGrid, EveryThreadRunsExactlyOnceWithItsIndices) {
  hostrt::set_worker_count(GetParam());
  EXPECT_EQ(hostrt::worker_count(), GetParam());
  struct shape {
    int nblocks, nthreads;
  };
  // Covers a single thread, one full block, a shape whose sides are not powers of two, and a large
  // grid of 131072 threads.
  for (const shape s : {shape{1, 1}, shape{1, 1024}, shape{37, 19}, shape{256, 512}}) {
    const int n = s.nblocks * s.nthreads;
    grid_record* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(grid_record)), cudaSuccess);
    // Clearing is needed because fresh memory is all 0xFF: visits would start at -1 and one visit
    // would leave 0. The host can write here directly since the emulated device memory is ordinary
    // host memory.
    std::memset(d, 0, n * sizeof(grid_record));
    zivirad::launch_kernel(record_kf, s.nblocks, s.nthreads, d, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<grid_record> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(grid_record), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    int wrong = 0;
    for (int g = 0; g < n; ++g) {
      const grid_record& r = h[g];
      // Undoes the flat index of record_kf: for 43 with 19 threads per block, 43 / 19 = 2 is the
      // block and 43 % 19 = 5 the thread.
      wrong += r.visits != 1 || r.block != unsigned(g / s.nthreads) || r.thread != unsigned(g % s.nthreads) ||
               r.block_dim != unsigned(s.nthreads) || r.grid_dim != unsigned(s.nblocks);
    }
    EXPECT_EQ(wrong, 0) << s.nblocks << " x " << s.nthreads << " with " << GetParam() << " workers";
  }
  // The launching thread's index objects are back at rest.
  EXPECT_EQ(threadIdx.x, 0u);
  EXPECT_EQ(blockIdx.x, 0u);
  EXPECT_EQ(blockDim.x, 1u);
  EXPECT_EQ(gridDim.x, 1u);
}

// The higher counts also cover more workers than blocks, since two of the shapes have a single
// block.
INSTANTIATE_TEST_SUITE_P(Workers, HostrtGrid, testing::Values(1, 2, 3, 16));

TEST(HostrtLaunch, WorkerCountCanChangeBetweenLaunches) {
  // The sequence both shrinks and grows the pool. Each launch must still run 40 x 3 = 120 bodies,
  // none lost or repeated.
  for (int workers : {4, 1, 4, 2, 6}) {
    hostrt::set_worker_count(workers);
    body_runs = 0;
    zivirad::launch_kernel(count_kf, 40, 3, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(body_runs.load(), 120) << workers << " workers";
  }
}

void throw_kf(int at) {
  // All threads of the chosen block throw; the launch below picks block 5 of 64.
  if (static_cast<int>(blockIdx.x) == at) throw std::runtime_error("kernel fault");
}

TEST(HostrtLaunch, AnExceptionBecomesALaunchFailure) {
  for (int workers : {1, 4}) {
    hostrt::set_worker_count(workers);
    zivirad::launch_kernel(throw_kf, 64, 8, 5);
    // The synchronize call reports the failure once. The pending error has to be read separately,
    // and a second synchronize then returns success.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << workers << " workers";
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << workers << " workers";
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    body_runs = 0;
    zivirad::launch_kernel(count_kf, 8, 8, nullptr);  // the pool still works
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(body_runs.load(), 64);
  }
}

void reconfigure_kf(int* seen) {
  zivirad::hostrt::set_worker_count(1);  // no effect while the pool runs this kernel
  // The launch uses one thread per block, so each entry has a single writer and needs no
  // synchronization.
  seen[blockIdx.x] = zivirad::hostrt::worker_count();
}

TEST(HostrtLaunch, TestControlsInsideAKernelNeitherBlockNorResizeThePool) {
  hostrt::set_worker_count(4);
  std::vector<int> seen(16, 0);
  zivirad::launch_kernel(reconfigure_kf, 16, 1, seen.data());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(seen, std::vector<int>(16, 4));
  EXPECT_EQ(hostrt::worker_count(), 4);
}

void nested_kf(cudaError_t* result) {
  // The error is read inside the kernel, because errors raised there do not reach the launching
  // thread.
  zivirad::launch_kernel(count_kf, 1, 1, nullptr);
  *result = cudaGetLastError();
}

TEST(HostrtLaunch, LaunchFromInsideAKernelIsRefused) {
  // Starts as success, so the refusal seen below must have been stored by the kernel.
  cudaError_t result = cudaSuccess;
  body_runs = 0;
  zivirad::launch_kernel(nested_kf, 1, 1, &result);
  EXPECT_EQ(result, cudaErrorNotSupported);
  EXPECT_EQ(body_runs.load(), 0);
}

// A runtime call that fails inside a kernel leaves its error there: the host
// sees none after the launch, whichever host thread ran the block.
void failing_call_kf(int*) { zivirad::launch_kernel(count_kf, 1, 1, nullptr); }

TEST(HostrtLaunch, ErrorsInsideAKernelStayThere) {
  for (int workers : {1, 4}) {
    hostrt::set_worker_count(workers);
    zivirad::launch_kernel(failing_call_kf, 16, 8, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << workers << " workers";
    // This error is set before the launch, and the failing calls inside the kernel must neither
    // clear it nor replace it with their own code.
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);  // and a pending one survives a launch
    zivirad::launch_kernel(failing_call_kf, 16, 8, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << workers << " workers";
  }
}

void add_kf(int* out, int n, int value) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  // The step is the total number of threads, so element i belongs only to thread i % total and the
  // plain addition needs no atomic. With 7 x 64 = 448 threads, thread 3 handles 3, 451, 899 and so
  // on.
  for (int i = g; i < n; i += static_cast<int>(blockDim.x * gridDim.x)) out[i] += value;
}

TEST(HostrtLaunch, LaunchesFromSeveralHostThreadsDoNotMix) {
  hostrt::set_worker_count(4);
  constexpr int n = 100000;
  // Sized before the threads start, so each one fills its own entry and the outer vector never
  // reallocates under them.
  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The other captures
    // can be references, as all threads are joined before those objects go out of scope.
    threads.emplace_back([&, t] {
      int* d = nullptr;
      // Fresh device memory would read as -1 in each int, so zeros are uploaded before the sums
      // start.
      std::vector<int> zeros(n, 0);
      cudaMalloc(&d, n * sizeof(int));
      cudaMemcpy(d, zeros.data(), n * sizeof(int), cudaMemcpyHostToDevice);
      // Each host thread adds its own value, t + 1, 20 times, giving 20, 40, 60 and 80. A launch
      // that took another thread's arguments would change these totals.
      for (int k = 0; k < 20; ++k) zivirad::launch_kernel(add_kf, 7, 64, d, n, t + 1);
      results[t].resize(n);
      cudaMemcpy(results[t].data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
      cudaFree(d);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], std::vector<int>(n, 20 * (t + 1))) << "host thread " << t;
}

// Kernel argument types live at namespace scope, as nvcc requires.
struct counter {
  int value;
};

TEST(HostrtLaunch, ArgumentsAreCopiedPerThread) {
  // Each emulated thread gets its own copy of a by-value argument.
  static std::atomic<int> sum{0};
  // The static lives for the whole process, so it is reset in case the test is repeated.
  sum = 0;
  // The lambda can use sum without capturing it because sum is static. Having no captures is what
  // allows the conversion to a function pointer below.
  auto kernel = [](counter c) {
    c.value += 1;
    sum.fetch_add(c.value);
  };
  zivirad::launch_kernel(static_cast<void (*)(counter)>(kernel), 3, 5, counter{10});
  // Each of the 3 x 5 = 15 threads adds 10 + 1 = 11, making 165. One shared argument, increased by
  // each thread in turn, would add 11 to 25 and give 270.
  EXPECT_EQ(sum.load(), 15 * 11);
}

// ---- the worker count from the environment, read when the pool starts ----

// Run only as a child of the test below, with the environment it sets.
TEST(HostrtEnvironment, DISABLED_WorkerCountFromEnvironment) {
  // The parent passes the expected count in a second variable, so this body serves all its rows.
  const char* expected = std::getenv("ZIVIRAD_TEST_EXPECTED_WORKERS");
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(hostrt::worker_count(), std::atoi(expected));
}

TEST(HostrtEnvironment, VariableSetsTheWorkerCount) {
  // hardware_concurrency may return 0 when the number is unknown, and the pool needs at least one
  // worker.
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  struct row {
    const char* value;
    int expected;
  };
  // Zero, text that is not a number and a negative value are all ignored in favour of the hardware
  // count.
  for (const row& r : {row{"3", 3}, row{"1", 1}, row{"0", hardware}, row{"lots", hardware}, row{"-2", hardware}}) {
    // A new process is needed for each row because the variable is read when the pool starts. The
    // path uses this process's id, since /proc/self/exe could name the shell that std::system
    // runs. The parent waits for the command, so the path stays valid.
    const std::string command = std::string("ZIVIRAD_HOSTRT_WORKERS='") + r.value +
                                "' ZIVIRAD_TEST_EXPECTED_WORKERS=" + std::to_string(r.expected) + " /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_also_run_disabled_tests"
                                " --gtest_filter=HostrtEnvironment.DISABLED_WorkerCountFromEnvironment >/dev/null 2>&1";
    // GoogleTest exits with a nonzero status when a test fails, so a wrong count in the child
    // shows up here although its output is discarded.
    EXPECT_EQ(std::system(command.c_str()), 0) << "ZIVIRAD_HOSTRT_WORKERS=" << r.value;
  }
}

}  // namespace
