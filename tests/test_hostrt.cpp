// hostrt, the host stand-in for the CUDA runtime: error paths, registry
// checks, devices, launch checks and the worker pool.
#include "zivirad/platform.hpp"

#include "device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOSTRT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOSTRT_TEST_SANITIZED 1
#endif  // __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#endif  // defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HOSTRT_TEST_ASAN 1
#endif  // defined(__SANITIZE_ADDRESS__)

extern char** environ;

// The plain operator new of this program, with a fault to inject: while
// fail_new_in > 0 on a thread, its fail_new_in-th next call there throws.
namespace {
thread_local int fail_new_in = 0;
}  // namespace

// Out of line, so the compiler does not pair the inlined malloc and free with
// new and delete expressions.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (fail_new_in > 0 && --fail_new_in == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// False where a tool (valgrind) puts its own operator new in place of the one
// above.
bool new_faults_work() {
  static const bool works = [] {
    fail_new_in = 1;
    try {
      delete new int(0);
    } catch (const std::bad_alloc&) {
      return true;
    }
    fail_new_in = 0;
    return false;
  }();
  return works;
}

namespace hostrt = zivirad::hostrt;
using zivirad::test::device_array;

// ---- child processes with a time limit ----

struct child_outcome {
  bool finished;  // false: killed at the time limit
  int status;     // as waitpid gives it
  std::string error_output;
};

bool exited_cleanly(const child_outcome& c) { return c.finished && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0; }

std::string describe(const child_outcome& c) {
  std::ostringstream out;
  if (!c.finished)
    out << "still running at the time limit (killed)";
  else if (WIFEXITED(c.status))
    out << "exit status " << WEXITSTATUS(c.status);
  else if (WIFSIGNALED(c.status))
    out << "killed by signal " << WTERMSIG(c.status);
  if (!c.error_output.empty()) out << "; standard error:\n" << c.error_output;
  return out.str();
}

child_outcome wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return {true, status, {}};
    if (r < 0 && errno != EINTR) return {true, -1, {}};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return {false, status, {}};
}

constexpr std::chrono::seconds child_time_limit{20};

// Runs body in a forked child, which exits with its result.
child_outcome run_forked(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) return {true, -1, "fork failed"};
  return wait_for(pid, child_time_limit);
}

// Runs one test of this program (disabled ones included) in a new process,
// with extra environment variables; its standard output is dropped, its
// standard error kept.
child_outcome run_test_alone(const std::string& test, const std::vector<std::string>& extra_env = {},
                             std::chrono::seconds limit = child_time_limit) {
  std::vector<std::string> env(extra_env);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra_env) replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = ZIVIRAD_TEST_SELF, disabled = "--gtest_also_run_disabled_tests", filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), disabled.data(), filter.data(), nullptr};

  char err_path[] = "/tmp/test_hostrt_stderr_XXXXXX";
  const int err_fd = ::mkstemp(err_path);
  if (err_fd < 0) return {true, -1, "mkstemp failed"};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(err_fd, 2);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  child_outcome c = pid < 0 ? child_outcome{true, -1, {}} : wait_for(pid, limit);
  ::close(err_fd);
  std::ifstream err(err_path);
  c.error_output.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  ::unlink(err_path);
  return c;
}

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
                       row{cudaErrorIllegalAddress, 700, "an illegal memory access was encountered"},
                       row{cudaErrorLaunchFailure, 719, "unspecified launch failure"}}) {
    EXPECT_EQ(static_cast<int>(r.code), r.value);
    EXPECT_STREQ(cudaGetErrorString(r.code), r.text);
  }
  EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidValue), "cudaErrorInvalidValue");
  EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(12345)), "unrecognized error code");
}

TEST(HostrtErrors, LastErrorIsPerThreadAndClearedByGet) {
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);
  cudaError_t other_thread = cudaErrorLaunchFailure;
  std::thread([&] { other_thread = cudaGetLastError(); }).join();
  EXPECT_EQ(other_thread, cudaSuccess);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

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
  EXPECT_EQ(hostrt::live_bytes(), 400u);
  EXPECT_EQ(hostrt::live_bytes(0), 400u);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(p[i] != p[i]) << "fresh memory reads as NaN, element " << i;
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(hostrt::live_allocations(), 0u);
  EXPECT_EQ(hostrt::live_bytes(), 0u);
}

