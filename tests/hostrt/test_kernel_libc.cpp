// hostrt: the C library's calls in kernels: assert ends the launch as on a
// GPU, printf's output reaches files and pipes by the next synchronisation,
// clock() counts per thread.
#include "support.hpp"

#include <cuda_runtime.h>

// After the runtime's headers, and asserts on in every build type.
#undef NDEBUG
#include <cassert>

#include <dlfcn.h>

#include <set>

// A kernel of a static library of its own (kernel_library.cpp).
void library_assert_kf(int fail_thread);

namespace hostrt_libc_test {

// Which threads of one launch got how far: plain memory that kernels write,
// one slot per thread.
constexpr int max_threads = 1024;
int ran[max_threads];
int passed[max_threads];

unsigned linear_index() {
  const unsigned t = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  const unsigned b = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  return b * blockDim.x * blockDim.y * blockDim.z + t;
}

// The thread at fail_block, fail_thread fails.
void assert_kf(dim3 fail_block, dim3 fail_thread) {
  const unsigned g = linear_index();
  ran[g] = 1;
  assert(!(blockIdx.x == fail_block.x && blockIdx.y == fail_block.y && blockIdx.z == fail_block.z &&
           threadIdx.x == fail_thread.x && threadIdx.y == fail_thread.y && threadIdx.z == fail_thread.z));
  passed[g] = 1;
}
constexpr int assert_kf_line = __LINE__ - 4;

// Every thread waits at a barrier, then fail_thread fails.
void barrier_assert_kf(int fail_thread) {
  atomicExch(&ran[threadIdx.x], 1);  // every block's thread t
  __syncthreads();
  assert(static_cast<int>(threadIdx.x) != fail_thread);
  atomicExch(&passed[threadIdx.x], 1);
}

// In block 1, fail_thread traps; with barrier every thread first waits at a
// barrier, so the trap comes from a fiber.
void trap_kf(int fail_thread, bool barrier) {
  const unsigned g = linear_index();
  ran[g] = 1;
  if (barrier) __syncthreads();
  if (blockIdx.x == 1 && static_cast<int>(threadIdx.x) == fail_thread) __trap();
  passed[g] = 1;
}

struct assert_op {
  int fail_at;
  struct state {
    int visits;
  };
  state start(int) const { return {0}; }
  void visit(state& s, int i) const {
    assert(i != fail_at);
    ++s.visits;
  }
  void finish(state&, int) const {}
};

void clear_marks() {
  std::fill(std::begin(ran), std::end(ran), 0);
  std::fill(std::begin(passed), std::end(passed), 0);
}

int count(const int* marks, int begin, int end) { return static_cast<int>(std::count(marks + begin, marks + end, 1)); }

}  // namespace hostrt_libc_test

namespace {

using namespace hostrt_test;
using namespace hostrt_libc_test;

// A check in a child process: says what failed on standard error and ends
// the child with status 1.
#define CHILD_CHECK(cond)                                                     \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      return 1;                                                               \
    }                                                                         \
  } while (0)

std::string expected_line(const char* function, int line, dim3 b, dim3 t, const char* expr) {
  std::ostringstream out;
  out << __FILE__ << ':' << line << ": " << function << ": block: [" << b.x << ',' << b.y << ',' << b.z
      << "], thread: [" << t.x << ',' << t.y << ',' << t.z << "] Assertion `" << expr << "` failed.\n";
  return out.str();
}

// ---- assert ----

