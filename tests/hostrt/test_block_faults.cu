// Faults of a block's threads, in the test_blocks program on the host
// backend: barrier errors, stack overflows, a thread that throws or
// longjmps out of its kernel.
#include "zivirad/platform.hpp"

#include "child.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zivirad::launch_config;
using zivirad::launch_kernel;
using zivirad::test::child_outcome;
using zivirad::test::count_of;
using zivirad::test::describe;
using zivirad::test::device_array;
using zivirad::test::exited_cleanly;
using zivirad::test::kernel_succeeded;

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

// Threads from `first` on wait at a third barrier after those before them,
// thread 0 among them, have returned.
ZIVIRAD_KERNEL void late_upper_barrier_kf(unsigned first) {
  __syncthreads();
  __syncthreads();
  if (threadIdx.x >= first) __syncthreads();
}

// Thread `at` throws as it ends, after a barrier (a host-backend fault: nvcc
// takes no throw in device code).
void throw_at_end_kf(unsigned at, int* out) {
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
  if (threadIdx.x == at) throw std::runtime_error("kernel fault");
}

// Every thread of the block at two barriers.
ZIVIRAD_KERNEL void two_barriers_kf(int* out) {
  __syncthreads();
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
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

// One frame larger than a 64 KiB stack and its guard page together.
ZIVIRAD_KERNEL void big_frame_kf(int* out) {
  volatile char frame[96 * 1024];
  frame[threadIdx.x] = 1;
  __syncthreads();
  frame[sizeof frame - 1 - threadIdx.x] = 2;
  out[threadIdx.x] = frame[threadIdx.x] + frame[sizeof frame - 1 - threadIdx.x];
}

// ---- barrier errors ----

// Run alone: the barrier error ZIVIRAD_TEST_BARRIER_CASE names on
// ZIVIRAD_TEST_WORKERS workers, then the runtime works again.
ZIVIRAD_CHILD_BODY(BarrierError) {
  const char* which = std::getenv("ZIVIRAD_TEST_BARRIER_CASE");
  const char* workers = std::getenv("ZIVIRAD_TEST_WORKERS");
  ASSERT_TRUE(which != nullptr && workers != nullptr);
  zivirad::hostrt::set_worker_count(std::atoi(workers));
  if (std::string(which) == "half")
    launch_kernel(divergent_barrier_kf, 5, 32, 16u);
  else
    launch_kernel(late_divergent_barrier_kf, 5, 32, 16u);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);  // sticky
  cudaDeviceReset();
  // Works again: the same kernel, with every thread at the barrier.
  launch_kernel(divergent_barrier_kf, 5, 32, 32u);
  EXPECT_TRUE(kernel_succeeded());
}

// Each case runs in a fresh exec of this program, so that nothing forked
// carries another thread's state (ThreadSanitizer runs the whole binary).
TEST(BlocksBarrierError, FailsTheLaunchWithOneLineAndNeverHangs) {
  struct row {
    const char* what;  // ZIVIRAD_TEST_BARRIER_CASE
    const char* line;
  };
  const row rows[] = {
      {"half", "16 of 32 threads wait"},  // half a block at __syncthreads
      {"late", "16 of 32 threads wait"},  // half a block at a third __syncthreads
  };
  for (const row& r : rows) {
    for (const int workers : {1, 4}) {
      SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(workers) + " workers");
      const child_outcome c = zivirad::test::run_child_body(
          ZIVIRAD_TEST_SELF, "BarrierError",
          {std::string("ZIVIRAD_TEST_BARRIER_CASE=") + r.what, "ZIVIRAD_TEST_WORKERS=" + std::to_string(workers)});
      ASSERT_TRUE(exited_cleanly(c)) << describe(c);
      const std::string& err = c.error_output;
      EXPECT_EQ(count_of(err, "zivirad hostrt: barrier error in block ("), 1) << err;
      EXPECT_EQ(count_of(err, "\n"), 1) << err;
      EXPECT_NE(err.find(r.line), std::string::npos) << err;
    }
  }
}

