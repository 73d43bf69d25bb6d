// vureraru2-ndarray diff: two files compared record by record, element by
// element.
#include "commands.hpp"
#include "record_file.hpp"
#include "tool.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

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
    ++s->unequal;
    const std::size_t at = first_index + i;
    const std::int64_t u = ulps_apart(x, y);
    const double dx = static_cast<double>(x);
    const double dy = static_cast<double>(y);
    const double d = std::fabs(dx - dy);
    const double scale = std::max(std::fabs(dx), std::fabs(dy));
    const bool within = (tol.has_ulps && u <= tol.ulps) || (tol.has_abs && d <= tol.atol + tol.rtol * scale);
    if (!within) ++s->differ;
    if (dx == dy) {  // 0 and -0: equal values, other bits
      if (!within) ++s->zero_sign;
      continue;
    }
    note(&s->ulps, static_cast<double>(u), at);
    note(&s->abs, d, at);
    note(&s->rel, scale > 0 ? d / scale : 0.0, at);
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

namespace {

std::string difference_text(const difference_stats& d, const std::vector<std::int64_t>& shape, bool integral) {
  std::string s;
  std::string kinds;
  if (d.kind > 0) kinds = std::to_string(d.kind) + " NaN or infinity against another value";
  if (d.zero_sign > 0) kinds += (kinds.empty() ? "" : ", ") + std::to_string(d.zero_sign) + " only in the sign of zero";
  if (!kinds.empty()) s += " (" + kinds + ")";
  if (d.ulps.seen) {
    char ulps[32];
    std::snprintf(ulps, sizeof ulps, "%.0f", d.ulps.value);
    s += "; largest difference " + std::string(ulps) + " ulps at " + index_text(shape, d.ulps.index) + ", abs " +
         format(integral ? "%.0f" : "%.9g", d.abs.value) + " at " + index_text(shape, d.abs.index) + ", rel " +
         format("%.3g", d.rel.value) + " at " + index_text(shape, d.rel.index);
  }
  return s;
}

template <class T>
int diff(const std::string& path_a, const std::string& path_b, const tolerance& tol) {
  record_file<T> a(path_a);
  record_file<T> b(path_b);
  if (const int status = a.open(); status != 0) return status;
  if (const int status = b.open(); status != 0) return status;
  constexpr std::size_t piece = std::size_t{1} << 16;
  read_buffer<T> ea(piece);
  read_buffer<T> eb(piece);
  int differing = 0;
  for (;;) {
    int status_a = exit_ok;
    int status_b = exit_ok;
    const bool more_a = a.next(&status_a);
    if (status_a != exit_ok) return finish_output(status_a);
    const bool more_b = b.next(&status_b);
    if (status_b != exit_ok) return finish_output(status_b);
    if (!more_a || !more_b) {
      // Count the rest of the longer file.
      record_file<T>& longer = more_a ? a : b;
      int status = exit_ok;
      if (more_a || more_b) {
        while (longer.next(&status)) {
        }
        if (status != exit_ok) return finish_output(status);
        std::printf("%s holds %d records, %s %d\n", printable(path_a).c_str(), a.index(), printable(path_b).c_str(),
                    b.index());
        ++differing;
      }
      break;
    }
    const std::string head = std::to_string(a.index()) + ": ";
    if (a.shape() != b.shape()) {
      std::printf("%sshapes differ: %s against %s\n", head.c_str(), shape_text(a.shape()).c_str(),
                  shape_text(b.shape()).c_str());
      ++differing;
      continue;
    }
    difference_stats d;
    for (std::size_t at = 0; at < a.count();) {
      const std::size_t n = std::min(piece, a.count() - at);
      if (!a.elements().read(ea.data(), n)) return finish_output(a.elements_failed());
      if (!b.elements().read(eb.data(), n)) return finish_output(b.elements_failed());
      compare_elements(ea.data(), eb.data(), n, at, tol, &d);
      at += n;
    }
    std::string line = head + "shape " + shape_text(a.shape()) + ", " + std::to_string(a.count()) + " elements: ";
    if (d.unequal == 0) {
      line += "same";
    } else if (d.differ == 0) {
      line += "within tolerance" + difference_text(d, a.shape(), std::is_same_v<T, int>);
    } else {
      line += std::to_string(d.differ) + " differ" + difference_text(d, a.shape(), std::is_same_v<T, int>);
      ++differing;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  if (differing == 0) {
    std::printf("-- every record equal\n");
  } else {
    std::printf("-- %d of %d records differ\n", differing, std::max(a.index(), b.index()));
  }
  return finish_output(differing == 0 ? exit_ok : exit_failed);
}

}  // namespace

int run_diff(const std::string& path_a, const std::string& path_b, elem_type type, const tolerance& tol) {
  return by_type(type, [&](auto t) { return diff<decltype(t)>(path_a, path_b, tol); });
}

}  // namespace ndarray_tool
