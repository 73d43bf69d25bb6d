// hostrt: the C library's calls as kernels make them. A failed assert inside
// a kernel prints CUDA's line and ends the launch with cudaErrorAssert
// instead of aborting the process; clock() inside a kernel counts per thread;
// what kernels print with printf is flushed when a launch ends. hostrt
// defines __assert_fail and clock for the whole program, so they are the ones
// linked however the user includes <cassert> or <ctime>; outside kernels they
// do what the C library's do.
#include "kernel_libc.hpp"

#include "block.hpp"
#include "system.hpp"
#include "worker_pool.hpp"

#include "zivirad/hostrt/device_clock.hpp"

#include <assert.h>
#include <errno.h>
#include <stdio_ext.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zivirad::hostrt::detail {
namespace {

// The last value the counter gave on this host thread.
__thread long long last_count = 0;

long long count_now() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  long long now = time_stamp();
  if (now <= last_count) now = last_count + 1;
  last_count = now;
  return now;
}

// Sleeps shorter than this spin: the system's sleeps overshoot by more.
constexpr unsigned spin_below_ns = 50000;
constexpr unsigned longest_sleep_ns = 1000000;

}  // namespace

// Without a lock when nothing waits: the kernels of the launch have ended.
void flush_kernel_output() {
  if (::__fpending(stdout) > 0) std::fflush(stdout);
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;

extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  if (!hr::in_endable_kernel()) {
    // The C library's message and end.
    const char* program = program_invocation_short_name;
    std::fprintf(stderr, "%s%s%s:%u: %s%sAssertion `%s' failed.\n", program, program[0] != '\0' ? ": " : "", file, line,
                 function != nullptr ? function : "", function != nullptr ? ": " : "", assertion);
    std::abort();
  }
  std::fflush(stdout);  // what the kernel printed before, first
  std::fprintf(stderr, "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n", file, line,
               function != nullptr ? function : "", blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y,
               threadIdx.z, assertion);
  hr::end_launch();
}

extern "C" clock_t clock() noexcept {
  if (hr::pool_in_kernel()) return static_cast<clock_t>(hr::count_now());
  timespec t{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return static_cast<clock_t>(-1);
  return static_cast<clock_t>(t.tv_sec) * CLOCKS_PER_SEC + t.tv_nsec / (1000000000 / CLOCKS_PER_SEC);
}

long long clock64() { return hr::count_now(); }

void __nanosleep(unsigned int ns) {
  const auto wait = std::chrono::nanoseconds(std::min(ns, hr::longest_sleep_ns));
  if (ns >= hr::spin_below_ns) {
    std::this_thread::sleep_for(wait);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif  // defined(__x86_64__) || defined(__i386__)
  }
}
