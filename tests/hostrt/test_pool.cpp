// hostrt: the worker pool: failed thread starts, exit, fork and the worker count.
#include "support.hpp"

#include "zivirad/hostrt/internal.hpp"

namespace {

using namespace hostrt_test;

// ---- thread starts that fail for want of memory ----

TEST(HostrtPool, UnderAMemoryCapTheThreadsThatStartCarryTheLaunch) {
#ifdef HOSTRT_TEST_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the cap";
#else   // !HOSTRT_TEST_SANITIZED
  const child_outcome c = run_forked([] {
    // The limit is about 4.1 GB of address space (4000000 × 1024 bytes). It is set in the forked
    // child because a lowered hard limit would otherwise stay with the whole test program.
    const rlimit cap{rlim_t(4000000) * 1024, rlim_t(4000000) * 1024};
    // Each step returns its own code, so the exit status in describe(c) tells which one failed.
    if (::setrlimit(RLIMIT_AS, &cap) != 0) return 2;
    hostrt::set_worker_count(100000);
    int* d = nullptr;
    if (cudaMalloc(&d, std::size_t(16) << 20) != cudaSuccess) return 3;
    body_runs = 0;
    zivirad::launch_kernel(fill_kf, 64, 64, d, 64 * 64, 1);
    // 64 × 64 = 4096 body runs are due however few workers came up, so a launch that loses the
    // share of a thread that failed to start shows here.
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
ZIVIRAD_CHILD_BODY(ExitWhileAnotherThreadLaunches) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, (1 << 18) * sizeof(int)), cudaSuccess);
  std::thread([d] {
    for (;;) zivirad::launch_kernel(add_kf, 64, 32, d, 1 << 18, 1);
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::exit(0);
}

TEST(HostrtPool, ExitDoesNotWaitForAnotherThreadsLaunches) {
  const child_outcome c = run_child_body("ExitWhileAnotherThreadLaunches", {}, std::chrono::seconds(10));
  EXPECT_TRUE(exited_cleanly(c)) << describe(c);
}

TEST(HostrtPool, AForkedChildLaunchesOnAPoolOfItsOwn) {
  // Set before the fork, so that the child can check that it still sees 4 workers.
  hostrt::set_worker_count(4);
  body_runs = 0;
  zivirad::launch_kernel(count_kf, 64, 8, nullptr);  // the parent's pool runs
  ASSERT_EQ(body_runs.load(), 512);
  // fork copies only the calling thread: the child starts with the pool's memory but none of its
  // threads, and a launch that relied on them would hang until the time limit.
  const child_outcome c = run_forked([] {
    const int n = 64 * 128;
    int* d = nullptr;
    if (cudaMalloc(&d, n * sizeof(int)) != cudaSuccess || cudaMemset(d, 0, n * sizeof(int)) != cudaSuccess) return 2;
    // Three launches, each adding 1 to zeroed memory, must leave 3 in every element; a lost or
    // repeated block gives another number.
    for (int k = 0; k < 3; ++k) zivirad::launch_kernel(add_kf, 64, 128, d, n, 1);
    std::vector<int> h(n);
    if (cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) return 3;
    if (h != std::vector<int>(n, 3)) return 4;
    if (hostrt::worker_count() != 4) return 5;
    return cudaFree(d) == cudaSuccess && cudaGetLastError() == cudaSuccess ? 0 : 6;
  });
  EXPECT_TRUE(exited_cleanly(c)) << describe(c);
  // The child counted in its own copy of memory, so the parent starts again from 0 and expects 64
  // × 8 = 512.
  body_runs = 0;
  zivirad::launch_kernel(count_kf, 64, 8, nullptr);  // and the parent's still does
  EXPECT_EQ(body_runs.load(), 512);
}

// ---- the worker count from the environment, read when the pool starts ----

// Run only alone, by the test below, with the environment it sets.
ZIVIRAD_CHILD_BODY(WorkerCountFromEnvironment) {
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
    const child_outcome c =
        run_child_body("WorkerCountFromEnvironment", {std::string("ZIVIRAD_HOSTRT_WORKERS=") + r.value,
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

TEST(HostrtEnvironment, WorkerCountParserTable) {
  struct row {
    const char* text;
    int expected;
  };
  // 0 stands for refused text, which is unambiguous because accepted counts start at 1. Leading
  // zeros are allowed (007 gives 7), and twenty nines, too large for 64 bits, must give 0 and not
  // a wrapped number.
  for (const row& r : {row{"3", 3}, row{"1", 1}, row{"1024", 1024}, row{"007", 7}, row{"", 0}, row{"0", 0},
                       row{"1025", 0}, row{"99999999999999999999", 0}, row{"-1", 0}, row{"+2", 0}, row{" 1", 0},
                       row{"1 ", 0}, row{"1x", 0}, row{"abc", 0}})
    EXPECT_EQ(zivirad::hostrt::detail::parse_worker_count(r.text), r.expected) << "'" << r.text << "'";
}

}  // namespace
