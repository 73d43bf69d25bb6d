// Faults: the line a kernel's fault prints and the signal the process dies
// of, the handlers it goes on to, the handler's place around launches only;
// strict mode, where host code that touches device memory is stopped.
#include "support.hpp"

#include <csetjmp>
#include <csignal>
#include <regex>

namespace hostrt_test {
namespace {

// The line of standard error that starts with the handler's prefix.
std::string fault_line(const std::string& error_output) {
  const std::size_t at = error_output.find("zivirad hostrt: ");
  if (at == std::string::npos) return {};
  return error_output.substr(at, error_output.find('\n', at) - at);
}

// Died of sig; under a sanitizer, whose own handler comes after ours and ends
// the process its way (a signal or a failing exit status), unsuccessfully.
testing::AssertionResult died_of(const child_outcome& c, int sig) {
#ifdef HOSTRT_TEST_SANITIZED
  const bool died = c.finished && (WIFSIGNALED(c.status) || (WIFEXITED(c.status) && WEXITSTATUS(c.status) != 0));
  (void)sig;
#else   // !HOSTRT_TEST_SANITIZED
  const bool died = c.finished && WIFSIGNALED(c.status) && WTERMSIG(c.status) == sig;
#endif  // HOSTRT_TEST_SANITIZED
  return died ? testing::AssertionSuccess() : testing::AssertionFailure() << describe(c);
}

// ---- a kernel that faults ----

// Thread 3 of block 1 reads through the address it is given.
void wild_read_kf(std::uintptr_t address, int* out) {
  if (blockIdx.x == 1 && threadIdx.x == 3) out[0] = *reinterpret_cast<const volatile int*>(address);
}

// Reads the item its global index names in visit, where the index objects
// hold no thread's values: far outside its buffer.
struct index_in_visit_op {
  const float* items;
  float* sums;
  struct state {
    float acc;
  };
  state start(int) const { return {0.0f}; }
  void visit(state& s, int) const { s.acc += items[blockIdx.x * blockDim.x + threadIdx.x]; }
  void finish(state& s, int g) const { sums[g] = s.acc; }
};

// The same op as a named kernel, as the library's wrappers launch theirs.
void index_in_visit_kf(const float* items, float* sums, int n) {
  zivirad::grid_stride_thread(index_in_visit_op{items, sums}, n);
}

int* small_device_block() {
  int* d = nullptr;
  EXPECT_EQ(cudaMalloc(&d, 4096), cudaSuccess);
  return d;
}

ZIVIRAD_CHILD_BODY(KernelReadsAWildPointer) {
  zivirad::launch_kernel(wild_read_kf, 2, 8, std::uintptr_t{16}, small_device_block());
}

ZIVIRAD_CHILD_BODY(GridStrideVisitReadsThreadIdx) {
  hostrt::set_worker_count(1);
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1024 * sizeof(float)), cudaSuccess);
  if (std::getenv("ZIVIRAD_TEST_NAMED_KERNEL") != nullptr)
    zivirad::launch_grid_stride(index_in_visit_op{d, d}, 4, 16, 1024, index_in_visit_kf, d, d, 1024);
  else
    zivirad::launch_grid_stride(index_in_visit_op{d, d}, 4, 16, 1024);
}

// The user's own handler, installed before the launch, gets the fault after
// the line is printed.
extern "C" void user_segv_handler(int, siginfo_t*, void*) {
  const char text[] = "user handler\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
  ::_exit(42);
}

ZIVIRAD_CHILD_BODY(KernelFaultsUnderAUserHandler) {
  struct sigaction sa {};
  sa.sa_sigaction = user_segv_handler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGSEGV, &sa, nullptr);
  zivirad::launch_kernel(wild_read_kf, 2, 8, std::uintptr_t{16}, small_device_block());
}

// Every thread waits at a barrier: the block runs as fibers.
void barrier_kf(int* out) {
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// The user's handler installed at the point ZIVIRAD_TEST_HANDLER_AT names
// ("first", "between" or "last") among a launch that makes fibers, a plain
// launch and the launch that faults.
ZIVIRAD_CHILD_BODY(KernelFaultsAfterLaunchesWithFibers) {
  const std::string at = std::getenv("ZIVIRAD_TEST_HANDLER_AT");
  auto install = [] {
    struct sigaction sa {};
    sa.sa_sigaction = user_segv_handler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, nullptr);
  };
  if (at == "first") install();
  int* d = small_device_block();
  zivirad::launch_kernel(barrier_kf, 2, 64, d);
  if (at == "between") install();
  zivirad::launch_kernel(barrier_kf, 1, 1, d);
  if (at == "last") install();
  zivirad::launch_kernel(wild_read_kf, 2, 8, std::uintptr_t{16}, d);
}

