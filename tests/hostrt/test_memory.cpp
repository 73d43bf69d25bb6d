// hostrt: allocations, copies and fills, large ones on the worker pool.
#include "support.hpp"

namespace {

using namespace hostrt_test;

// ---- allocations ----

TEST(HostrtMemory, AllocationIsAlignedRegisteredAndPatterned) {
  // 100 floats make 400 bytes. The counters below must show exactly that, so bookkeeping around
  // the block is not counted.
  float* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100 * sizeof(float)), cudaSuccess);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
  EXPECT_EQ(hostrt::live_allocations(), 1u);
  EXPECT_EQ(hostrt::live_bytes(), 400u);
  EXPECT_EQ(hostrt::live_bytes(0), 400u);
  float h[100];
  ASSERT_EQ(cudaMemcpy(h, p, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
  // Only a NaN differs from itself. Four 0xFF bytes form one, with all exponent bits set and a
  // nonzero fraction, so a kernel that reads memory it never wrote yields NaN.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(h[i] != h[i]) << "fresh memory reads as NaN, element " << i;
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(hostrt::live_allocations(), 0u);
  EXPECT_EQ(hostrt::live_bytes(), 0u);
}

TEST(HostrtMemory, LargeAllocationIsPatternedOnThePool) {
  // 40 MiB plus 3 bytes does not divide into equal aligned pieces, so a fill that dropped the
  // remainder would leave wrong bytes at the end.
  const std::size_t n = (std::size_t(40) << 20) + 3;  // beyond the parallel fill threshold, odd tail
  unsigned char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, n), cudaSuccess);
  std::vector<unsigned char> h(n);
  ASSERT_EQ(cudaMemcpy(h.data(), p, n, cudaMemcpyDeviceToHost), cudaSuccess);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i) wrong += h[i] != 0xFF;
  EXPECT_EQ(wrong, 0u);
  cudaFree(p);
}

TEST(HostrtMemory, ZeroBytesGiveANullPointer) {
  // p starts out as its own address, which is not null, so the null found below must have been
  // stored by cudaMalloc.
  void* p = &p;
  EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(hostrt::live_allocations(), 0u);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(HostrtMemory, NullResultAddressIsInvalid) {
  EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 8), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// Sizes no device holds, such as a count of -1 floats: refused, nothing
// registered (the allocator's aligned form would wrap them to a tiny block).
TEST(HostrtMemory, ImpossibleSizesFailAndStoreNoPointer) {
  // With a 64-bit size_t the first two sizes lie within 4 bytes of the top of the range, where
  // rounding up to an alignment wraps round to zero. The last, 1 PiB, does not wrap and is simply
  // too large.
  for (const std::size_t size : {SIZE_MAX, static_cast<std::size_t>(-1) * sizeof(float), std::size_t(1) << 50}) {
    void* p = &p;
    EXPECT_EQ(cudaMalloc(&p, size), cudaErrorMemoryAllocation) << size;
    EXPECT_EQ(p, nullptr) << size;
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation) << size;
    EXPECT_EQ(hostrt::live_allocations(), 0u) << size;
    EXPECT_EQ(hostrt::live_bytes(), 0u) << size;
    cudaFree(p);
  }
}

TEST(HostrtMemory, InjectedAllocationFailureStoresNoPointer) {
  // The count starts at this call: the first allocation passes, the second fails, and the third
  // passes again because the fault fires once.
  hostrt::fail_nth_allocation(2);
  void* a = nullptr;
  void* b = &a;  // must be overwritten with null
  void* c = nullptr;
  EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 16), cudaErrorMemoryAllocation);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&c, 16), cudaSuccess);
  // Only a and c are registered; the failed request must not leave an entry behind.
  EXPECT_EQ(hostrt::live_allocations(), 2u);
  cudaFree(a);
  cudaFree(c);
}

TEST(HostrtMemory, CancelledFailureDoesNotFire) {
  hostrt::fail_nth_allocation(1);
  // Zero disarms the fault that the line above set for the very next allocation.
  hostrt::fail_nth_allocation(0);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 16), cudaSuccess);
  cudaFree(p);
}

TEST(HostrtMemory, MemoryCapRefusesWhatDoesNotFit) {
  // Caps device 0 at 1000 bytes in total, not per request: 600 + 600 is refused, while 600 + 400
  // fills the cap exactly and is accepted.
  hostrt::set_memory_limit(0, 1000);
  void *a = nullptr, *b = &a;
  ASSERT_EQ(cudaMalloc(&a, 600), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cudaMalloc(&b, 400), cudaSuccess);
  cudaFree(b);
  cudaFree(a);
  // Passes only if both frees gave their bytes back to the cap.
  EXPECT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
  cudaFree(a);
  hostrt::clear_memory_limits();
  EXPECT_EQ(cudaMalloc(&a, 5000), cudaSuccess);
  cudaFree(a);
  // Successful calls do not clear the error of the refused request, so it is consumed here.
  cudaGetLastError();
}