// Run alone: in the default schedule, on one worker, threads from
// ZIVIRAD_TEST_FIRST on wait at a barrier after thread 0 and those before
// them ended, or thread ZIVIRAD_TEST_THROWS throws as it ends; then the
// runtime works again.
ZIVIRAD_CHILD_BODY(OutliveThreadZero) {
  const char* first = std::getenv("ZIVIRAD_TEST_FIRST");
  const char* throws = std::getenv("ZIVIRAD_TEST_THROWS");
  ASSERT_TRUE(first != nullptr || throws != nullptr);
  zivirad::hostrt::set_worker_count(1);
  zivirad::hostrt::set_schedule("default");  // threads end in index order, whatever the suite runs under
  device_array<int> out(32 * 3);
  if (throws != nullptr)
    launch_kernel(throw_at_end_kf, 3, 32, static_cast<unsigned>(std::atoi(throws)), out.get());
  else
    launch_kernel(late_upper_barrier_kf, 3, 32, static_cast<unsigned>(std::atoi(first)));
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  cudaDeviceReset();
  device_array<int> again(32 * 3);
  launch_kernel(throw_at_end_kf, 3, 32, 32u, again.get());  // nobody throws
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(again.to_host(), std::vector<int>(32 * 3, 1));
}

// Threads that wait or throw after thread 0 has ended: one line, naming the
// first waiting thread and how many finished, or the thread that threw.
TEST(BlocksBarrierError, ThreadsThatOutliveThreadZeroAreStillChecked) {
  struct row {
    const char* setting;  // ZIVIRAD_TEST_FIRST=... or ZIVIRAD_TEST_THROWS=...
    const char* line;     // the end of the one line said
  };
  const row rows[] = {
      {"ZIVIRAD_TEST_FIRST=5",
       "block (0, 0, 0): 27 of 32 threads wait at a barrier or warp operation that the others (5 finished) can never "
       "reach; thread 5 waits at a barrier of the whole block\n"},
      {"ZIVIRAD_TEST_FIRST=31",
       "block (0, 0, 0): 1 of 32 threads wait at a barrier or warp operation that the others (31 finished) can never "
       "reach; thread 31 waits at a barrier of the whole block\n"},
      {"ZIVIRAD_TEST_THROWS=1", "block (0, 0, 0), thread (1, 0, 0): threw an exception: kernel fault\n"},
      {"ZIVIRAD_TEST_THROWS=31", "block (0, 0, 0), thread (31, 0, 0): threw an exception: kernel fault\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.setting);
    const child_outcome c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "OutliveThreadZero", {r.setting});
    ASSERT_TRUE(exited_cleanly(c)) << describe(c);
    const std::string& err = c.error_output;
    EXPECT_EQ(count_of(err, "\n"), 1) << err;
    EXPECT_NE(err.find(r.line), std::string::npos) << err;
  }
}

// Threads 0 to 4 of the block leave after a barrier; the rest shuffle down
// by one in their warps, without the lanes that left.
ZIVIRAD_KERNEL void shuffle_after_exits_kf(int* out) {
  __syncthreads();
  if (threadIdx.x < 5) return;
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[t] = __shfl_down_sync(0xFFFFFFFFu, t, 1);
}

TEST(BlocksBarrierError, AShuffleAfterThreadZeroEndedLeavesOutTheLanesThatExited) {
  device_array<int> out(std::vector<int>(3 * 64, -1));
  launch_kernel(shuffle_after_exits_kf, 3, 64, out.get());
  ASSERT_TRUE(kernel_succeeded());
  std::vector<int> want(3 * 64, -1);
  for (int t = 0; t < 3 * 64; ++t)
    if (t % 64 >= 5) want[static_cast<std::size_t>(t)] = t % 32 == 31 ? t : t + 1;
  EXPECT_EQ(out.to_host(), want);
}