TEST(HostrtMemory, LargeAllocationIsPatternedOnThePool) {
  const std::size_t n = (std::size_t(40) << 20) + 3;  // beyond the parallel fill threshold, odd tail
  unsigned char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, n), cudaSuccess);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i) wrong += p[i] != 0xFF;
  EXPECT_EQ(wrong, 0u);
  cudaFree(p);
}

TEST(HostrtMemory, ZeroBytesGiveANullPointer) {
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
  hostrt::fail_nth_allocation(0);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 16), cudaSuccess);
  cudaFree(p);
}

TEST(HostrtMemory, MemoryCapRefusesWhatDoesNotFit) {
  hostrt::set_memory_limit(0, 1000);
  void *a = nullptr, *b = &a;
  ASSERT_EQ(cudaMalloc(&a, 600), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cudaMalloc(&b, 400), cudaSuccess);
  cudaFree(b);
  cudaFree(a);
  EXPECT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
  cudaFree(a);
  hostrt::clear_memory_limits();
  EXPECT_EQ(cudaMalloc(&a, 5000), cudaSuccess);
  cudaFree(a);
  cudaGetLastError();
}

TEST(HostrtMemory, FreeOfAnythingButALiveBaseAddressFails) {
  char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
  int host_value = 0;
  EXPECT_EQ(cudaFree(&host_value), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(p + 8), cudaErrorInvalidValue);
  EXPECT_EQ(hostrt::live_allocations(), 1u);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // twice
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// ---- copies ----

class HostrtCopy : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cudaMalloc(&dev_, 16 * sizeof(int)), cudaSuccess); }
  void TearDown() override { cudaFree(dev_); }
  int* dev_ = nullptr;
};

