// Hooks in the array forms of operator new, for tests of code that allocates
// host arrays with new[] (throwing) or new (std::nothrow) []. Link
// array_new_hooks.cpp into the test program: it replaces the global array new
// and delete operators of that program. Fresh arrays come filled with the byte
// 0xA5, as reused heap memory can be, so elements that code leaves unset show.
#pragma once

#include <cstddef>

namespace zivirad::test {

// The k-th next array new (k >= 1) fails: the throwing form throws
// std::bad_alloc, the non-throwing one returns null. k = 0 cancels.
void fail_nth_array_new(int k);

// Cancels a pending failure when it goes out of scope.
struct array_new_failure {
  explicit array_new_failure(int k) { fail_nth_array_new(k); }
  ~array_new_failure() { fail_nth_array_new(0); }
  array_new_failure(const array_new_failure&) = delete;
  array_new_failure& operator=(const array_new_failure&) = delete;
};

// The largest array new request, in bytes, since the last reset.
std::size_t largest_array_new();
void reset_largest_array_new();

}  // namespace zivirad::test