// Run alone, with the stack size the parent sets: deep recursion, or with
// ZIVIRAD_TEST_BIG_FRAME set one frame too large.
ZIVIRAD_CHILD_BODY(OverflowTheStack) {
  device_array<int> out(4);
  if (std::getenv("ZIVIRAD_TEST_BIG_FRAME") != nullptr)
    launch_kernel(big_frame_kf, 1, 4, out.get());
  else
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
    bool big_frame;  // one frame larger than the stack and its guard, not deep recursion
  };
  const row rows[] = {
      {"", 64, false, false},     {"32", 32, false, false}, {"16", 16, false, false}, {"15", 64, true, false},
      {"65537", 64, true, false}, {"32k", 64, true, false}, {"", 64, false, true},    {"16", 16, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("ZIVIRAD_HOSTRT_STACK_KB=\"") + r.setting + "\"" + (r.big_frame ? ", a big frame" : ""));
    std::vector<std::string> env = {std::string("ZIVIRAD_HOSTRT_STACK_KB=") + r.setting};
    if (r.big_frame) env.push_back("ZIVIRAD_TEST_BIG_FRAME=1");
    const child_outcome c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "OverflowTheStack", env);
    ASSERT_TRUE(c.finished && WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGSEGV) << describe(c);
    // One frame too large may land in the next stack's memory, mapped, before one faults: any thread.
    const std::string line = std::string(r.big_frame ? "" : "zivirad hostrt: thread (1, 0, 0)") +
                             " of block (0, 0, 0) overflowed its stack of " + std::to_string(r.kb) +
                             " KiB (ZIVIRAD_HOSTRT_STACK_KB sets the size)\n";
    EXPECT_NE(c.error_output.find(line), std::string::npos) << c.error_output;
    const std::string warning = std::string("zivirad hostrt: ignoring ZIVIRAD_HOSTRT_STACK_KB=\"") + r.setting +
                                "\" (not a whole number from 16 to 65536); 64 KiB stacks\n";
    EXPECT_EQ(c.error_output.find(warning) != std::string::npos, r.warned) << c.error_output;
  }
}
#endif  // !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#if defined(__SANITIZE_ADDRESS__)
// Writes dynamic shared memory at element `at`, and reads it back into out.
ZIVIRAD_KERNEL void shared_at_kf(int at, int* out) {
  ZIVIRAD_DYNAMIC_SHARED(int, s);
  s[at] = 7;
  out[0] = s[at];
}

// Run alone: one element past the launch's dynamic shared memory.
ZIVIRAD_CHILD_BODY(WritePastDynamicShared) {
  device_array<int> out(1);
  launch_kernel(shared_at_kf, launch_config{dim3(1), dim3(1), 16 * sizeof(int)}, 16, out.get());
  cudaDeviceSynchronize();
}

TEST(BlocksShared, AddressSanitizerSeesAccessesPastTheDynamicSharedMemory) {
  device_array<int> out(1);
  launch_kernel(shared_at_kf, launch_config{dim3(1), dim3(1), 16 * sizeof(int)}, 15, out.get());
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(out.to_host()[0], 7);
  const child_outcome c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "WritePastDynamicShared");
  EXPECT_FALSE(exited_cleanly(c)) << describe(c);
  EXPECT_NE(c.error_output.find("AddressSanitizer: use-after-poison"), std::string::npos) << c.error_output;
}
#endif  // defined(__SANITIZE_ADDRESS__)

// ---- how many stacks a launch holds ----

// Run alone: blocks of 1024 threads on ZIVIRAD_TEST_WORKERS workers hold at
// most a stack a thread of each worker; a second launch, after one whose
// blocks were abandoned mid-kernel (their fibers' stacks back in the pool),
// maps no more.
ZIVIRAD_CHILD_BODY(StacksOf1024ThreadBlocks) {
  using zivirad::hostrt::detail::fiber_stacks_mapped;
  const char* workers = std::getenv("ZIVIRAD_TEST_WORKERS");
  ASSERT_TRUE(workers != nullptr);
  zivirad::hostrt::set_worker_count(std::atoi(workers));
  device_array<int> out(8 * 1024);
  const std::size_t before = fiber_stacks_mapped();
  launch_kernel(two_barriers_kf, 8, 1024, out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::size_t first = fiber_stacks_mapped() - before;
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, static_cast<std::size_t>(std::atoi(workers)) * 1024);
  launch_kernel(late_divergent_barrier_kf, 8, 1024, 512u);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  zivirad::hostrt::reset();  // clears the failed kernel, keeps the allocations
  launch_kernel(two_barriers_kf, 8, 1024, out.get());
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(fiber_stacks_mapped() - before, first);
  EXPECT_EQ(out.to_host(), std::vector<int>(8 * 1024, 1));
}