TEST_F(HostrtCopy, RoundTripThroughDeviceMemory) {
  std::vector<int> in(16), out(16, -1);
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
  EXPECT_EQ(cudaMemcpy(dev_, host.data(), 4, static_cast<cudaMemcpyKind>(9)), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
  // Nothing was written by the refused copies.
  std::vector<unsigned char> bytes(64);
  ASSERT_EQ(cudaMemcpy(bytes.data(), dev_, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  for (unsigned char c : bytes) EXPECT_EQ(c, 0xFF);
}

TEST_F(HostrtCopy, InjectedCopyFailureCopiesNothing) {
  const std::vector<int> in(16, 3);
  hostrt::fail_nth_copy(1, cudaErrorLaunchFailure);
  EXPECT_EQ(cudaMemcpy(dev_, in.data(), 64, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  std::vector<int> out(16, 0);
  EXPECT_EQ(cudaMemcpy(out.data(), dev_, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out, std::vector<int>(16, -1));  // still the fresh pattern
}

TEST_F(HostrtCopy, EmptyCopySucceeds) {
  EXPECT_EQ(cudaMemcpy(dev_, nullptr, 0, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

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
  cudaGetLastError();
}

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
  hostrt::set_memory_limit(2, 100);
  void* q = nullptr;
  EXPECT_EQ(cudaMalloc(&q, 64), cudaErrorMemoryAllocation);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&q, 64), cudaSuccess);  // the cap is device 2's
  cudaFree(q);
  cudaFree(p);

  ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
  hostrt::set_device_count(1);  // the current device no longer exists
  EXPECT_EQ(cudaMalloc(&q, 8), cudaErrorInvalidDevice);
  EXPECT_EQ(q, nullptr);
  cudaGetLastError();
}

// ---- launches ----

std::atomic<int> body_runs{0};

void count_kf(int* hits) {
  body_runs.fetch_add(1, std::memory_order_relaxed);
  if (hits != nullptr) hits[0] = 1;
}

TEST(HostrtLaunch, InvalidShapesRunNothing) {
  struct shape {
    int nblocks, nthreads;
  };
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

struct grid_record {
  int visits;
  unsigned block, thread, block_dim, grid_dim;
};

void record_kf(grid_record* out, int n) {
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
  for (const shape s : {shape{1, 1}, shape{1, 1024}, shape{37, 19}, shape{256, 512}}) {
    const int n = s.nblocks * s.nthreads;
    grid_record* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(grid_record)), cudaSuccess);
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

INSTANTIATE_TEST_SUITE_P(Workers, HostrtGrid, testing::Values(1, 2, 3, 16));

TEST(HostrtLaunch, WorkerCountCanChangeBetweenLaunches) {
  for (int workers : {4, 1, 4, 2, 6}) {
    hostrt::set_worker_count(workers);
    body_runs = 0;
    zivirad::launch_kernel(count_kf, 40, 3, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(body_runs.load(), 120) << workers << " workers";
  }
}

void throw_kf(int at) {
  if (static_cast<int>(blockIdx.x) == at) throw std::runtime_error("kernel fault");
}

TEST(HostrtLaunch, AnExceptionBecomesALaunchFailure) {
  for (int workers : {1, 4}) {
    hostrt::set_worker_count(workers);
    zivirad::launch_kernel(throw_kf, 64, 8, 5);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << workers << " workers";
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << workers << " workers";
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    body_runs = 0;
    zivirad::launch_kernel(count_kf, 8, 8, nullptr);  // the pool still works
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(body_runs.load(), 64);
  }
}

void reconfigure_kf(int* seen) {
  zivirad::hostrt::set_worker_count(1);  // no effect while the pool runs this kernel
  seen[blockIdx.x] = zivirad::hostrt::worker_count();
}

TEST(HostrtLaunch, TestControlsInsideAKernelNeitherBlockNorResizeThePool) {
  hostrt::set_worker_count(4);
  device_array<int> seen(std::vector<int>(16, 0));
  zivirad::launch_kernel(reconfigure_kf, 16, 1, seen.get());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(seen.to_host(), std::vector<int>(16, 4));
  EXPECT_EQ(hostrt::worker_count(), 4);
}

void nested_kf(cudaError_t* result) {
  zivirad::launch_kernel(count_kf, 1, 1, nullptr);
  *result = cudaGetLastError();
}

TEST(HostrtLaunch, LaunchFromInsideAKernelIsRefused) {
  device_array<cudaError_t> result(std::vector<cudaError_t>{cudaSuccess});
  body_runs = 0;
  zivirad::launch_kernel(nested_kf, 1, 1, result.get());
  EXPECT_EQ(result.to_host(), std::vector<cudaError_t>{cudaErrorNotSupported});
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
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);  // and a pending one survives a launch
    zivirad::launch_kernel(failing_call_kf, 16, 8, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << workers << " workers";
  }
}

void add_kf(int* out, int n, int value) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  for (int i = g; i < n; i += static_cast<int>(blockDim.x * gridDim.x)) out[i] += value;
}

TEST(HostrtLaunch, LaunchesFromSeveralHostThreadsDoNotMix) {
  hostrt::set_worker_count(4);
  constexpr int n = 100000;
  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int* d = nullptr;
      std::vector<int> zeros(n, 0);
      cudaMalloc(&d, n * sizeof(int));
      cudaMemcpy(d, zeros.data(), n * sizeof(int), cudaMemcpyHostToDevice);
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
  sum = 0;
  auto kernel = [](counter c) {
    c.value += 1;
    sum.fetch_add(c.value);
  };
  zivirad::launch_kernel(static_cast<void (*)(counter)>(kernel), 3, 5, counter{10});
  EXPECT_EQ(sum.load(), 15 * 11);
}

// ---- large copies and fills, on the worker pool ----

std::vector<unsigned char> byte_pattern(std::size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  std::uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

TEST(HostrtCopies, LargeCopiesAndFillsMoveEveryByte) {
  for (const int workers : {1, 4, 7}) {
    hostrt::set_worker_count(workers);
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
      std::vector<unsigned char> shifted(in);
      std::memmove(shifted.data() + 5, in.data() + 3, n - 8);
      EXPECT_TRUE(b.to_host() == shifted) << "unaligned, " << n << " bytes, " << workers << " workers";
      ASSERT_EQ(cudaMemcpy(b.get(), a.get(), n, cudaMemcpyDeviceToDevice), cudaSuccess);

      // Overlapping ranges of one allocation move as memmove moves them.
      std::vector<unsigned char> expected(in);
      std::memmove(expected.data() + 3, expected.data(), n - 3);
      ASSERT_EQ(cudaMemcpy(a.get() + 3, a.get(), n - 3, cudaMemcpyDefault), cudaSuccess);
      EXPECT_TRUE(a.to_host() == expected) << "overlapping, " << n << " bytes, " << workers << " workers";

      ASSERT_EQ(cudaMemset(b.get() + 1, 0x1234, n - 2), cudaSuccess);  // the low byte
      out = b.to_host();
      std::vector<unsigned char> set(in);
      std::fill(set.begin() + 1, set.end() - 1, 0x34);
      EXPECT_TRUE(out == set) << "memset, " << n << " bytes, " << workers << " workers";
    }
  }
}

void copy_in_kernel_kf(unsigned char* dst, const unsigned char* src, std::size_t n, cudaError_t* result) {
  *result = cudaMemcpy(dst, src, n, cudaMemcpyDeviceToDevice);
}

TEST(HostrtCopies, LargeCopyInsideAKernelRunsOnItsThread) {
  hostrt::set_worker_count(4);
  const std::size_t n = std::size_t(16) << 20;
  const std::vector<unsigned char> in = byte_pattern(n, 5);
  device_array<unsigned char> a(in), b(n);
  device_array<cudaError_t> result(std::vector<cudaError_t>{cudaErrorInvalidValue});
  zivirad::launch_kernel(copy_in_kernel_kf, 1, 1, b.get(), a.get(), n, result.get());
  EXPECT_TRUE(zivirad::test::kernel_succeeded());
  EXPECT_EQ(result.to_host()[0], cudaSuccess);
  EXPECT_TRUE(b.to_host() == in);
}

// ---- a failed kernel is sticky ----

TEST(HostrtLaunch, AFailedKernelIsReportedOnEveryThreadUntilReset) {
  auto sync_elsewhere = [] {
    cudaError_t seen = cudaSuccess, left = cudaSuccess;
    std::thread([&] {
      seen = cudaDeviceSynchronize();
      left = cudaGetLastError();
    }).join();
    EXPECT_EQ(seen, left);
    return seen;
  };
  for (const int workers : {1, 4}) {
    hostrt::set_worker_count(workers);
    zivirad::launch_kernel(throw_kf, 64, 8, 5);
    int host_value = 0;
    EXPECT_EQ(cudaFree(&host_value), cudaErrorInvalidValue);  // replaces the last error
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << workers << " workers";
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(sync_elsewhere(), cudaErrorLaunchFailure) << workers << " workers";
    body_runs = 0;
    zivirad::launch_kernel(count_kf, 8, 8, nullptr);  // launches still run, the record stays
    EXPECT_EQ(body_runs.load(), 64);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    std::vector<int> host(4);
    zivirad::launch_kernel(count_kf, 1, 1, host.data());  // a second failure: the first one stays
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);

    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(sync_elsewhere(), cudaSuccess);

    zivirad::launch_kernel(count_kf, 1, 1, host.data());
    EXPECT_EQ(sync_elsewhere(), cudaErrorIllegalAddress);
    hostrt::reset();  // the test control clears it too
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaGetLastError();
  }
}

TEST(HostrtDevices, DeviceResetFreesTheCurrentDevicesMemory) {
  hostrt::set_device_count(2);
  void *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 100), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 200), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&c, 300), cudaSuccess);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(hostrt::live_allocations(), 1u);
  EXPECT_EQ(hostrt::live_bytes(0), 0u);
  EXPECT_EQ(hostrt::live_bytes(1), 200u);
  EXPECT_EQ(cudaFree(a), cudaErrorInvalidValue);  // gone with the reset
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  cudaGetLastError();
}