TEST(HostrtMemory, FreeOfAnythingButALiveBaseAddressFails) {
  char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
  int host_value = 0;
  EXPECT_EQ(cudaFree(&host_value), cudaErrorInvalidValue);
  // An address inside the block is no handle for it. The allocation must survive both refused
  // frees, as the live count shows.
  EXPECT_EQ(cudaFree(p + 8), cudaErrorInvalidValue);
  EXPECT_EQ(hostrt::live_allocations(), 1u);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // twice
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// ---- copies ----

class HostrtCopy : public testing::Test {
 protected:
  // The 16 ints are 64 bytes, the size that the byte counts in the tests below are measured
  // against.
  void SetUp() override { ASSERT_EQ(cudaMalloc(&dev_, 16 * sizeof(int)), cudaSuccess); }
  void TearDown() override { cudaFree(dev_); }
  // Starts as null because TearDown runs even when SetUp fails, and freeing null succeeds.
  int* dev_ = nullptr;
};

TEST_F(HostrtCopy, RoundTripThroughDeviceMemory) {
  std::vector<int> in(16), out(16, -1);
  // Squares differ from element to element, so a copy from the wrong offset shows: elements 12 to
  // 15 are 144, 169, 196 and 225.
  for (int i = 0; i < 16; ++i) in[i] = i * i;
  EXPECT_EQ(cudaMemcpy(dev_, in.data(), 64, cudaMemcpyHostToDevice), cudaSuccess);
  int* other = nullptr;
  ASSERT_EQ(cudaMalloc(&other, 64), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(other, dev_, 64, cudaMemcpyDeviceToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out.data(), other, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out, in);
  std::vector<int> part(4, -1);
  EXPECT_EQ(cudaMemcpy(part.data(), dev_ + 12, 16, cudaMemcpyDeviceToHost), cudaSuccess);  // up to the last byte
  EXPECT_EQ(part, (std::vector<int>{144, 169, 196, 225}));
  // With the default kind the direction is worked out from the pointers, here from a device source
  // to a host destination.
  EXPECT_EQ(cudaMemcpy(part.data(), other, 16, cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(part, (std::vector<int>{0, 1, 4, 9}));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaFree(other);
}

TEST_F(HostrtCopy, DeviceSideMustLieInOneLiveAllocation) {
  std::vector<int> host(32, 7);
  struct bad {
    void* dst;
    const void* src;
    std::size_t count;
    cudaMemcpyKind kind;
  };
  int host_dst[32];
  // The allocation holds 64 bytes. dev_ + 1 plus 64 ends at byte 68, and dev_ + 15 plus 8 starts
  // at byte 60 and also ends at 68, so each runs 4 bytes over.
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
  // Pointers and size are fine here, so the unknown kind is the only reason to refuse, and it has
  // a code of its own.
  EXPECT_EQ(cudaMemcpy(dev_, host.data(), 4, static_cast<cudaMemcpyKind>(9)), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
  // Nothing was written by the refused copies.
  std::vector<unsigned char> bytes(64);
  ASSERT_EQ(cudaMemcpy(bytes.data(), dev_, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  for (unsigned char c : bytes) EXPECT_EQ(c, 0xFF);
}

TEST_F(HostrtCopy, InjectedCopyFailureCopiesNothing) {
  const std::vector<int> in(16, 3);
  // The injected fault carries its own error code, which cudaMemcpy must return and also store as
  // the last error.
  hostrt::fail_nth_copy(1, cudaErrorLaunchFailure);
  EXPECT_EQ(cudaMemcpy(dev_, in.data(), 64, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  // Filled with zeros so that the -1 values below must come from device memory: four 0xFF bytes
  // read as an int are -1. This copy also shows that the fault fired only once.
  std::vector<int> out(16, 0);
  EXPECT_EQ(cudaMemcpy(out.data(), dev_, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out, std::vector<int>(16, -1));  // still the fresh pattern
}

TEST_F(HostrtCopy, EmptyCopySucceeds) {
  // With nothing to copy, even a null source is accepted.
  EXPECT_EQ(cudaMemcpy(dev_, nullptr, 0, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// ---- large copies and fills, on the worker pool ----

std::vector<unsigned char> byte_pattern(std::size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  std::uint32_t x = seed;
  for (auto& b : v) {
    // A linear congruential step that wraps modulo 2^32. The top byte is used because the low bits
    // of such a generator repeat after short periods. The same seed gives the same bytes.
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

TEST(HostrtCopies, LargeCopiesAndFillsMoveEveryByte) {
  // Streaming stores for every large copy, and for none.
  for (const long long threshold : {0LL, 1LL << 50})
    for (const int workers : {1, 4, 7}) {
      hostrt::set_streaming_threshold(threshold);
      hostrt::set_worker_count(workers);
      // Neither size is a multiple of a page or of a worker count above one would be guaranteed to
      // divide, so splitting the work leaves an uneven last piece.
      for (const std::size_t n : {(std::size_t(8) << 20) - 1, (std::size_t(24) << 20) + 4097}) {
        const std::vector<unsigned char> in = byte_pattern(n, static_cast<unsigned>(n));
        device_array<unsigned char> a(n), b(n);
        ASSERT_EQ(cudaMemcpy(a.get(), in.data(), n, cudaMemcpyHostToDevice), cudaSuccess);
        ASSERT_EQ(cudaMemcpy(b.get(), a.get(), n, cudaMemcpyDeviceToDevice), cudaSuccess);
        std::vector<unsigned char> out(n);
        ASSERT_EQ(cudaMemcpy(out.data(), b.get(), n, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_TRUE(out == in) << n << " bytes, " << workers << " workers";

        // Unaligned ends on both sides.
        ASSERT_EQ(cudaMemcpy(b.get() + 5, in.data() + 3, n - 8, cudaMemcpyHostToDevice), cudaSuccess);
        // b already held a copy of in, so the expected result starts from in. Its first 5 and last
        // 3 bytes must stay as they were, since the copy covers bytes 5 to n - 4.
        std::vector<unsigned char> shifted(in);
        std::memmove(shifted.data() + 5, in.data() + 3, n - 8);
        EXPECT_TRUE(b.to_host() == shifted) << "unaligned, " << n << " bytes, " << workers << " workers";
        // Puts b back to the original pattern for the fill check further down. It has to happen
        // before the overlapping copy, which changes a.
        ASSERT_EQ(cudaMemcpy(b.get(), a.get(), n, cudaMemcpyDeviceToDevice), cudaSuccess);

        // Overlapping ranges of one allocation move as memmove moves them.
        std::vector<unsigned char> expected(in);
        std::memmove(expected.data() + 3, expected.data(), n - 3);
        // The destination starts 3 bytes above the source. A plain forward copy would read bytes
        // it had already overwritten and repeat the first three through the whole range.
        ASSERT_EQ(cudaMemcpy(a.get() + 3, a.get(), n - 3, cudaMemcpyDefault), cudaSuccess);
        EXPECT_TRUE(a.to_host() == expected) << "overlapping, " << n << " bytes, " << workers << " workers";

        // Only the low byte of the value counts, so 0x1234 fills with 0x34. Starting at 1 with n -
        // 2 bytes must leave the first and last byte alone.
        ASSERT_EQ(cudaMemset(b.get() + 1, 0x1234, n - 2), cudaSuccess);  // the low byte
        out = b.to_host();
        std::vector<unsigned char> set(in);
        std::fill(set.begin() + 1, set.end() - 1, 0x34);
        EXPECT_TRUE(out == set) << "memset, " << n << " bytes, " << workers << " workers";
      }
    }
  hostrt::set_streaming_threshold(-1);
}

void copy_in_kernel_kf(unsigned char* dst, const unsigned char* src, std::size_t n, cudaError_t* result) {
  *result = cudaMemcpy(dst, src, n, cudaMemcpyDeviceToDevice);
}

TEST(HostrtCopies, LargeCopyInsideAKernelRunsOnItsThread) {
  hostrt::set_worker_count(4);
  const std::size_t n = std::size_t(16) << 20;
  const std::vector<unsigned char> in = byte_pattern(n, 5);
  device_array<unsigned char> a(in), b(n);
  // Starts as an error, so the success read back later must have been written by the kernel.
  device_array<cudaError_t> result(std::vector<cudaError_t>{cudaErrorInvalidValue});
  // The pool is busy with this kernel while the 16 MiB copy runs, so a copy that waited for the
  // pool would never finish.
  zivirad::launch_kernel(copy_in_kernel_kf, 1, 1, b.get(), a.get(), n, result.get());
  EXPECT_TRUE(zivirad::test::kernel_succeeded());
  EXPECT_EQ(result.to_host()[0], cudaSuccess);
  EXPECT_TRUE(b.to_host() == in);
}

#ifdef HOSTRT_TEST_ASAN
TEST(HostrtMemory, TheGuardGapIsPoisoned) {
  // AddressSanitizer tracks memory in 8-byte units. Sizes 1 and 13 end inside a unit, so the limit
  // must be exact to the byte there; 64 and 1000 end on a unit boundary.
  for (const std::size_t n : {1, 13, 64, 1000}) {
    char* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, n), cudaSuccess);
    EXPECT_FALSE(__asan_address_is_poisoned(p + n - 1)) << n;
    EXPECT_TRUE(__asan_address_is_poisoned(p + n)) << n;
    cudaFree(p);
  }
}
#endif  // HOSTRT_TEST_ASAN

}  // namespace
