// Faults of a block's threads, in the test_blocks program on the host
// backend: barrier errors, stack overflows, a thread that throws.
#include "zivirad/platform.hpp"

#include "child.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zivirad::launch_kernel;
using zivirad::test::child_outcome;
using zivirad::test::count_of;
using zivirad::test::describe;
using zivirad::test::device_array;
using zivirad::test::exited_cleanly;
using zivirad::test::kernel_succeeded;
using zivirad::test::run_forked_capturing;

// ---- the kernels ----

// Threads below `waiting` wait at a barrier the others never reach.
ZIVIRAD_KERNEL void divergent_barrier_kf(unsigned waiting) {
  if (threadIdx.x < waiting) __syncthreads();
}

// The same after two barriers the whole block met.
ZIVIRAD_KERNEL void late_divergent_barrier_kf(unsigned waiting) {
  __syncthreads();
  __syncthreads();
  if (threadIdx.x < waiting) __syncthreads();
}

// Lane 31 of each warp leaves before the shuffle it is named in.
ZIVIRAD_KERNEL void lane_missing_kf(int* out) {
  if (threadIdx.x % 32 == 31) return;
  out[threadIdx.x] = __shfl_down_sync(0xFFFFFFFFu, static_cast<int>(threadIdx.x), 1);
}

// Deep recursion once the block runs as fibers.
ZIVIRAD_DEVICE int deep(volatile int* p, int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  return depth == 0 ? *p : deep(p, depth - 1) + pad[0];
}

ZIVIRAD_KERNEL void overflow_kf(int* out) {
  __syncthreads();
  if (threadIdx.x == 1) out[0] = deep(out, 1 << 20);
}

// ---- barrier errors ----

TEST(BlocksBarrierError, FailsTheLaunchWithOneLineAndNeverHangs) {
  struct row {
    const char* what;
    std::function<void(int*)> launch;
    const char* line;
  };
  const row rows[] = {
      {"half a block at __syncthreads", [](int*) { launch_kernel(divergent_barrier_kf, 5, 32, 16u); },
       "16 of 32 threads wait"},
      {"half a block at a third __syncthreads", [](int*) { launch_kernel(late_divergent_barrier_kf, 5, 32, 16u); },
       "16 of 32 threads wait"},
      {"a warp's lane gone before a shuffle", [](int* out) { launch_kernel(lane_missing_kf, dim3(3), dim3(64), out); },
       "62 of 64 threads wait"},
  };
  for (const row& r : rows) {
    for (const int workers : {1, 4}) {
      SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(workers) + " workers");
      const child_outcome c = run_forked_capturing([&] {
        zivirad::hostrt::set_worker_count(workers);
        int* out = nullptr;
        if (cudaMalloc(&out, 64 * sizeof(int)) != cudaSuccess) return 100;
        r.launch(out);
        int fails = 0;
        fails += cudaDeviceSynchronize() != cudaErrorLaunchFailure;
        fails += cudaGetLastError() != cudaErrorLaunchFailure;
        fails += cudaDeviceSynchronize() != cudaErrorLaunchFailure;  // sticky
        cudaDeviceReset();
        // Works again: the same kernel, with every thread at the barrier.
        launch_kernel(divergent_barrier_kf, 5, 32, 32u);
        fails += cudaDeviceSynchronize() != cudaSuccess;
        fails += cudaGetLastError() != cudaSuccess;
        return fails;
      });
      ASSERT_TRUE(exited_cleanly(c)) << describe(c);
      const std::string& err = c.error_output;
      EXPECT_EQ(count_of(err, "zivirad hostrt: barrier error in block ("), 1) << err;
      EXPECT_EQ(count_of(err, "\n"), 1) << err;
      EXPECT_NE(err.find(r.line), std::string::npos) << err;
    }
  }
}

// Run alone, with the stack size the parent sets.
ZIVIRAD_CHILD_BODY(OverflowTheStack) {
  device_array<int> out(1);
  launch_kernel(overflow_kf, 1, 4, out.get());
  cudaDeviceSynchronize();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (The sanitizers catch a stack overflow themselves.)
TEST(BlocksStack, OverflowStopsWithAMessageNamingTheStackSize) {
  struct row {
    const char* setting;  // ZIVIRAD_HOSTRT_STACK_KB
    int kb;
    bool warned;
  };
  const row rows[] = {
      {"", 64, false}, {"32", 32, false}, {"16", 16, false}, {"15", 64, true}, {"65537", 64, true}, {"32k", 64, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("ZIVIRAD_HOSTRT_STACK_KB=\"") + r.setting + "\"");
    const child_outcome c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "OverflowTheStack",
                                                          {std::string("ZIVIRAD_HOSTRT_STACK_KB=") + r.setting});
    ASSERT_TRUE(c.finished && WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGSEGV) << describe(c);
    const std::string line = "zivirad hostrt: thread (1, 0, 0) of block (0, 0, 0) overflowed its stack of " +
                             std::to_string(r.kb) + " KiB (ZIVIRAD_HOSTRT_STACK_KB sets the size)\n";
    EXPECT_NE(c.error_output.find(line), std::string::npos) << c.error_output;
    const std::string warning = std::string("zivirad hostrt: ignoring ZIVIRAD_HOSTRT_STACK_KB=\"") + r.setting +
                                "\" (not a whole number from 16 to 65536); 64 KiB stacks\n";
    EXPECT_EQ(c.error_output.find(warning) != std::string::npos, r.warned) << c.error_output;
  }
}
#endif  // !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// ---- a thread that throws ----

// Thread `at` throws once its block runs as fibers (a host-backend fault: nvcc
// takes no throw in device code).
void throw_after_barrier_kf(unsigned at, int* out) {
  __syncthreads();
  if (threadIdx.x == at) throw std::runtime_error("kernel fault");
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

TEST(BlocksFailure, AThreadThatThrowsFailsTheLaunchAndTheNextOneRuns) {
  device_array<int> out(4 * 64);
  for (const unsigned at : {0u, 1u, 63u}) {  // the thread on the worker's stack, a fiber, the last fiber
    SCOPED_TRACE("thread " + std::to_string(at));
    launch_kernel(throw_after_barrier_kf, 4, 64, at, out.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    zivirad::hostrt::reset();  // clears the failed kernel, keeps the allocations
    device_array<int> again(4 * 64);
    launch_kernel(throw_after_barrier_kf, 4, 64, 64u, again.get());  // nobody throws
    EXPECT_TRUE(kernel_succeeded());
    EXPECT_EQ(again.to_host(), std::vector<int>(4 * 64, 1));
  }
}

}  // namespace
