// The fault-injecting operator new of the hostrt tests.
#include "support.hpp"

namespace hostrt_test {
thread_local int fail_new_in = 0;
}  // namespace hostrt_test

using hostrt_test::fail_new_in;

// Out of line, so the compiler does not pair the inlined malloc and free with
// new and delete expressions.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (fail_new_in > 0 && --fail_new_in == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace hostrt_test {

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

}  // namespace hostrt_test