// ---- misuse of the runtime: refused with a code, nothing aborts or leaks ----

void fill_kf(int* out, int n, int value) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  body_runs.fetch_add(1, std::memory_order_relaxed);
  if (g < n) out[g] = value;
}

class HostrtMisuse : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cudaMalloc(&dev_, 16 * sizeof(float)), cudaSuccess); }
  void TearDown() override { cudaFree(dev_); }
  float* dev_ = nullptr;
};

TEST_F(HostrtMisuse, EachCallIsRefusedWithItsCode) {
  float* const d = dev_;
  // Addresses around the allocation, formed without pointer arithmetic past it.
  auto at = [d](std::ptrdiff_t offset) {
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(d) + static_cast<std::uintptr_t>(offset));
  };
  std::vector<float> h(32, 1.0f);
  std::vector<int> host_ints(100, 0);

  struct row {
    const char* what;
    std::function<cudaError_t()> call;
    cudaError_t expected;
    bool injects_new_faults = false;
  };
  const row rows[] = {
      // worker pool and allocation
      {"set_worker_count beyond the bound, and below one",
       [] {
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
         fail_new_in = 0;
         EXPECT_EQ(p, nullptr);
         return e;
       },
       cudaErrorMemoryAllocation, true},
      {"large cudaMalloc while the worker threads cannot start",
       [] {
         hostrt::set_worker_count(1);  // no threads
         hostrt::set_worker_count(4);
         unsigned char* p = nullptr;
         fail_new_in = 2;  // one of the fill's thread starts
         const cudaError_t e = cudaMalloc(&p, std::size_t(16) << 20);
         fail_new_in = 0;
         EXPECT_LT(hostrt::worker_count(), 4);
         if (e != cudaSuccess) return e;
         EXPECT_EQ(hostrt::live_bytes(), (std::size_t(16) << 20) + 16 * sizeof(float));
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
         zivirad::launch_kernel(fill_kf, 32, 8, reinterpret_cast<int*>(d), 0, 0);
         fail_new_in = 0;
         EXPECT_EQ(body_runs.load(), 256);
         EXPECT_GE(hostrt::worker_count(), 1);
         EXPECT_LT(hostrt::worker_count(), 4);
         return cudaPeekAtLastError();
       },
       cudaSuccess, true},
      // devices
      {"set_device_count(INT_MAX), then the device past the bound",
       [] {
         hostrt::set_device_count(INT_MAX);
         EXPECT_EQ(hostrt::device_count(), hostrt::max_device_count);
         return cudaSetDevice(hostrt::max_device_count);
       },
       cudaErrorInvalidDevice},
      {"cudaSetDevice(1000000)", [] { return cudaSetDevice(1000000); }, cudaErrorInvalidDevice},
      {"set_memory_limit of devices out of range",
       [] {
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
         zivirad::launch_kernel(fill_kf, 1, 1, reinterpret_cast<int*>(at(17 * sizeof(float))), 0, 7);
         return cudaPeekAtLastError();
       },
       cudaErrorIllegalAddress},
      {"launch with null, interior and end pointers",
       [&] {
         body_runs = 0;
         zivirad::launch_kernel(fill_kf, 1, 4, static_cast<int*>(nullptr), 0, 7);
         zivirad::launch_kernel(fill_kf, 1, 4, reinterpret_cast<int*>(d + 16), 0, 7);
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
         hostrt::fail_nth_copy(1, cudaErrorLaunchFailure);
         return cudaMemset(d, 0, 4);
       },
       cudaErrorLaunchFailure},
  };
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
    const std::size_t allocations = hostrt::live_allocations(), bytes_live = hostrt::live_bytes();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess) << r.what;
    EXPECT_EQ(r.call(), r.expected) << r.what;
    EXPECT_EQ(cudaGetLastError(), r.expected) << r.what;
    EXPECT_EQ(hostrt::live_allocations(), allocations) << r.what;
    EXPECT_EQ(hostrt::live_bytes(), bytes_live) << r.what;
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
    std::memcpy(&expected[i], &seven, sizeof seven);
  }
  EXPECT_EQ(std::memcmp(now.data(), expected.data(), 64), 0);
}