TEST(BlocksStack, BlocksOf1024ThreadsHoldAStackAThreadAWorkerAtMostAndReuseThem) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const child_outcome c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "StacksOf1024ThreadBlocks",
                                                          {"ZIVIRAD_TEST_WORKERS=" + std::to_string(workers)});
    EXPECT_TRUE(exited_cleanly(c)) << describe(c);
  }
}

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
    testing::internal::CaptureStderr();
    launch_kernel(throw_after_barrier_kf, 4, 64, at, out.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "\n"), 1) << err;
    EXPECT_NE(
        err.find("zivirad hostrt: kernel (anonymous namespace)::throw_after_barrier_kf(unsigned int, int*), block ("),
        std::string::npos)
        << err;
    EXPECT_NE(err.find(", thread (" + std::to_string(at) + ", 0, 0): threw an exception: kernel fault\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    zivirad::hostrt::reset();  // clears the failed kernel, keeps the allocations
    device_array<int> again(4 * 64);
    launch_kernel(throw_after_barrier_kf, 4, 64, 64u, again.get());  // nobody throws
    EXPECT_TRUE(kernel_succeeded());
    EXPECT_EQ(again.to_host(), std::vector<int>(4 * 64, 1));
  }
}

// Atomics at base + offset, one kind each.
enum class atomic_kind { add_int, add_ull, add_float, add_double, cas_ushort, exch_unsigned, inc, max_int };

void atomic_at_kf(char* base, int offset, atomic_kind kind) {
  __syncthreads();
  char* p = base + offset;
  switch (kind) {
    case atomic_kind::add_int: atomicAdd(reinterpret_cast<int*>(p), 1); break;
    case atomic_kind::add_ull: atomicAdd(reinterpret_cast<unsigned long long*>(p), 1ull); break;
    case atomic_kind::add_float: atomicAdd(reinterpret_cast<float*>(p), 1.0f); break;
    case atomic_kind::add_double: atomicAdd(reinterpret_cast<double*>(p), 1.0); break;
    case atomic_kind::cas_ushort:
      atomicCAS(reinterpret_cast<unsigned short*>(p), static_cast<unsigned short>(0), static_cast<unsigned short>(1));
      break;
    case atomic_kind::exch_unsigned: atomicExch(reinterpret_cast<unsigned*>(p), 1u); break;
    case atomic_kind::inc: atomicInc(reinterpret_cast<unsigned*>(p), 10u); break;
    case atomic_kind::max_int: atomicMax(reinterpret_cast<int*>(p), 1); break;
  }
}

TEST(BlocksFailure, AMisalignedAtomicFailsTheLaunchNamingTheKernel) {
  struct row {
    atomic_kind kind;
    int bytes;
    int misaligned;  // an offset not a multiple of bytes
  };
  const row rows[] = {
      {atomic_kind::add_int, 4, 2},     {atomic_kind::add_ull, 8, 4},    {atomic_kind::add_float, 4, 1},
      {atomic_kind::add_double, 8, 12}, {atomic_kind::cas_ushort, 2, 1}, {atomic_kind::exch_unsigned, 4, 3},
      {atomic_kind::inc, 4, 6},         {atomic_kind::max_int, 4, 1},
  };
  device_array<char> cells(64);
  for (const row& r : rows) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(r.kind)));
    launch_kernel(atomic_at_kf, 2, 32, cells.get(), 2 * r.bytes, r.kind);
    EXPECT_TRUE(kernel_succeeded());
    testing::internal::CaptureStderr();
    launch_kernel(atomic_at_kf, 2, 32, cells.get(), r.misaligned, r.kind);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cudaGetLastError(), cudaErrorMisalignedAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorMisalignedAddress);
    EXPECT_EQ(count_of(err, "\n"), 1) << err;
    EXPECT_EQ(err.find("zivirad hostrt: misaligned address in kernel (anonymous namespace)::atomic_at_kf(char*, int"),
              0u)
        << err;
    EXPECT_NE(err.find(": a " + std::to_string(r.bytes) + "-byte atomic at 0x"), std::string::npos) << err;
    zivirad::hostrt::reset();
    cudaGetLastError();
  }
}

