// hostrt: misuse of the runtime, refused with a code.
#include "support.hpp"

namespace {

using namespace hostrt_test;

// ---- misuse of the runtime: refused with a code, nothing aborts or leaks ----

class HostrtMisuse : public testing::Test {
 protected:
  // Gives every row the same 64-byte allocation to aim at. It stays live through all the rows.
  void SetUp() override { ASSERT_EQ(cudaMalloc(&dev_, 16 * sizeof(float)), cudaSuccess); }
  void TearDown() override { cudaFree(dev_); }
  float* dev_ = nullptr;
};

TEST_F(HostrtMisuse, EachCallIsRefusedWithItsCode) {
  float* const d = dev_;
  // Addresses around the allocation, formed without pointer arithmetic past it.
  auto at = [d](std::ptrdiff_t offset) {
    // Computes on integers, where unsigned wraparound makes a negative offset work: at(-4) is the
    // address 4 bytes before the allocation.
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(d) + static_cast<std::uintptr_t>(offset));
  };
  std::vector<float> h(32, 1.0f);
  std::vector<int> host_ints(100, 0);

  // One misuse per row. The code that call returns and the last error it leaves must both equal
  // expected.
  struct row {
    const char* what;
    std::function<cudaError_t()> call;
    cudaError_t expected;
    // Set on rows that make operator new fail through fail_new_in. They are skipped where the
    // program's own operator new is not in use.
    bool injects_new_faults = false;
  };
  const row rows[] = {
      // worker pool and allocation
      {"set_worker_count beyond the bound, and below one",
       [] {
         // Out-of-range counts are clamped, not refused: 100000 becomes the maximum and 0 becomes
         // 1, with no error raised.
         hostrt::set_worker_count(100000);
         EXPECT_EQ(hostrt::worker_count(), hostrt::max_worker_count);
         hostrt::set_worker_count(0);
         EXPECT_EQ(hostrt::worker_count(), 1);
         return cudaSuccess;
       },
       cudaSuccess},
      {"cudaMalloc whose registry entry cannot be allocated",
       [] {
         void* p = &p;
         fail_new_in = 1;
         const cudaError_t e = cudaMalloc(&p, 64);
         // Disarmed before the checks, which may allocate memory themselves.
         fail_new_in = 0;
         EXPECT_EQ(p, nullptr);
         return e;
       },
       cudaErrorMemoryAllocation, true},
      {"large cudaMalloc while the worker threads cannot start",
       [] {
         // Dropping to one worker and asking for four again makes the pool start its threads anew,
         // so the injected failure hits a thread start.
         hostrt::set_worker_count(1);  // no threads
         hostrt::set_worker_count(4);
         unsigned char* p = nullptr;
         fail_new_in = 2;  // one of the fill's thread starts
         const cudaError_t e = cudaMalloc(&p, std::size_t(16) << 20);
         fail_new_in = 0;
         // The pool carries on with the threads it did get, and the worker count reports the
         // smaller number.
         EXPECT_LT(hostrt::worker_count(), 4);
         if (e != cudaSuccess) return e;
         // The 16 MiB block plus the 64 bytes that the fixture keeps allocated.
         EXPECT_EQ(hostrt::live_bytes(), (std::size_t(16) << 20) + 16 * sizeof(float));
         // The fill must be complete even though fewer threads shared it. Device memory is
         // ordinary host memory here, so the test reads it directly.
         EXPECT_EQ(std::count(p, p + (std::size_t(16) << 20), 0xFF), std::ptrdiff_t(16) << 20);
         return cudaFree(p);
       },
       cudaSuccess, true},
      {"launch while some worker threads cannot start",
       [d] {
         hostrt::set_worker_count(1);
         hostrt::set_worker_count(4);
         body_runs = 0;
         fail_new_in = 3;
         // 32 x 8 gives the 256 runs expected below. The element count of 0 keeps the kernel from
         // writing to the fixture's memory, which is compared at the end.
         zivirad::launch_kernel(fill_kf, 32, 8, reinterpret_cast<int*>(d), 0, 0);
         fail_new_in = 0;
         EXPECT_EQ(body_runs.load(), 256);
         EXPECT_GE(hostrt::worker_count(), 1);
         EXPECT_LT(hostrt::worker_count(), 4);
         // Peeking leaves the error in place, so the loop below can still check it as the last
         // error.
         return cudaPeekAtLastError();
       },
       cudaSuccess, true},
      // devices
      {"set_device_count(INT_MAX), then the device past the bound",
       [] {
         // The count is clamped to the maximum. Devices are numbered from 0, so the maximum itself
         // is the first invalid index.
         hostrt::set_device_count(INT_MAX);
         EXPECT_EQ(hostrt::device_count(), hostrt::max_device_count);
         return cudaSetDevice(hostrt::max_device_count);
       },
       cudaErrorInvalidDevice},
      {"cudaSetDevice(1000000)", [] { return cudaSetDevice(1000000); }, cudaErrorInvalidDevice},
      {"set_memory_limit of devices out of range",
       [] {
         // Limits for devices that do not exist are ignored. Had either zero-byte cap reached the
         // current device, the 64-byte allocation below would fail.
         hostrt::set_memory_limit(INT_MAX, 0);
         hostrt::set_memory_limit(-1, 0);
         EXPECT_EQ(hostrt::live_bytes(INT_MAX), 0u);
         void* p = nullptr;
         const cudaError_t e = cudaMalloc(&p, 64);
         cudaFree(p);
         return e;
       },
       cudaSuccess},
      {"cudaMalloc on a current device the count no longer holds",
       [] {
         // Device 2 is valid while there are three devices. Shrinking the count to one leaves it
         // selected but out of range, and the allocation must notice.
         hostrt::set_device_count(3);
         EXPECT_EQ(cudaSetDevice(2), cudaSuccess);
         hostrt::set_device_count(1);
         void* p = &p;
         const cudaError_t e = cudaMalloc(&p, 8);
         EXPECT_EQ(p, nullptr);
         return e;
       },
       cudaErrorInvalidDevice},
      // a failed kernel
      {"cudaDeviceSynchronize after a failed kernel and an unrelated failing call",
       [] {
         zivirad::launch_kernel(throw_kf, 4, 4, 1);
         int x = 0;
         // Overwrites the last error, so the launch failure returned below must come from the
         // record of the failed kernel.
         EXPECT_EQ(cudaFree(&x), cudaErrorInvalidValue);
         return cudaDeviceSynchronize();
       },
       cudaErrorLaunchFailure},
      // copies with the default kind
      {"default-kind copy to one past the end", [&] { return cudaMemcpy(d + 16, h.data(), 16, cudaMemcpyDefault); },
       cudaErrorInvalidValue},
      {"default-kind copy over the end", [&] { return cudaMemcpy(d + 8, h.data(), 64, cudaMemcpyDefault); },
       cudaErrorInvalidValue},
      {"default-kind copy to a range that begins before the allocation",
       [&] { return cudaMemcpy(at(-4), h.data(), 8, cudaMemcpyDefault); }, cudaErrorInvalidValue},
      {"default-kind copy from a range that begins before the allocation",
       [&] { return cudaMemcpy(h.data(), at(-4), 8, cudaMemcpyDefault); }, cudaErrorInvalidValue},
      {"default-kind copy from one past the end", [&] { return cudaMemcpy(h.data(), d + 16, 4, cudaMemcpyDefault); },
       cudaErrorInvalidValue},
      // pointers handed to kernels
      {"launch with a host pointer",
       [&] {
         body_runs = 0;
         zivirad::launch_kernel(fill_kf, 1, 100, host_ints.data(), 100, 7);
         EXPECT_EQ(body_runs.load(), 0);
         // The launch is refused before any thread runs, so the host array keeps its zeros.
         EXPECT_EQ(host_ints, std::vector<int>(100, 0));
         return cudaDeviceSynchronize();
       },
       cudaErrorIllegalAddress},
      {"launch with a freed pointer",
       [] {
         int* p = nullptr;
         EXPECT_EQ(cudaMalloc(&p, 64), cudaSuccess);
         cudaFree(p);
         body_runs = 0;
         zivirad::launch_kernel(fill_kf, 1, 4, p, 4, 7);
         EXPECT_EQ(body_runs.load(), 0);
         return cudaPeekAtLastError();
       },
       cudaErrorIllegalAddress},
      {"launch with a pointer past the end's guard gap",
       [&] {
         // 17 floats is 68 bytes, 4 past the end at 64. The element count is 0, so the pointer
         // alone is the reason to refuse.
         zivirad::launch_kernel(fill_kf, 1, 1, reinterpret_cast<int*>(at(17 * sizeof(float))), 0, 7);
         return cudaPeekAtLastError();
       },
       cudaErrorIllegalAddress},
      {"launch with null, interior and end pointers",
       [&] {
         body_runs = 0;
         zivirad::launch_kernel(fill_kf, 1, 4, static_cast<int*>(nullptr), 0, 7);
         zivirad::launch_kernel(fill_kf, 1, 4, reinterpret_cast<int*>(d + 16), 0, 7);
         // The one launch that writes to the fixture's memory: four ints of value 7 starting at
         // element 5, so elements 5 to 8. The comparison at the end expects exactly these. Three
         // launches of 4 threads give the 12 runs.
         zivirad::launch_kernel(fill_kf, 1, 4, reinterpret_cast<int*>(d + 5), 4, 7);
         EXPECT_EQ(body_runs.load(), 12);
         return cudaDeviceSynchronize();
       },
       cudaSuccess},
      // cudaMemset
      {"cudaMemset one byte over", [&] { return cudaMemset(d, 0, 65); }, cudaErrorInvalidValue},
      {"cudaMemset at the end", [&] { return cudaMemset(d + 16, 0, 1); }, cudaErrorInvalidValue},
      {"cudaMemset of host memory", [&] { return cudaMemset(h.data(), 0, 4); }, cudaErrorInvalidValue},
      {"cudaMemset of null", [] { return cudaMemset(nullptr, 0, 4); }, cudaErrorInvalidValue},
      {"cudaMemset of nothing", [&] { return cudaMemset(d + 16, 0, 0); }, cudaSuccess},
      {"cudaMemset with an injected failure",
       [&] {
         // Fills count as copies for the injected fault, so the next cudaMemset takes it.
         hostrt::fail_nth_copy(1, cudaErrorLaunchFailure);
         return cudaMemset(d, 0, 4);
       },
       cudaErrorLaunchFailure},
  };
  // Taken before any row runs, as the reference for the comparison at the end.
  const std::vector<float> untouched = [&] {
    std::vector<float> v(16);
    cudaMemcpy(v.data(), d, 64, cudaMemcpyDeviceToHost);
    return v;
  }();
  const int workers = hostrt::worker_count();
  for (const row& r : rows) {
    if (r.injects_new_faults && !new_faults_work()) {
      std::printf("[ SKIPPED  ] row '%s': operator new is not this program's here\n", r.what);
      continue;
    }
    // Taken anew for each row, so a row that leaks or frees too much is named in the message.
    const std::size_t allocations = hostrt::live_allocations(), bytes_live = hostrt::live_bytes();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess) << r.what;
    EXPECT_EQ(r.call(), r.expected) << r.what;
    // Reading the error also clears it, which the check at the top of the next pass relies on.
    EXPECT_EQ(cudaGetLastError(), r.expected) << r.what;
    EXPECT_EQ(hostrt::live_allocations(), allocations) << r.what;
    EXPECT_EQ(hostrt::live_bytes(), bytes_live) << r.what;
    // Drops what the row left behind, such as a recorded kernel failure, but keeps the fixture's
    // allocation. The worker count is put back separately, since rows change it.
    hostrt::reset();
    hostrt::set_worker_count(workers);
    cudaGetLastError();
  }
  // Nothing above wrote into the allocation, but for the one launch meant to.
  std::vector<float> now(16);
  ASSERT_EQ(cudaMemcpy(now.data(), d, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  std::vector<float> expected = untouched;
  for (int i = 5; i < 9; ++i) {
    const int seven = 7;
    // The kernel wrote ints, so the bits of the integer 7 are copied into the float. Assigning
    // 7.0f would give different bytes.
    std::memcpy(&expected[i], &seven, sizeof seven);
  }
  // Compares bytes because the untouched elements are NaN, which would never compare equal as
  // floats.
  EXPECT_EQ(std::memcmp(now.data(), expected.data(), 64), 0);
}

}  // namespace