#ifdef HOSTRT_TEST_ASAN
TEST(HostrtMemory, TheGuardGapIsPoisoned) {
  for (const std::size_t n : {1, 13, 64, 1000}) {
    char* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, n), cudaSuccess);
    EXPECT_FALSE(__asan_address_is_poisoned(p + n - 1)) << n;
    EXPECT_TRUE(__asan_address_is_poisoned(p + n)) << n;
    cudaFree(p);
  }
}
#endif  // HOSTRT_TEST_ASAN

// ---- thread starts that fail for want of memory ----

TEST(HostrtPool, UnderAMemoryCapTheThreadsThatStartCarryTheLaunch) {
#ifdef HOSTRT_TEST_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the cap";
#else   // !HOSTRT_TEST_SANITIZED
  const child_outcome c = run_forked([] {
    const rlimit cap{rlim_t(4000000) * 1024, rlim_t(4000000) * 1024};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) return 2;
    hostrt::set_worker_count(100000);
    int* d = nullptr;
    if (cudaMalloc(&d, std::size_t(16) << 20) != cudaSuccess) return 3;
    body_runs = 0;
    zivirad::launch_kernel(fill_kf, 64, 64, d, 64 * 64, 1);
    if (cudaGetLastError() != cudaSuccess || body_runs.load() != 64 * 64) return 4;
    if (hostrt::worker_count() >= hostrt::max_worker_count) return 5;  // the cap must have bitten
    return cudaFree(d) == cudaSuccess ? 0 : 6;
  });
  EXPECT_TRUE(exited_cleanly(c)) << describe(c);
#endif  // HOSTRT_TEST_SANITIZED
}

// ---- exit and fork while the pool is in use ----

