// Replaces the global array new and delete operators of the test program.
// Every array form is replaced, over malloc and free, so that allocation and
// release always match.
#include "array_new_hooks.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<int> fail_in{0};
std::atomic<std::size_t> largest{0};

// Counts the allocation down; true when it is the one to fail.
bool this_one_fails() {
  int k = fail_in.load();
  while (k > 0 && !fail_in.compare_exchange_weak(k, k - 1)) {
  }
  return k == 1;
}

void* allocate(std::size_t n) {
  std::size_t seen = largest.load();
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
  if (this_one_fails()) return nullptr;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) std::memset(p, 0xA5, n);
  return p;
}

}  // namespace

namespace zivirad::test {
void fail_nth_array_new(int k) { fail_in.store(k < 0 ? 0 : k); }
std::size_t largest_array_new() { return largest.load(); }
void reset_largest_array_new() { largest.store(0); }
}  // namespace zivirad::test

void* operator new[](std::size_t n) {
  void* p = allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }

void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