TEST(HostrtFault, TheUsersHandlerIsReachedWhateverTheOrderOfLaunches) {
  for (const char* at : {"first", "between", "last"}) {
    SCOPED_TRACE(std::string("handler installed ") + at);
    const child_outcome c =
        run_child_body("KernelFaultsAfterLaunchesWithFibers", {std::string("ZIVIRAD_TEST_HANDLER_AT=") + at});
    EXPECT_TRUE(c.finished && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 42) << describe(c);
    EXPECT_NE(c.error_output.find("user handler\n"), std::string::npos) << c.error_output;
    // Installed before anything, it comes after the line.
    if (std::string(at) == "first") {
      EXPECT_NE(fault_line(c.error_output).find("in kernel hostrt_test::(anonymous namespace)::wild_read_kf"),
                std::string::npos)
          << c.error_output;
    }
  }
}

TEST(HostrtFault, AKernelsFaultNamesKernelBlockThreadAndAddress) {
  const child_outcome c = run_child_body("KernelReadsAWildPointer");
  EXPECT_TRUE(died_of(c, SIGSEGV));
  EXPECT_EQ(fault_line(c.error_output),
            "zivirad hostrt: segmentation fault in kernel hostrt_test::(anonymous namespace)::wild_read_kf(unsigned "
            "long, int*), block (1, 0, 0), thread (3, 0, 0), at address 0x10: in no device allocation, nor near one")
      << c.error_output;
}

// The kernel is the op's generic one, or the named kernel the launch gives.
TEST(HostrtFault, AFaultInAGridStrideVisitNamesTheKernelAndItsThreads) {
  struct row {
    std::vector<std::string> env;
    const char* kernel;  // as a regular expression
  };
  for (const row& r :
       {row{{}, "zivirad::detail::grid_stride_kf<hostrt_test::\\(anonymous namespace\\)::index_in_visit_op>"},
        row{{"ZIVIRAD_TEST_NAMED_KERNEL=1"},
            "hostrt_test::\\(anonymous namespace\\)::index_in_visit_kf\\(float const\\*, float\\*, int\\)"}}) {
    SCOPED_TRACE(r.kernel);
    const child_outcome c = run_child_body("GridStrideVisitReadsThreadIdx", r.env);
    EXPECT_TRUE(died_of(c, SIGSEGV));
    const std::regex expected(std::string("zivirad hostrt: segmentation fault in kernel ") + r.kernel +
                              ", in visit of one of the grid threads 0 to 63, at address 0x[0-9a-f]+: in no device "
                              "allocation, nor near one");
    EXPECT_TRUE(std::regex_match(fault_line(c.error_output), expected)) << c.error_output;
  }
}

TEST(HostrtFault, TheFaultGoesOnToTheUsersHandler) {
  const child_outcome c = run_child_body("KernelFaultsUnderAUserHandler");
  EXPECT_TRUE(c.finished && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 42) << describe(c);
  EXPECT_NE(fault_line(c.error_output).find("in kernel hostrt_test::(anonymous namespace)::wild_read_kf"),
            std::string::npos)
      << c.error_output;
  EXPECT_NE(c.error_output.find("wild_read_kf(unsigned long, int*), block (1, 0, 0)"), std::string::npos);
  EXPECT_NE(c.error_output.find("\nuser handler\n"), std::string::npos) << c.error_output;
}

// Outside launches the process keeps the handlers it had.
void handler_kf(void (**seen)(int, siginfo_t*, void*)) {
  struct sigaction now {};
  ::sigaction(SIGSEGV, nullptr, &now);
  seen[0] = now.sa_sigaction;
}

TEST(HostrtFault, TheHandlerIsInstalledOnlyWhileALaunchRuns) {
  const char* strict = std::getenv("ZIVIRAD_HOSTRT_STRICT");
  if (strict != nullptr && std::string(strict) == "1") GTEST_SKIP() << "strict mode keeps the handler for good";
  struct sigaction before {
  }, after{};
  ::sigaction(SIGSEGV, nullptr, &before);
  device_array<void (*)(int, siginfo_t*, void*)> seen(1);
  zivirad::launch_kernel(handler_kf, 1, 1, seen.get());
  ::sigaction(SIGSEGV, nullptr, &after);
  EXPECT_NE(seen.to_host()[0], before.sa_sigaction);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
}