TEST(HostrtAssert, AFailedAssertEndsItsLaunchWithCudaErrorAssertUntilReset) {
  const dim3 grid(2, 3, 1), block(4, 2, 2), fail_block(1, 0, 0), fail_thread(3, 1, 0);
  const int per_block = 16, total = 6 * per_block;
  const int fail = 1 * per_block + 7;  // linear indices
  for (int workers : {1, 4}) {
    const child_outcome c = zivirad::test::run_forked_capturing([&] {
      hostrt::set_worker_count(workers);
      // Which threads ran before the assert follows the index order, whatever
      // schedule the suite runs under.
      hostrt::set_schedule("default");
      clear_marks();
      zivirad::launch_kernel(assert_kf, grid, block, fail_block, fail_thread);
      CHILD_CHECK(cudaGetLastError() == cudaErrorAssert);
      CHILD_CHECK(cudaGetLastError() == cudaSuccess);
      CHILD_CHECK(cudaDeviceSynchronize() == cudaErrorAssert);
      CHILD_CHECK(cudaGetLastError() == cudaErrorAssert);
      CHILD_CHECK(ran[fail] == 1);
      CHILD_CHECK(passed[fail] == 0);
      // The rest of its block never starts; with one worker, which runs the
      // blocks in order, nor do the later blocks.
      CHILD_CHECK(count(ran, fail + 1, 2 * per_block) == 0);
      if (workers == 1) {
        CHILD_CHECK(count(ran, 0, total) == fail + 1);
        CHILD_CHECK(count(passed, 0, total) == fail);
      }
      // Sticky across launches, which work.
      clear_marks();
      zivirad::launch_kernel(assert_kf, grid, block, dim3(9), dim3(9));
      CHILD_CHECK(count(passed, 0, total) == total);
      CHILD_CHECK(cudaDeviceSynchronize() == cudaErrorAssert);
      CHILD_CHECK(cudaDeviceReset() == cudaSuccess);
      CHILD_CHECK(cudaDeviceSynchronize() == cudaSuccess);
      CHILD_CHECK(cudaGetLastError() == cudaSuccess);
      return 0;
    });
    ASSERT_TRUE(exited_cleanly(c)) << workers << " workers: " << describe(c);
    const char* condition =
        "!(blockIdx.x == fail_block.x && blockIdx.y == fail_block.y && blockIdx.z == fail_block.z && threadIdx.x == "
        "fail_thread.x && threadIdx.y == fail_thread.y && threadIdx.z == fail_thread.z)";
    EXPECT_EQ(c.error_output, expected_line("void hostrt_libc_test::assert_kf(dim3, dim3)", assert_kf_line, fail_block,
                                            fail_thread, condition))
        << workers << " workers";
  }
}

TEST(HostrtAssert, TheRestOfTheBlockStopsOnAFiberAndOnTheWorkersStack) {
  // After the barrier thread 0 goes on on the worker's own stack, the others
  // on fibers, in index order.
  constexpr int n = 64;
  for (int fail : {0, 3, n - 1}) {
    const child_outcome c = zivirad::test::run_forked_capturing([&] {
      hostrt::set_worker_count(1);
      hostrt::set_schedule("default");
      clear_marks();
      zivirad::launch_kernel(barrier_assert_kf, 1, n, fail);
      CHILD_CHECK(cudaGetLastError() == cudaErrorAssert);
      CHILD_CHECK(count(ran, 0, n) == n);
      CHILD_CHECK(count(passed, 0, fail) == fail);
      CHILD_CHECK(count(passed, fail, n) == 0);
      // The runner is whole again: a block of fibers runs to its end.
      clear_marks();
      zivirad::launch_kernel(barrier_assert_kf, 2, n, -1);
      CHILD_CHECK(cudaGetLastError() == cudaSuccess);
      CHILD_CHECK(count(passed, 0, n) == n);
      return 0;
    });
    ASSERT_TRUE(exited_cleanly(c)) << "thread " << fail << ": " << describe(c);
    EXPECT_NE(c.error_output.find("block: [0,0,0], thread: [" + std::to_string(fail) +
                                  ",0,0] Assertion `static_cast<int>(threadIdx.x) != fail_thread` failed.\n"),
              std::string::npos)
        << c.error_output;
  }
}

TEST(HostrtAssert, EndsGridStrideLaunchesAndKernelsOfAStaticLibrary) {
  const child_outcome c = zivirad::test::run_forked_capturing([&] {
    zivirad::launch_grid_stride(assert_op{5000}, 8, 128, 1 << 16);
    CHILD_CHECK(cudaGetLastError() == cudaErrorAssert);
    CHILD_CHECK(cudaDeviceReset() == cudaSuccess);
    zivirad::launch_kernel(library_assert_kf, 2, 32, 40);
    CHILD_CHECK(cudaGetLastError() == cudaErrorAssert);
    zivirad::launch_kernel(library_assert_kf, 2, 32, -1);
    CHILD_CHECK(cudaGetLastError() == cudaSuccess);
    return 0;
  });
  ASSERT_TRUE(exited_cleanly(c)) << describe(c);
  EXPECT_NE(c.error_output.find("Assertion `i != fail_at` failed.\n"), std::string::npos) << c.error_output;
  EXPECT_NE(c.error_output.find("block: [1,0,0], thread: [8,0,0] Assertion `blockIdx.x * blockDim.x + threadIdx.x != "
                                "static_cast<unsigned>(fail_global)` failed.\n"),
            std::string::npos)
      << c.error_output;
}

