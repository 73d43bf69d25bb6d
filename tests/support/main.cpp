// GoogleTest entry for every suite: on the host backend, each test must leave
// no emulated device memory, device heap blocks or page-locked host memory
// behind, and the runtime's test controls are reset.
// With --zivirad-child=<name>, the program runs that child body instead
// (child_body.hpp), under the same check.
#include "zivirad/platform.hpp"

#include "child_body.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>

namespace {

std::map<std::string, zivirad::test::child_body>& child_bodies() {
  static std::map<std::string, zivirad::test::child_body> bodies;
  return bodies;
}

}  // namespace

bool zivirad::test::register_child_body(const char* name, child_body body) {
  if (!child_bodies().emplace(name, body).second) {
    std::fprintf(stderr, "two child bodies named %s\n", name);
    std::abort();
  }
  return true;
}

#if ZIVIRAD_BACKEND_HOST
namespace {

// The emulated device's state before a test or child body.
struct device_state {
  std::size_t allocations = 0;
  std::size_t bytes = 0;
  int workers = 1;
  std::size_t host_allocations = 0;
  std::size_t heap_allocations = 0;
  std::size_t heap_bytes = 0;
};

device_state device_now() {
  return {zivirad::hostrt::live_allocations(),      zivirad::hostrt::live_bytes(),
          zivirad::hostrt::worker_count(),          zivirad::hostrt::live_host_allocations(),
          zivirad::hostrt::live_heap_allocations(), zivirad::hostrt::live_heap_bytes()};
}

// After one: true if it left device memory, device heap blocks (what kernels
// allocated) or page-locked host memory behind (said on standard output);
// the runtime's test controls are reset.
bool leaked_since(const device_state& before, const std::string& what) {
  const std::size_t allocations = zivirad::hostrt::live_allocations();
  const std::size_t bytes = zivirad::hostrt::live_bytes();
  const bool leaked = allocations != before.allocations || bytes != before.bytes;
  if (leaked) {
    std::printf("[  LEAKED  ] %s: %zu device allocations (%zu bytes) live after the test, %zu (%zu) before\n",
                what.c_str(), allocations, bytes, before.allocations, before.bytes);
  }
  const std::size_t host_allocations = zivirad::hostrt::live_host_allocations();
  const bool host_leaked = host_allocations != before.host_allocations;
  if (host_leaked) {
    std::printf("[  LEAKED  ] %s: %zu page-locked or registered host ranges live after the test, %zu before\n",
                what.c_str(), host_allocations, before.host_allocations);
  }
  const std::size_t heap_allocations = zivirad::hostrt::live_heap_allocations();
  const std::size_t heap_bytes = zivirad::hostrt::live_heap_bytes();
  const bool heap_leaked = heap_allocations != before.heap_allocations || heap_bytes != before.heap_bytes;
  if (heap_leaked) {
    std::printf("[  LEAKED  ] %s: %zu device heap blocks (%zu bytes) live after the test, %zu (%zu) before\n",
                what.c_str(), heap_allocations, heap_bytes, before.heap_allocations, before.heap_bytes);
  }
  zivirad::hostrt::reset();
  zivirad::hostrt::set_worker_count(before.workers);
  cudaGetLastError();
  return leaked || host_leaked || heap_leaked;
}

class device_leak_check : public testing::EmptyTestEventListener {
 public:
  explicit device_leak_check(bool* leaked) : leaked_(leaked) {}

  void OnTestStart(const testing::TestInfo&) override { before_ = device_now(); }

  void OnTestEnd(const testing::TestInfo& info) override {
    if (leaked_since(before_, std::string(info.test_suite_name()) + "." + info.name())) *leaked_ = true;
  }

 private:
  bool* leaked_;
  device_state before_;
};

}  // namespace
#endif  // ZIVIRAD_BACKEND_HOST

namespace {

// Runs the child body named name: 0 if it passed, 1 if an assertion failed,
// it threw or (host backend) it left device memory behind, 2 if there is none.
int run_registered_child(const std::string& name) {
  const auto found = child_bodies().find(name);
  if (found == child_bodies().end()) {
    std::fprintf(stderr, "no child body named %s\n", name.c_str());
    return 2;
  }
#if ZIVIRAD_BACKEND_HOST
  const device_state before = device_now();
#endif  // ZIVIRAD_BACKEND_HOST
  bool threw = false;
  try {
    found->second();
  } catch (const std::exception& e) {
    std::printf("child body %s threw: %s\n", name.c_str(), e.what());
    threw = true;
  } catch (...) {
    std::printf("child body %s threw\n", name.c_str());
    threw = true;
  }
  bool failed = threw || testing::UnitTest::GetInstance()->Failed();
#if ZIVIRAD_BACKEND_HOST
  failed = leaked_since(before, "child body " + name) || failed;
#endif  // ZIVIRAD_BACKEND_HOST
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char child_flag[] = "--zivirad-child=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], child_flag, sizeof child_flag - 1) == 0)
      return run_registered_child(argv[i] + sizeof child_flag - 1);
  bool leaked = false;
#if ZIVIRAD_BACKEND_HOST
  testing::UnitTest::GetInstance()->listeners().Append(new device_leak_check(&leaked));
#endif  // ZIVIRAD_BACKEND_HOST
  const int rc = RUN_ALL_TESTS();
  return rc != 0 ? rc : (leaked ? 1 : 0);
}
