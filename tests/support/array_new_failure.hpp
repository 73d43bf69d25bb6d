// Failure injection for the array forms of operator new, for code that
// allocates host arrays with new[] (throwing) or new (std::nothrow) [].
// Link array_new_failure.cpp into the test program: it replaces the global
// array new and delete operators of that program.
#pragma once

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

}  // namespace zivirad::test