TEST(HostrtAssert, OutsideKernelsItIsTheCLibrarysAssert) {
  using assert_fail_fn = void (*)(const char*, const char*, unsigned, const char*);
  const auto c_library = reinterpret_cast<assert_fail_fn>(::dlsym(RTLD_NEXT, "__assert_fail"));
  ASSERT_NE(c_library, nullptr);
  ASSERT_NE(reinterpret_cast<void*>(c_library), reinterpret_cast<void*>(&__assert_fail));
  const child_outcome ours = zivirad::test::run_forked_capturing([] {
    assert(1 + 1 == 3);
    return 0;
  });
  const int line = __LINE__ - 3;
  const child_outcome theirs = zivirad::test::run_forked_capturing([&] {
    c_library("1 + 1 == 3", __FILE__, line, __PRETTY_FUNCTION__);
    return 0;
  });
  for (const child_outcome* c : {&ours, &theirs}) {
    ASSERT_TRUE(c->finished);
    EXPECT_TRUE(WIFSIGNALED(c->status) && WTERMSIG(c->status) == SIGABRT) << describe(*c);
  }
  EXPECT_NE(ours.error_output.find(__FILE__ ":" + std::to_string(line) + ": "), std::string::npos) << ours.error_output;
  EXPECT_EQ(ours.error_output, theirs.error_output);
}

// ---- __trap ----

TEST(HostrtTrap, ATrapFailsItsLaunchUntilResetFromEitherStack) {
  constexpr int n = 32;
  const struct {
    const char* where;
    bool barrier;
    int fail;
  } cases[] = {
      {"the worker's stack", false, 5},
      {"a fiber", true, 5},
      {"the first thread, after a barrier", true, 0},
  };
  for (const auto& k : cases) {
    const child_outcome c = zivirad::test::run_forked_capturing([&] {
      hostrt::set_worker_count(1);  // the blocks run in order
      hostrt::set_schedule("default");
      clear_marks();
      zivirad::launch_kernel(trap_kf, 3, n, k.fail, k.barrier);
      CHILD_CHECK(cudaGetLastError() == cudaErrorLaunchFailure);
      CHILD_CHECK(cudaDeviceSynchronize() == cudaErrorLaunchFailure);
      CHILD_CHECK(count(passed, 0, n) == n);
      CHILD_CHECK(ran[n + k.fail] == 1 && passed[n + k.fail] == 0);
      CHILD_CHECK(count(ran, 2 * n, 3 * n) == 0);  // the block after it never starts
      clear_marks();
      zivirad::launch_kernel(trap_kf, 1, n, k.fail, k.barrier);
      CHILD_CHECK(cudaDeviceSynchronize() == cudaErrorLaunchFailure);  // sticky
      CHILD_CHECK(cudaDeviceReset() == cudaSuccess);
      zivirad::launch_kernel(trap_kf, 1, n, k.fail, k.barrier);
      CHILD_CHECK(cudaDeviceSynchronize() == cudaSuccess);
      CHILD_CHECK(count(passed, 0, n) == n);
      return 0;
    });
    ASSERT_TRUE(exited_cleanly(c)) << k.where << ": " << describe(c);
    EXPECT_EQ(c.error_output, "zivirad hostrt: kernel hostrt_libc_test::trap_kf(int, bool), block (1, 0, 0), thread (" +
                                  std::to_string(k.fail) + ", 0, 0): called __trap()\n")
        << k.where;
  }
}

TEST(HostrtTrap, OutsideKernelsItAbortsTheProcess) {
  const child_outcome c = zivirad::test::run_forked_capturing([] {
    __trap();
    return 0;
  });
  ASSERT_TRUE(c.finished);
  EXPECT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGABRT) << describe(c);
  EXPECT_NE(c.error_output.find(": __trap() outside a kernel\n"), std::string::npos) << c.error_output;
}

// ---- printf ----

void print_kf(int lines) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  char pad[201];
  std::memset(pad, 'a' + g % 26, 200);
  pad[200] = '\0';
  for (int k = 0; k < lines; ++k) std::printf("kernel line %d.%d %s end\n", g, k, pad);
}

constexpr int print_blocks = 8, print_threads = 64, print_lines = 3;

// Run alone with standard output to a file or pipe: ends without the C
// library's flush at exit, so only what the runtime flushed is there.
ZIVIRAD_CHILD_BODY(PrintAndSynchronize) {
  hostrt::set_worker_count(4);
  zivirad::launch_kernel(print_kf, print_blocks, print_threads, print_lines);
  if (cudaDeviceSynchronize() != cudaSuccess) ::_exit(2);
  ::_exit(0);
}

