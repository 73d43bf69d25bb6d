// GoogleTest entry for every suite: on the host backend, each test must leave
// no emulated device memory behind, and the runtime's test controls are reset.
#include "zivirad/platform.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#if ZIVIRAD_BACKEND_HOST
namespace {

// Notes the runtime's state before each test and compares it afterwards, once the test's fixture
// is destroyed, so memory that a fixture frees is not counted as leaked.
class device_leak_check : public testing::EmptyTestEventListener {
 public:
  explicit device_leak_check(bool* leaked) : leaked_(leaked) {}

  void OnTestStart(const testing::TestInfo&) override {
    // Comparing with these figures and not with zero keeps one test's leak from being charged to
    // the tests after it.
    allocations_ = zivirad::hostrt::live_allocations();
    bytes_ = zivirad::hostrt::live_bytes();
    workers_ = zivirad::hostrt::worker_count();
  }

  void OnTestEnd(const testing::TestInfo& info) override {
    const std::size_t allocations = zivirad::hostrt::live_allocations();
    const std::size_t bytes = zivirad::hostrt::live_bytes();
    if (allocations != allocations_ || bytes != bytes_) {
      std::printf("[  LEAKED  ] %s.%s: %zu device allocations (%zu bytes) live after the test, %zu (%zu) before\n",
                  info.test_suite_name(), info.name(), allocations, bytes, allocations_, bytes_);
      *leaked_ = true;
    }
    zivirad::hostrt::reset();
    // Undoes a test's set_worker_count.
    zivirad::hostrt::set_worker_count(workers_);
    // Reading the error clears it, so the next test does not see it.
    cudaGetLastError();
  }

 private:
  bool* leaked_;
  std::size_t allocations_ = 0;
  std::size_t bytes_ = 0;
  int workers_ = 1;
};

}  // namespace
#endif  // ZIVIRAD_BACKEND_HOST

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  bool leaked = false;
#if ZIVIRAD_BACKEND_HOST
  // GoogleTest owns the listener and deletes it.
  testing::UnitTest::GetInstance()->listeners().Append(new device_leak_check(&leaked));
#endif  // ZIVIRAD_BACKEND_HOST
  const int rc = RUN_ALL_TESTS();
  // GoogleTest does not know of the leaks, so a run that passed but leaked is turned into status 1
  // here.
  return rc != 0 ? rc : (leaked ? 1 : 0);
}
