// vureraru2-ndarray: statistics, NumPy files and histogram pictures of array record files.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace ndarray_tool {

enum class elem_type { float32, int32 };

// Moments of the finite values of a record; NaN and infinities are counted apart.
struct moments {
  std::int64_t finite = 0;
  std::int64_t nan = 0;
  std::int64_t pos_inf = 0;
  std::int64_t neg_inf = 0;
  double min = 0;
  double max = 0;
  double mean = 0;
  double m2 = 0;  // sum of squared deviations from the mean
  // Population standard deviation (divided by the count), as NumPy's std().
  double stddev() const { return finite > 0 ? std::sqrt(m2 / static_cast<double>(finite)) : 0.0; }
};

// A buffer for reads from files, page aligned: large malloc blocks start 16
// bytes past a page, where the kernel's copies from the page cache ran three
// times slower (measured: 46 ms for 200 MB against 16 ms on a page boundary).
template <class T>
class read_buffer {
 public:
  explicit read_buffer(std::size_t n)
      : data_(static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{page}))), size_(n) {}
  ~read_buffer() { ::operator delete (data_, std::align_val_t{page}); }
  read_buffer(const read_buffer&) = delete;
  read_buffer& operator=(const read_buffer&) = delete;
  T* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t page = 4096;
  T* data_;
  std::size_t size_;
};

// Computed in double, over fixed blocks merged in order: the result does not
// depend on the number of threads used.
moments compute_moments(const float* v, std::size_t n);
moments compute_moments(const int* v, std::size_t n);

// The same moments of n values that read(dst, k) delivers in order, k values
// at a time into a small buffer (one block; the calls come one at a time, from
// any of the threads). False when a read returned false.
bool read_moments(std::size_t n, const std::function<bool(float*, std::size_t)>& read, moments* out);
bool read_moments(std::size_t n, const std::function<bool(int*, std::size_t)>& read, moments* out);

// "(5000, 5000)", "(7,)", "()".
std::string shape_text(const std::vector<std::int64_t>& shape);

// The full header of a version 1.0 .npy file (magic to the newline, a multiple
// of 64 bytes) for a C-order little-endian array of that shape. Empty when the
// shape does not fit a version 1.0 header.
std::string npy_header(const std::vector<std::int64_t>& shape, elem_type type);

struct histogram {
  double lo = 0;
  double hi = 1;
  std::vector<std::int64_t> counts;
  std::int64_t below = 0;  // finite values under lo
  std::int64_t above = 0;  // finite values over hi
};

// Bins [lo, hi) of equal width, the last one closed; non-finite values are left out.
histogram make_histogram(const float* v, std::size_t n, int bins, double lo, double hi);
histogram make_histogram(const int* v, std::size_t n, int bins, double lo, double hi);

enum class overlay { none, uniform, normal };

struct picture_text {
  std::string title;                 // first line above the plot
  std::vector<std::string> caption;  // lines under the plot
};

// The histogram as a standalone SVG picture; the overlay is the density on
// [0, 1] or the standard normal one, times count * bin width.
std::string histogram_svg(const histogram& h, std::int64_t count, overlay curve, const picture_text& text);

// What counts as equal when two records are compared. With no tolerance
// given, finite values are equal when their bits are; NaN equals NaN (any
// payload) and an infinity the infinity of its sign, always.
struct tolerance {
  bool has_ulps = false;
  std::int64_t ulps = 0;  // at most this many units in the last place apart
  bool has_abs = false;   // |a - b| <= atol + rtol * max(|a|, |b|)
  double atol = 0;
  double rtol = 0;
};

// The largest of a difference over the elements, and the first element
// where it was seen.
struct largest_difference {
  double value = 0;
  std::size_t index = 0;
  bool seen = false;
};

struct difference_stats {
  std::size_t differ = 0;     // pairs outside the tolerance
  std::size_t kind = 0;       // of which NaN or an infinity against something else
  std::size_t zero_sign = 0;  // of which 0 against -0
  std::size_t unequal = 0;    // pairs whose values (or bits, for floats) are not the same
  // Over pairs of finite values that are not the same, 0 and -0 aside: units
  // in the last place, |a - b|, and |a - b| / max(|a|, |b|).
  largest_difference ulps, abs, rel;
};

// Compares a[0..n) with b[0..n), elements first_index.. of their records.
void compare_elements(const float* a, const float* b, std::size_t n, std::size_t first_index, const tolerance& tol,
                      difference_stats* stats);
void compare_elements(const int* a, const int* b, std::size_t n, std::size_t first_index, const tolerance& tol,
                      difference_stats* stats);

// "[1, 2]": the index of element `flat` of an array of that shape, the last
// dimension varying fastest.
std::string index_text(const std::vector<std::int64_t>& shape, std::size_t flat);

// A file that appears under its name only when complete: written to a
// temporary in the same directory, then renamed (or linked, when an existing
// file must not be replaced). A symbolic link is followed: the file it leads
// to is the one replaced, and the link stays. A name that leads to anything
// but a regular file (a directory, a FIFO, a device) is refused. The
// temporary is removed if it is not committed.
class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  output_file(output_file&& other) noexcept;
  output_file& operator=(output_file&&) = delete;

  bool open(const std::string& path, std::string* error);
  bool write(const void* data, std::size_t size, std::string* error);
  bool close(std::string* error);  // done writing; the file stays temporary
  // Puts the file in place. With `replace`, a file it replaces is kept under
  // a temporary name until forget_old() or undo().
  bool commit(bool replace, std::string* error);
  void undo();        // after commit: the replaced file back, or the new one removed
  void forget_old();  // after commit: the replaced file removed for good
  void discard();
  const std::string& path() const { return path_; }

 private:
  std::string path_;    // as given, for messages
  std::string target_;  // where the file goes: path_, or where its links lead
  std::string temp_;
  std::string old_;  // the replaced file, after commit
  bool committed_ = false;
  int fd_ = -1;
};

// Commits every file, or none: on a failure the files committed before it
// are undone (replaced files come back). False with a message then.
bool commit_all(std::deque<output_file>& files, bool replace, std::string* error);

}  // namespace ndarray_tool