// Starts the child body with its standard output to fd.
pid_t run_printing_child(int fd) {
  std::string self = ZIVIRAD_TEST_SELF, child = "--zivirad-child=PrintAndSynchronize";
  char* argv[] = {self.data(), child.data(), nullptr};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 1);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  return pid;
}

// The kernel's lines in out, each whole, each once.
void expect_every_line_whole(const std::string& out, const char* where) {
  std::istringstream in(out);
  std::set<std::string> seen;
  int lines = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("kernel line ", 0) != 0) continue;
    ++lines;
    int g = -1, k = -1;
    char pad[256] = {};
    const bool parsed = std::sscanf(l.c_str(), "kernel line %d.%d %255s end", &g, &k, pad) == 3;
    EXPECT_TRUE(parsed && g >= 0 && g < print_blocks * print_threads &&
                std::string(pad) == std::string(200, static_cast<char>('a' + g % 26)) && l.size() == l.find(" end") + 4)
        << where << ": " << l;
    seen.insert(l.substr(0, l.find(' ', 12)));
  }
  EXPECT_EQ(lines, print_blocks * print_threads * print_lines) << where;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(print_blocks * print_threads * print_lines)) << where;
}

TEST(HostrtPrintf, KernelOutputReachesAFileAndAPipeWhole) {
  char path[] = "/tmp/zivirad_printf_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const child_outcome to_file = wait_for(run_printing_child(fd), child_time_limit);
  ::close(fd);
  std::ifstream file(path);
  const std::string file_text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ::unlink(path);
  ASSERT_TRUE(exited_cleanly(to_file)) << describe(to_file);
  expect_every_line_whole(file_text, "file");

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pid_t pid = run_printing_child(p[1]);
  ::close(p[1]);
  std::string pipe_text;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    pipe_text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(p[0]);
  const child_outcome to_pipe = wait_for(pid, child_time_limit);
  ASSERT_TRUE(exited_cleanly(to_pipe)) << describe(to_pipe);
  expect_every_line_whole(pipe_text, "pipe");
}

// ---- clock ----

constexpr int clock_reads = 200;

void clock_kf(int* increasing) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  bool ok = true;
  clock_t c = clock();
  long long c64 = clock64();
  for (int k = 0; k < clock_reads; ++k) {
    if (k == clock_reads / 2) __syncthreads();  // the rest on fibers
    const clock_t c2 = clock();
    const long long c64b = clock64();
    ok = ok && c2 > c && c64b > c64;
    c = c2;
    c64 = c64b;
  }
  increasing[g] = ok;
}

TEST(HostrtClock, InKernelsEveryReadIsLaterThanTheThreadsLast) {
  constexpr int blocks = 4, threads = 96;
  device_array<int> increasing(blocks * threads);
  zivirad::launch_kernel(clock_kf, blocks, threads, increasing.get());
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<int> h = increasing.to_host();
  EXPECT_EQ(std::count(h.begin(), h.end(), 1), blocks * threads);
}

TEST(HostrtClock, OutsideKernelsClockIsProcessorTime) {
  const auto cpu_clock = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * CLOCKS_PER_SEC + t.tv_nsec / (1000000000 / CLOCKS_PER_SEC);
  };
  for (int k = 0; k < 3; ++k) {
    const long long before = cpu_clock();
    const long long c = static_cast<long long>(clock());
    const long long after = cpu_clock();
    EXPECT_LE(before, c);
    EXPECT_LE(c, after);
    volatile double spin = 0;
    for (int i = 0; i < 1000000; ++i) spin = spin + 1.0;
  }
}

void sleep_kf(unsigned ns, long long* slept_ns) {
  const auto start = std::chrono::steady_clock::now();
  __nanosleep(ns);
  slept_ns[0] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(HostrtClock, NanosleepSleepsAtLeastItsTimeUpToAMillisecond) {
  device_array<long long> slept(1);
  struct row {
    unsigned ns;
    long long at_least, below;
  };
  // The last: 4.3 s asked, 1 ms slept (with room for a loaded machine).
  for (const row& r : {row{20000, 20000, -1}, row{300000, 300000, -1}, row{4294967295u, 1000000, 1000000000}}) {
    zivirad::launch_kernel(sleep_kf, 1, 1, r.ns, slept.get());
    ASSERT_TRUE(zivirad::test::kernel_succeeded());
    const long long ns = slept.to_host()[0];
    EXPECT_GE(ns, r.at_least) << r.ns;
    if (r.below > 0) {
      EXPECT_LT(ns, r.below) << r.ns;
    }
  }
}

}  // namespace
