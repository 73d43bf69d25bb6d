// Element by element comparison of two records.
#include "tool.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ndarray_tool {
namespace {

// Float bits as integers that order like the values: -0 and +0 meet at 0,
// and adjacent floats are one apart.
std::int64_t ordered(float x) {
  // Copying the bytes with memcpy is defined behaviour, where reading a float through an integer
  // pointer is not.
  std::int32_t i;
  std::memcpy(&i, &x, sizeof i);
  // A set sign bit makes i negative; the magnitude bits are then negated. -0 (0x80000000) gives 0
  // and the smallest negative subnormal (0x80000001) gives -1, so it lies 2 from the smallest
  // positive one.
  return i < 0 ? -static_cast<std::int64_t>(i & 0x7fffffff) : i;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(int a, int b) { return a == b; }
bool finite(float x) { return std::isfinite(x); }
bool finite(int) { return true; }
std::int64_t ulps_apart(float a, float b) { return std::abs(ordered(a) - ordered(b)); }
// Widened before subtracting: INT_MIN against INT_MAX gives 4294967295 where int would overflow.
std::int64_t ulps_apart(int a, int b) { return std::abs(static_cast<std::int64_t>(a) - b); }

void note(largest_difference* l, double value, std::size_t index) {
  // The strict comparison keeps the first index on a tie, and seen lets a first difference of 0 be
  // recorded, as for -0 against 0.
  if (!l->seen || value > l->value) {
    l->value = value;
    l->index = index;
    l->seen = true;
  }
}

template <class T>
void compare(const T* a, const T* b, std::size_t n, std::size_t first_index, const tolerance& tol,
             difference_stats* s) {
  for (std::size_t i = 0; i < n; ++i) {
    const T x = a[i];
    const T y = b[i];
    // Infinities of the same sign leave here, so the branch below sees none of those pairs.
    if (same_bits(x, y)) continue;
    if (!finite(x) || !finite(y)) {
      const double dx = static_cast<double>(x);
      const double dy = static_cast<double>(y);
      if (std::isnan(dx) && std::isnan(dy)) continue;  // NaN matches NaN of any payload
      ++s->unequal;
      ++s->differ;
      ++s->kind;
      continue;
    }
    // Counted before the tolerance is looked at: unequal tells any difference, differ one outside
    // it.
    ++s->unequal;
    const std::size_t at = first_index + i;
    const std::int64_t u = ulps_apart(x, y);
    const double dx = static_cast<double>(x);
    const double dy = static_cast<double>(y);
    const double d = std::fabs(dx - dy);
    const double scale = std::max(std::fabs(dx), std::fabs(dy));
    note(&s->ulps, static_cast<double>(u), at);
    note(&s->abs, d, at);
    // The scale is 0 just for -0 against 0, where dividing would give NaN.
    note(&s->rel, scale > 0 ? d / scale : 0.0, at);
    const bool within = (tol.has_ulps && u <= tol.ulps) || (tol.has_abs && d <= tol.atol + tol.rtol * scale);
    if (!within) ++s->differ;
  }
}

}  // namespace

void compare_elements(const float* a, const float* b, std::size_t n, std::size_t first_index, const tolerance& tol,
                      difference_stats* stats) {
  compare(a, b, n, first_index, tol, stats);
}
void compare_elements(const int* a, const int* b, std::size_t n, std::size_t first_index, const tolerance& tol,
                      difference_stats* stats) {
  compare(a, b, n, first_index, tol, stats);
}

std::string index_text(const std::vector<std::int64_t>& shape, std::size_t flat) {
  std::vector<std::int64_t> index(shape.size());
  // For shape [2, 3] and flat 4: 4 % 3 = 1 and 4 / 3 = 1, then 1 % 2 = 1, giving [1, 1].
  for (std::size_t k = shape.size(); k-- > 0;) {
    const auto size = static_cast<std::size_t>(shape[k]);  // every size is above 0 for a record with elements
    index[k] = static_cast<std::int64_t>(flat % size);
    flat /= size;
  }
  std::string s = "[";
  for (std::size_t k = 0; k < index.size(); ++k) s += (k > 0 ? ", " : "") + std::to_string(index[k]);
  return s + "]";
}

}  // namespace ndarray_tool
