// Replaces the global array new and delete operators of the test program, so
// that tests can make one array allocation fail. Every array form is replaced,
// over malloc and free, so that allocation and release always match.
#include "array_new_failure.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> fail_in{0};

// Counts the allocation down; true when it is the one to fail.
bool this_one_fails() {
  int k = fail_in.load();
  while (k > 0 && !fail_in.compare_exchange_weak(k, k - 1)) {
  }
  return k == 1;
}

void* allocate(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }

}  // namespace

namespace zivirad::test {
void fail_nth_array_new(int k) { fail_in.store(k < 0 ? 0 : k); }
}  // namespace zivirad::test

void* operator new[](std::size_t n) {
  void* p = this_one_fails() ? nullptr : allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return this_one_fails() ? nullptr : allocate(n); }

void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