// Run only alone, by the test below: returns from the program while another
// thread keeps launching.
TEST(HostrtChild, DISABLED_ExitWhileAnotherThreadLaunches) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, (1 << 18) * sizeof(int)), cudaSuccess);
  std::thread([d] {
    for (;;) zivirad::launch_kernel(add_kf, 64, 32, d, 1 << 18, 1);
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::exit(0);
}

TEST(HostrtPool, ExitDoesNotWaitForAnotherThreadsLaunches) {
  const child_outcome c =
      run_test_alone("HostrtChild.DISABLED_ExitWhileAnotherThreadLaunches", {}, std::chrono::seconds(10));
  EXPECT_TRUE(exited_cleanly(c)) << describe(c);
}

TEST(HostrtPool, AForkedChildLaunchesOnAPoolOfItsOwn) {
  hostrt::set_worker_count(4);
  body_runs = 0;
  zivirad::launch_kernel(count_kf, 64, 8, nullptr);  // the parent's pool runs
  ASSERT_EQ(body_runs.load(), 512);
  const child_outcome c = run_forked([] {
    const int n = 64 * 128;
    int* d = nullptr;
    if (cudaMalloc(&d, n * sizeof(int)) != cudaSuccess || cudaMemset(d, 0, n * sizeof(int)) != cudaSuccess) return 2;
    for (int k = 0; k < 3; ++k) zivirad::launch_kernel(add_kf, 64, 128, d, n, 1);
    std::vector<int> h(n);
    if (cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) return 3;
    if (h != std::vector<int>(n, 3)) return 4;
    if (hostrt::worker_count() != 4) return 5;
    return cudaFree(d) == cudaSuccess && cudaGetLastError() == cudaSuccess ? 0 : 6;
  });
  EXPECT_TRUE(exited_cleanly(c)) << describe(c);
  body_runs = 0;
  zivirad::launch_kernel(count_kf, 64, 8, nullptr);  // and the parent's still does
  EXPECT_EQ(body_runs.load(), 512);
}

// ---- the worker count from the environment, read when the pool starts ----

// Run only alone, by the test below, with the environment it sets.
TEST(HostrtChild, DISABLED_WorkerCountFromEnvironment) {
  const char* expected = std::getenv("ZIVIRAD_TEST_EXPECTED_WORKERS");
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(hostrt::worker_count(), std::atoi(expected));
}

TEST(HostrtEnvironment, VariableSetsTheWorkerCountOrIsIgnoredAloud) {
  const int hardware = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, hostrt::max_worker_count);
  struct row {
    const char* value;
    int expected;
    bool warns;
  };
  for (const row& r : {row{"3", 3, false}, row{"1", 1, false}, row{"1024", 1024, false}, row{"", hardware, false},
                       row{"0", hardware, true}, row{"-1", hardware, true}, row{"abc", hardware, true},
                       row{"99999", hardware, true}, row{"1025", hardware, true}, row{"1 ", hardware, true},
                       row{" 1", hardware, true}, row{"1x", hardware, true}, row{"+2", hardware, true}}) {
    const child_outcome c = run_test_alone("HostrtChild.DISABLED_WorkerCountFromEnvironment",
                                           {std::string("ZIVIRAD_HOSTRT_WORKERS=") + r.value,
                                            "ZIVIRAD_TEST_EXPECTED_WORKERS=" + std::to_string(r.expected)});
    EXPECT_TRUE(exited_cleanly(c)) << "ZIVIRAD_HOSTRT_WORKERS='" << r.value << "': " << describe(c);
    const std::string warning = std::string("ZIVIRAD_HOSTRT_WORKERS=\"") + r.value + "\"";
    const auto at = c.error_output.find(warning);
    if (r.warns) {
      ASSERT_NE(at, std::string::npos) << "no warning for '" << r.value << "': " << c.error_output;
      const std::size_t line_start = c.error_output.rfind('\n', at) + 1;  // npos + 1 == 0
      const std::size_t line_end = c.error_output.find('\n', at);
      EXPECT_EQ(c.error_output.find("ZIVIRAD_HOSTRT_WORKERS", line_end), std::string::npos) << "one line only";
      EXPECT_EQ(c.error_output.substr(line_start, line_end - line_start), "zivirad hostrt: ignoring " + warning +
                                                                              " (not a whole number from 1 to 1024); " +
                                                                              std::to_string(hardware) + " workers");
    } else {
      EXPECT_EQ(c.error_output.find("ZIVIRAD_HOSTRT_WORKERS"), std::string::npos) << c.error_output;
    }
  }
}

}  // namespace
