// Moments and histograms of record elements.
#include "tool.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace ndarray_tool {
namespace {

constexpr std::size_t block_size = std::size_t{1} << 16;

// Chan's merge of two sets' moments; a then b, in that order.
void merge(moments& a, const moments& b) {
  a.nan += b.nan;
  a.pos_inf += b.pos_inf;
  a.neg_inf += b.neg_inf;
  if (b.finite == 0) return;
  if (a.finite == 0) {
    const moments keep = a;
    a = b;
    a.nan = keep.nan;
    a.pos_inf = keep.pos_inf;
    a.neg_inf = keep.neg_inf;
    return;
  }
  const double na = static_cast<double>(a.finite);
  const double nb = static_cast<double>(b.finite);
  const double n = na + nb;
  const double delta = b.mean - a.mean;
  a.mean += delta * (nb / n);
  a.m2 += b.m2 + delta * delta * (na * nb / n);
  a.finite += b.finite;
  a.min = std::min(a.min, b.min);
  a.max = std::max(a.max, b.max);
}

// Independent sums per lane, added up in a fixed order at the end: the
// compiler can keep them in vector registers.
constexpr std::size_t lanes = 8;

double lane_total(const double (&acc)[lanes]) {
  double t = 0;
  for (double a : acc) t += a;
  return t;
}

bool finite_value(float x) { return std::fabs(x) <= std::numeric_limits<float>::max(); }
bool finite_value(int) { return true; }

// Sum, minimum and maximum of the finite values of v[0..n), in *m; returns
// how many there are. A finite value stands in for the others in min and max.
template <class T>
std::size_t first_pass(const T* v, std::size_t n, moments* m) {
  T fill = T();
  for (std::size_t i = 0; i < n; ++i)
    if (finite_value(v[i])) {
      fill = v[i];
      break;
    }
  double sum[lanes] = {};
  T lo[lanes];
  T hi[lanes];
  std::size_t count[lanes] = {};
  for (std::size_t j = 0; j < lanes; ++j) lo[j] = hi[j] = fill;
  auto step = [&](std::size_t j, T x) {
    const bool f = finite_value(x);
    const T y = f ? x : fill;
    count[j] += f;
    sum[j] += f ? static_cast<double>(x) : 0.0;
    lo[j] = y < lo[j] ? y : lo[j];
    hi[j] = y > hi[j] ? y : hi[j];
  };
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes)
    for (std::size_t j = 0; j < lanes; ++j) step(j, v[i + j]);
  for (std::size_t j = 0; i < n; ++i, ++j) step(j, v[i]);
  std::size_t finite = 0;
  m->min = lo[0];
  m->max = hi[0];
  for (std::size_t j = 0; j < lanes; ++j) {
    finite += count[j];
    m->min = std::min(m->min, static_cast<double>(lo[j]));
    m->max = std::max(m->max, static_cast<double>(hi[j]));
  }
  m->mean = finite > 0 ? lane_total(sum) / static_cast<double>(finite) : 0.0;
  return finite;
}

// The squared deviations of the finite values from m.mean.
template <class T>
double second_pass(const T* v, std::size_t n, double mean) {
  double acc[lanes] = {};
  auto step = [&](std::size_t j, T x) {
    const double d = finite_value(x) ? static_cast<double>(x) - mean : 0.0;
    acc[j] += d * d;
  };
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes)
    for (std::size_t j = 0; j < lanes; ++j) step(j, v[i + j]);
  for (std::size_t j = 0; i < n; ++i, ++j) step(j, v[i]);
  return lane_total(acc);
}

#if defined(__GNUC__)
// Blocks of floats that are all finite, four values at a time in vector
// registers (GCC and Clang vector types): the common case, and the one that
// bounds info's speed.
using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));
using d2 = double __attribute__((vector_size(16)));