// ---- strict mode ----

ZIVIRAD_CHILD_BODY(HostReadsDeviceMemory) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 4000), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, 4000), cudaSuccess);
  zivirad::launch_kernel(add_kf, 4, 32, d, 1000, 5);  // kernels and copies reach it
  int back[1000];
  ASSERT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(back[999], 5);
  std::fprintf(stderr, "read %d\n", *reinterpret_cast<volatile int*>(d + 3));
  cudaFree(d);
}

ZIVIRAD_CHILD_BODY(KernelReadsPastTheEndOfAStrictBlock) {
  int* d = small_device_block();
  zivirad::launch_kernel(wild_read_kf, 2, 8, reinterpret_cast<std::uintptr_t>(d) + 4096 + 40, d);
}

TEST(HostrtStrict, HostCodeThatTouchesDeviceMemoryIsStopped) {
  struct row {
    const char* value;
    bool strict;
    const char* warning;
  };
  for (const row& r :
       {row{"1", true, nullptr}, row{"0", false, nullptr},
        row{"yes", false, "zivirad hostrt: ignoring ZIVIRAD_HOSTRT_STRICT=\"yes\" (not 0 or 1); strict mode off"}}) {
    SCOPED_TRACE(std::string("ZIVIRAD_HOSTRT_STRICT=") + r.value);
    const child_outcome c = run_child_body("HostReadsDeviceMemory", {std::string("ZIVIRAD_HOSTRT_STRICT=") + r.value});
    if (r.strict) {
      EXPECT_TRUE(died_of(c, SIGSEGV));
      EXPECT_EQ(fault_line(c.error_output),
                "zivirad hostrt: host code touched device memory: allocation of 4000 bytes at offset 12")
          << c.error_output;
    } else {
      EXPECT_TRUE(exited_cleanly(c)) << describe(c);
      EXPECT_NE(c.error_output.find("read 5\n"), std::string::npos) << c.error_output;
    }
    if (r.warning != nullptr) {
      EXPECT_NE(c.error_output.find(r.warning), std::string::npos) << c.error_output;
    }
  }
}

// A program that recovers from faults: its handler leaves by siglongjmp.
sigjmp_buf recover_point;
extern "C" void recovering_handler(int, siginfo_t*, void*) { siglongjmp(recover_point, 1); }

ZIVIRAD_CHILD_BODY(HostRecoversFromTouchingDeviceMemoryTwice) {
  struct sigaction sa {};
  sa.sa_sigaction = recovering_handler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGSEGV, &sa, nullptr), 0);
  int* d = small_device_block();
  volatile int recovered = 0;  // changed between sigsetjmp and siglongjmp
  for (const int at : {3, 7}) {
    if (sigsetjmp(recover_point, 1) == 0)
      std::fprintf(stderr, "read %d\n", *reinterpret_cast<volatile int*>(d + at));
    else
      recovered = recovered + 1;
  }
  EXPECT_EQ(recovered, 2);
  cudaFree(d);
}

TEST(HostrtStrict, AProgramsHandlerThatLeavesBySiglongjmpIsReachedEveryTime) {
  const child_outcome c = run_child_body("HostRecoversFromTouchingDeviceMemoryTwice", {"ZIVIRAD_HOSTRT_STRICT=1"});
  EXPECT_TRUE(exited_cleanly(c)) << describe(c);
  EXPECT_NE(c.error_output.find("host code touched device memory: allocation of 4096 bytes at offset 12\n"),
            std::string::npos)
      << c.error_output;
  EXPECT_NE(c.error_output.find("host code touched device memory: allocation of 4096 bytes at offset 28\n"),
            std::string::npos)
      << c.error_output;
}

TEST(HostrtStrict, AKernelReadingPastABlocksEndFaultsNearIt) {
  const child_outcome c = run_child_body("KernelReadsPastTheEndOfAStrictBlock", {"ZIVIRAD_HOSTRT_STRICT=1"});
  EXPECT_TRUE(died_of(c, SIGSEGV));
  const std::regex expected(
      "zivirad hostrt: segmentation fault in kernel hostrt_test::\\(anonymous namespace\\)::wild_read_kf\\(unsigned "
      "long, int\\*\\), block \\(1, 0, 0\\), thread \\(3, 0, 0\\), at address 0x[0-9a-f]+: near a device allocation "
      "of 4096 bytes, at offset 4136");
  EXPECT_TRUE(std::regex_match(fault_line(c.error_output), expected)) << c.error_output;
}

}  // namespace
}  // namespace hostrt_test