// All lanes but lane 0 shuffle with a mask that leaves out lane 0's own bit.
ZIVIRAD_KERNEL void mask_without_self_kf(int* out) {
  out[threadIdx.x] = __shfl_sync(0xFFFFFFFEu, static_cast<int>(threadIdx.x), 1);
}

TEST(BlocksFailure, AWarpMaskWithoutTheCallersLaneIsNamed) {
  device_array<int> out(32);
  testing::internal::CaptureStderr();
  launch_kernel(mask_without_self_kf, 1, 32, out.get());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  EXPECT_EQ(err,
            "zivirad hostrt: kernel (anonymous namespace)::mask_without_self_kf(int*), block (0, 0, 0), thread (0, 0, "
            "0): a warp operation with mask 0xfffffffe, which omits the calling lane 0\n");
  zivirad::hostrt::reset();
  cudaGetLastError();
}

// Thread 5 of block 0 ends the process once its block runs as fibers.
void exit_after_barrier_kf() {
  __syncthreads();
  if (blockIdx.x == 0 && threadIdx.x == 5) std::exit(7);  // one thread: exit is not for two at once
  __syncthreads();
}

ZIVIRAD_CHILD_BODY(ExitFromAKernel) { launch_kernel(exit_after_barrier_kf, 2, 64); }

TEST(BlocksFailure, ExitFromAKernelEndsTheProcessWithItsCode) {
  // exit() leaves the test's objects live: not a leak to report.
  const child_outcome c =
      zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "ExitFromAKernel", {"LSAN_OPTIONS=detect_leaks=0"});
  EXPECT_TRUE(c.finished && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 7) << describe(c);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Run alone: fiber stacks of 64 MiB in an address space of 2 GiB more than
// the process holds.
ZIVIRAD_CHILD_BODY(FiberStacksCannotBeMapped) {
  zivirad::hostrt::set_worker_count(1);
  device_array<int> out(1024);
  launch_kernel(divergent_barrier_kf, 1, 32, 32u);  // maps what a launch maps, stacks aside
  ASSERT_TRUE(kernel_succeeded());
  std::ifstream status("/proc/self/statm");
  unsigned long long pages = 0;
  status >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2ull << 30);
  const struct rlimit r = {limit, limit};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &r), 0);
  launch_kernel(divergent_barrier_kf, 1, 1024, 1024u);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchOutOfResources);
}

TEST(BlocksFailure, FiberStacksThatCannotBeMappedFailTheLaunchWithALine) {
  const child_outcome c =
      zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "FiberStacksCannotBeMapped", {"ZIVIRAD_HOSTRT_STACK_KB=65536"});
  EXPECT_TRUE(exited_cleanly(c)) << describe(c);
  EXPECT_EQ(count_of(c.error_output, "\n"), 1) << c.error_output;
  EXPECT_NE(c.error_output.find(": no memory to map a fiber stack of 65536 KiB (ZIVIRAD_HOSTRT_STACK_KB sets the "
                                "size)\n"),
            std::string::npos)
      << c.error_output;
}
#endif  // !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// ---- longjmp ----

}  // namespace

// What longjmp, siglongjmp and _longjmp call in a build with _FORTIFY_SOURCE.
extern "C" [[noreturn]] void __longjmp_chk(__jmp_buf_tag* env, int value);

