// Support for the tests of hostrt: sanitizer flags, a fault-injecting
// operator new, child processes with a time limit, and the kernels several
// suites launch.
#pragma once

#include "zivirad/platform.hpp"

#include "child.hpp"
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

namespace hostrt_test {

namespace hostrt = zivirad::hostrt;
using zivirad::test::device_array;

// The plain operator new of this program (support.cpp), with a fault to
// inject: while fail_new_in > 0 on a thread, its fail_new_in-th next call
// there throws.
extern thread_local int fail_new_in;

// False where a tool (valgrind) puts its own operator new in place of ours.
bool new_faults_work();

// ---- child processes with a time limit (child.hpp), and this program's child bodies ----

using zivirad::test::child_outcome;
using zivirad::test::child_time_limit;
using zivirad::test::describe;
using zivirad::test::exited_cleanly;
using zivirad::test::run_forked;
using zivirad::test::wait_for;

// Runs one child body of this program in a new process, with extra
// environment variables (see zivirad::test::run_child_body).
inline child_outcome run_child_body(const std::string& body, const std::vector<std::string>& extra_env = {},
                                    std::chrono::seconds limit = child_time_limit) {
  return zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, body, extra_env, limit);
}

// ---- kernels ----

inline std::atomic<int> body_runs{0};

inline void count_kf(int* hits) {
  body_runs.fetch_add(1, std::memory_order_relaxed);
  if (hits != nullptr) hits[0] = 1;
}

inline void throw_kf(int at) {
  if (static_cast<int>(blockIdx.x) == at) throw std::runtime_error("kernel fault");
}

inline void add_kf(int* out, int n, int value) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  for (int i = g; i < n; i += static_cast<int>(blockDim.x * gridDim.x)) out[i] += value;
}

inline void fill_kf(int* out, int n, int value) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  body_runs.fetch_add(1, std::memory_order_relaxed);
  if (g < n) out[g] = value;
}

}  // namespace hostrt_test