f4 load4(const float* p) {
  f4 x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

i4 bits(f4 x) {
  i4 b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

d2 low_half(f4 x) { return d2{x[0], x[1]}; }
d2 high_half(f4 x) { return d2{x[2], x[3]}; }

// As first_pass, for n a multiple of 8; false (m untouched) when a value is not finite.
bool first_pass_finite(const float* v, std::size_t n, moments* m) {
  const i4 magnitude = i4{} + 0x7fffffff;
  const i4 largest = bits(f4{} + std::numeric_limits<float>::max());
  i4 bad = {};
  d2 s[4] = {};
  f4 lo = f4{} + v[0];
  f4 hi = lo;
  for (std::size_t i = 0; i < n; i += 8) {
    const f4 a = load4(v + i);
    const f4 b = load4(v + i + 4);
    bad |= (bits(a) & magnitude) > largest;
    bad |= (bits(b) & magnitude) > largest;
    lo = a < lo ? a : lo;
    hi = a > hi ? a : hi;
    lo = b < lo ? b : lo;
    hi = b > hi ? b : hi;
    s[0] += low_half(a);
    s[1] += high_half(a);
    s[2] += low_half(b);
    s[3] += high_half(b);
  }
  if ((bad[0] | bad[1] | bad[2] | bad[3]) != 0) return false;
  const d2 t = (s[0] + s[1]) + (s[2] + s[3]);
  m->min = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
  m->max = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
  m->mean = (t[0] + t[1]) / static_cast<double>(n);
  return true;
}

// As second_pass, for n a multiple of 8 and every value finite.
double second_pass_finite(const float* v, std::size_t n, double mean) {
  const d2 mu = d2{} + mean;
  d2 s[4] = {};
  for (std::size_t i = 0; i < n; i += 8) {
    const f4 a = load4(v + i);
    const f4 b = load4(v + i + 4);
    const d2 d[4] = {low_half(a) - mu, high_half(a) - mu, low_half(b) - mu, high_half(b) - mu};
    for (int k = 0; k < 4; ++k) s[k] += d[k] * d[k];
  }
  const d2 t = (s[0] + s[1]) + (s[2] + s[3]);
  return t[0] + t[1];
}
#endif

// One block, two passes (it is in cache for the second one).
template <class T>
moments block_moments(const T* v, std::size_t n) {
  moments m;
#if defined(__GNUC__)
  if constexpr (std::is_same_v<T, float>) {
    if (n > 0 && n % 8 == 0 && first_pass_finite(v, n, &m)) {
      m.finite = static_cast<std::int64_t>(n);
      m.m2 = second_pass_finite(v, n, m.mean);
      return m;
    }
  }
#endif
  const std::size_t finite = first_pass(v, n, &m);
  m.finite = static_cast<std::int64_t>(finite);
  if (finite < n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(v[i]);
      if (std::isnan(x)) {
        ++m.nan;
      } else if (std::isinf(x)) {
        ++(x > 0 ? m.pos_inf : m.neg_inf);
      }
    }
  }
  if (finite == 0) {
    m.min = m.max = m.mean = 0;
    return m;
  }
  m.m2 = second_pass(v, n, m.mean);
  return m;
}

unsigned worker_count(std::size_t blocks, std::size_t most) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({hw, most, (blocks + 3) / 4}));
}

// The moments of n values over fixed blocks, spread over threads and merged in
// order. fetch(b, len, scratch) gives block b's len values (read into scratch,
// a block-sized buffer of the calling thread's when with_scratch, or found
// elsewhere); it is called for the blocks in order, one call at a time.
// nullptr stops.
template <class T, class Fetch>
bool moments_by_blocks(std::size_t n, bool with_scratch, Fetch&& fetch, moments* out) {
  const std::size_t blocks = (n + block_size - 1) / block_size;
  // Reads are one at a time; a few threads computing keep up with them, more
  // only wait for their turn.
  const unsigned workers = std::max(1u, worker_count(blocks, with_scratch ? 4 : 16));
  std::vector<moments> part(blocks);
  std::vector<std::unique_ptr<read_buffer<T>>> scratch;
  for (unsigned w = 0; w < workers && with_scratch; ++w) scratch.emplace_back(new read_buffer<T>(block_size));
  std::mutex lock;
  std::size_t next = 0;
  bool failed = false;
  auto run = [&](unsigned w) {
    for (;;) {
      std::size_t b = 0;
      std::size_t len = 0;
      const T* v = nullptr;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (failed || next == blocks) return;
        b = next++;
        len = std::min(block_size, n - b * block_size);
        v = fetch(b, len, with_scratch ? scratch[w]->data() : nullptr);
        if (v == nullptr) {
          failed = true;
          return;
        }
      }
      part[b] = block_moments(v, len);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(run, w);
  run(0);
  for (std::thread& t : pool) t.join();
  if (failed) return false;
  moments total;
  for (const moments& p : part) merge(total, p);
  *out = total;
  return true;
}

template <class T>
moments moments_of(const T* v, std::size_t n) {
  moments m;
  moments_by_blocks<T>(
      n, false, [v](std::size_t b, std::size_t, T*) { return v + b * block_size; }, &m);
  return m;
}

template <class T>
bool moments_read(std::size_t n, const std::function<bool(T*, std::size_t)>& read, moments* out) {
  return moments_by_blocks<T>(
      n, true, [&read](std::size_t, std::size_t len, T* scratch) { return read(scratch, len) ? scratch : nullptr; },
      out);
}

template <class T>
histogram histogram_of(const T* v, std::size_t n, int bins, double lo, double hi) {
  histogram h;
  h.lo = lo;
  h.hi = hi;
  h.counts.assign(static_cast<std::size_t>(bins), 0);
  const double scale = bins / (hi - lo);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(v[i]);
    if (!std::isfinite(x)) continue;
    if (x < lo) {
      ++h.below;
    } else if (x > hi) {
      ++h.above;
    } else {
      const auto k = std::min(static_cast<std::size_t>((x - lo) * scale), h.counts.size() - 1);
      ++h.counts[k];
    }
  }
  return h;
}

}  // namespace

moments compute_moments(const float* v, std::size_t n) { return moments_of(v, n); }
moments compute_moments(const int* v, std::size_t n) { return moments_of(v, n); }
bool read_moments(std::size_t n, const std::function<bool(float*, std::size_t)>& read, moments* out) {
  return moments_read(n, read, out);
}
bool read_moments(std::size_t n, const std::function<bool(int*, std::size_t)>& read, moments* out) {
  return moments_read(n, read, out);
}

histogram make_histogram(const float* v, std::size_t n, int bins, double lo, double hi) {
  return histogram_of(v, n, bins, lo, hi);
}
histogram make_histogram(const int* v, std::size_t n, int bins, double lo, double hi) {
  return histogram_of(v, n, bins, lo, hi);
}

}  // namespace ndarray_tool