namespace {

// How a kernel thread jumps: longjmp, siglongjmp, _longjmp, or as when
// fortified.
enum class jump_kind { plain, sig, underscore, checked };

[[noreturn]] ZIVIRAD_DEVICE void jump(jump_kind kind, sigjmp_buf to, int value) {
  switch (kind) {
    case jump_kind::plain: std::longjmp(to, value);
    case jump_kind::sig: siglongjmp(to, value);
    case jump_kind::underscore: _longjmp(to, value);
    case jump_kind::checked: __longjmp_chk(to, value);
  }
  __builtin_unreachable();
}

sigjmp_buf host_point;  // set by the launching thread

// Thread `at` of block 0 jumps to host_point, with its block running as
// fibers or not.
void longjmp_out_kf(unsigned at, jump_kind kind, bool barrier, int* out) {
  if (barrier) __syncthreads();
  if (blockIdx.x == 0 && threadIdx.x == at) jump(kind, host_point, 1);
  if (barrier) __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// Run alone: the jump ZIVIRAD_TEST_JUMP names (kind, barrier or not, thread)
// on ZIVIRAD_TEST_WORKERS workers, then a launch that runs.
ZIVIRAD_CHILD_BODY(LongjmpOutOfAKernel) {
  const char* jump_case = std::getenv("ZIVIRAD_TEST_JUMP");
  const char* workers = std::getenv("ZIVIRAD_TEST_WORKERS");
  ASSERT_TRUE(jump_case != nullptr && workers != nullptr);
  int kind = 0, barrier = 0;
  unsigned at = 0;
  ASSERT_EQ(std::sscanf(jump_case, "%d %d %u", &kind, &barrier, &at), 3);
  zivirad::hostrt::set_worker_count(std::atoi(workers));
  device_array<int> out(4 * 64);
  volatile int jumped = 0;  // changed between sigsetjmp and siglongjmp
  if (sigsetjmp(host_point, 1) == 0)
    launch_kernel(longjmp_out_kf, 4, 64, at, static_cast<jump_kind>(kind), barrier != 0, out.get());
  else
    jumped = jumped + 1;
  EXPECT_EQ(jumped, 0);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  zivirad::hostrt::reset();
  device_array<int> again(4 * 64);
  launch_kernel(longjmp_out_kf, 4, 64, 64u, static_cast<jump_kind>(kind), barrier != 0, again.get());  // nobody jumps
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(again.to_host(), std::vector<int>(4 * 64, 1));
}

TEST(BlocksFailure, ALongjmpOutOfAKernelFailsTheLaunchAndTheNextOneRuns) {
  struct row {
    const char* jump;  // ZIVIRAD_TEST_JUMP: kind, barrier, thread
    const char* line;
  };
  const row rows[] = {
      {"0 0 5", "thread (5, 0, 0): longjmp out of the kernel"},     // no fibers
      {"1 0 0", "thread (0, 0, 0): siglongjmp out of the kernel"},  // the first thread
      {"2 1 0", "thread (0, 0, 0): _longjmp out of the kernel"},    // the thread on the worker's stack
      {"0 1 37", "thread (37, 0, 0): longjmp out of the kernel"},   // a fiber
      {"1 1 63", "thread (63, 0, 0): siglongjmp out of the kernel"},
      {"3 0 2", "thread (2, 0, 0): longjmp out of the kernel"},
      {"3 1 40", "thread (40, 0, 0): longjmp out of the kernel"},
  };
  for (const row& r : rows) {
    for (const int workers : {1, 4}) {  // on the launching thread, or on another
      SCOPED_TRACE(std::string(r.jump) + ", " + std::to_string(workers) + " workers");
      const child_outcome c = zivirad::test::run_child_body(
          ZIVIRAD_TEST_SELF, "LongjmpOutOfAKernel",
          {std::string("ZIVIRAD_TEST_JUMP=") + r.jump, "ZIVIRAD_TEST_WORKERS=" + std::to_string(workers)});
      ASSERT_TRUE(exited_cleanly(c)) << describe(c);
      const std::string& err = c.error_output;
      EXPECT_EQ(count_of(err, "\n"), 1) << err;
      EXPECT_EQ(err.find("zivirad hostrt: kernel (anonymous namespace)::longjmp_out_kf(unsigned int, "
                         "(anonymous namespace)::jump_kind, bool, int*), block (0, 0, 0), "),
                0u)
          << err;
      EXPECT_NE(err.find(std::string(r.line) + ", to a point outside its thread\n"), std::string::npos) << err;
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (The sanitizers take a segmentation fault first.)
extern "C" void leave_by_siglongjmp(int, siginfo_t*, void*) { siglongjmp(host_point, 1); }

// Thread 3 of block 1 reads through a null pointer.
void null_read_kf(int* out) {
  int* volatile nowhere = nullptr;
  out[blockIdx.x * blockDim.x + threadIdx.x] = blockIdx.x == 1 && threadIdx.x == 3 ? *nowhere : 1;
}

// Run alone, on one worker: the program's fault handler leaves two faulting
// kernels by siglongjmp, then a launch runs.
ZIVIRAD_CHILD_BODY(FaultHandlerLeavesAKernelBySiglongjmp) {
  struct sigaction sa {};
  sa.sa_sigaction = leave_by_siglongjmp;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGSEGV, &sa, nullptr), 0);
  zivirad::hostrt::set_worker_count(1);
  device_array<int> out(4 * 64);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    volatile int jumped = 0;  // changed between sigsetjmp and siglongjmp
    if (sigsetjmp(host_point, 1) == 0)
      launch_kernel(null_read_kf, 4, 32, out.get());
    else
      jumped = jumped + 1;
    EXPECT_EQ(jumped, 0);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    zivirad::hostrt::reset();
  }
  launch_kernel(longjmp_out_kf, 4, 64, 64u, jump_kind::plain, true, out.get());  // nobody jumps
  EXPECT_TRUE(kernel_succeeded());
}

TEST(BlocksFailure, AFaultHandlerThatSiglongjmpsOutOfAKernelFailsEachLaunch) {
  const child_outcome c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "FaultHandlerLeavesAKernelBySiglongjmp");
  ASSERT_TRUE(exited_cleanly(c)) << describe(c);
  const std::string& err = c.error_output;
  EXPECT_EQ(count_of(err,
                     "zivirad hostrt: segmentation fault in kernel (anonymous namespace)::null_read_kf(int*), "
                     "block (1, 0, 0), thread (3, 0, 0), at address 0x0"),
            2)
      << err;
  EXPECT_EQ(count_of(err,
                     ", block (1, 0, 0), thread (3, 0, 0): siglongjmp out of the kernel, to a point outside "
                     "its thread\n"),
            2)
      << err;
}
#endif  // !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// Each thread jumps back into its own frames three times, from a deeper
// call, across a barrier (its block runs as fibers) or not.
void longjmp_within_kf(jump_kind kind, bool barrier, int* out) {
  sigjmp_buf here;
  volatile int jumps = 0;  // changed between sigsetjmp and siglongjmp
  if (sigsetjmp(here, 1) < 3) {
    jumps = jumps + 1;
    if (barrier) __syncthreads();
    jump(kind, here, jumps);
  }
  if (barrier) __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = jumps;
}

TEST(BlocksLongjmp, AJumpWithinAKernelThreadGoesOn) {
  device_array<int> out(3 * 64);
  for (const int kind : {0, 1, 2, 3}) {
    for (const bool barrier : {false, true}) {
#if defined(__SANITIZE_THREAD__)
      // Threads that share a TSan identity (a worker's identities run out
      // once many workers hold theirs) each drop the other's setjmp from
      // TSan's list when they interleave at barriers: TSan aborts the jump.
      if (barrier) continue;
#endif  // defined(__SANITIZE_THREAD__)
      SCOPED_TRACE("kind " + std::to_string(kind) + (barrier ? ", barriers" : ""));
      out.upload(std::vector<int>(3 * 64, 0));
      launch_kernel(longjmp_within_kf, 3, 64, static_cast<jump_kind>(kind), barrier, out.get());
      EXPECT_TRUE(kernel_succeeded());
      EXPECT_EQ(out.to_host(), std::vector<int>(3 * 64, 3));
    }
  }
}

}  // namespace
