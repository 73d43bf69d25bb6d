// Moments and histograms of record elements.
#include "tool.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Independent sums per lane, added up in a fixed order at the end: chains
// the processor can overlap.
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

// The sum of the squared deviations of the finite values from mean.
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

#if defined(__SSE2__)
// Blocks of floats that are all finite, eight values at a time in vector
// registers: the common case, and the one that bounds info's speed.

// a, b: the sums of values 0-1 and 2-3 of each group of eight; c, d: 4-5, 6-7.
double lane_sum(__m128d a, __m128d b, __m128d c, __m128d d) {
  double t[2];
  _mm_storeu_pd(t, _mm_add_pd(_mm_add_pd(a, c), _mm_add_pd(b, d)));
  return t[0] + t[1];
}

// As first_pass, for n a multiple of 8; false (m untouched) when a value is
// not finite.
bool first_pass_finite(const float* v, std::size_t n, moments* m) {
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i largest = _mm_set1_epi32(0x7f7fffff);  // the bits of FLT_MAX
  __m128i bad = _mm_setzero_si128();
  __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  __m128 lo = _mm_set1_ps(v[0]);
  __m128 hi = lo;
  for (std::size_t i = 0; i < n; i += 8) {
    const __m128 a = _mm_loadu_ps(v + i);
    const __m128 b = _mm_loadu_ps(v + i + 4);
    bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(a), magnitude), largest));
    bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(b), magnitude), largest));
    lo = _mm_min_ps(lo, _mm_min_ps(a, b));
    hi = _mm_max_ps(hi, _mm_max_ps(a, b));
    s0 = _mm_add_pd(s0, _mm_cvtps_pd(a));
    s1 = _mm_add_pd(s1, _mm_cvtps_pd(_mm_movehl_ps(a, a)));
    s2 = _mm_add_pd(s2, _mm_cvtps_pd(b));
    s3 = _mm_add_pd(s3, _mm_cvtps_pd(_mm_movehl_ps(b, b)));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
  float l[4];
  float h[4];
  _mm_storeu_ps(l, lo);
  _mm_storeu_ps(h, hi);
  m->min = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
  m->max = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
  m->mean = lane_sum(s0, s1, s2, s3) / static_cast<double>(n);
  return true;
}

// As second_pass, for n a multiple of 8 and every value finite.
double second_pass_finite(const float* v, std::size_t n, double mean) {
  const __m128d mu = _mm_set1_pd(mean);
  __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  auto square = [&](__m128 x) {
    const __m128d d = _mm_sub_pd(_mm_cvtps_pd(x), mu);
    return _mm_mul_pd(d, d);
  };
  for (std::size_t i = 0; i < n; i += 8) {
    const __m128 a = _mm_loadu_ps(v + i);
    const __m128 b = _mm_loadu_ps(v + i + 4);
    s0 = _mm_add_pd(s0, square(a));
    s1 = _mm_add_pd(s1, square(_mm_movehl_ps(a, a)));
    s2 = _mm_add_pd(s2, square(b));
    s3 = _mm_add_pd(s3, square(_mm_movehl_ps(b, b)));
  }
  return lane_sum(s0, s1, s2, s3);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NDARRAY_HAVE_AVX2 1
// The same two passes over eight floats per register, on processors with
// AVX2 (picked at run time).
__attribute__((target("avx2"))) double lane_sum(__m256d a, __m256d b) {
  const __m256d t = _mm256_add_pd(a, b);
  const __m128d u = _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
  double r[2];
  _mm_storeu_pd(r, u);
  return r[0] + r[1];
}

__attribute__((target("avx2"))) bool first_pass_finite_avx2(const float* v, std::size_t n, moments* m) {
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  const __m256i largest = _mm256_set1_epi32(0x7f7fffff);
  __m256i bad = _mm256_setzero_si256();
  __m256d s0 = _mm256_setzero_pd(), s1 = s0;
  __m256 lo = _mm256_set1_ps(v[0]);
  __m256 hi = lo;
  for (std::size_t i = 0; i < n; i += 8) {
    const __m256 a = _mm256_loadu_ps(v + i);
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_castps_si256(a), magnitude), largest));
    lo = _mm256_min_ps(lo, a);
    hi = _mm256_max_ps(hi, a);
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(a)));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
  }
  if (!_mm256_testz_si256(bad, bad)) return false;
  float l[8];
  float h[8];
  _mm256_storeu_ps(l, lo);
  _mm256_storeu_ps(h, hi);
  m->min = *std::min_element(l, l + 8);
  m->max = *std::max_element(h, h + 8);
  m->mean = lane_sum(s0, s1) / static_cast<double>(n);
  return true;
}

__attribute__((target("avx2"))) double second_pass_finite_avx2(const float* v, std::size_t n, double mean) {
  const __m256d mu = _mm256_set1_pd(mean);
  __m256d s0 = _mm256_setzero_pd(), s1 = s0;
  for (std::size_t i = 0; i < n; i += 8) {
    const __m256 a = _mm256_loadu_ps(v + i);
    const __m256d d0 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)), mu);
    const __m256d d1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)), mu);
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(d0, d0));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(d1, d1));
  }
  return lane_sum(s0, s1);
}

bool have_avx2() {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return yes;
}
#endif

// Both passes over n floats, n a multiple of 8, when all are finite (false
// when not). Either way each lane sums the same values in the same order,
// and the lanes are added in the same order: the results are the same bits.
bool finite_moments(const float* v, std::size_t n, moments* m) {
#ifdef NDARRAY_HAVE_AVX2
  if (have_avx2()) {
    if (!first_pass_finite_avx2(v, n, m)) return false;
    m->m2 = second_pass_finite_avx2(v, n, m->mean);
  } else
#endif
  {
    if (!first_pass_finite(v, n, m)) return false;
    m->m2 = second_pass_finite(v, n, m->mean);
  }
  m->finite = static_cast<std::int64_t>(n);
  return true;
}
#endif

// One block, two passes (it is in cache for the second one).
template <class T>
moments block_moments(const T* v, std::size_t n) {
  moments m;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, float>) {
    if (n > 0 && n % 8 == 0 && finite_moments(v, n, &m)) return m;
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

moments merged(const std::vector<moments>& part) {
  moments total;
  for (const moments& p : part) merge(total, p);
  return total;
}

// The moments of n values in memory, over fixed blocks spread over threads
// and merged in order.
template <class T>
moments moments_of(const T* v, std::size_t n) {
  const std::size_t blocks = (n + block_size - 1) / block_size;
  std::vector<moments> part(blocks);
  auto run = [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b) {
      const std::size_t begin = b * block_size;
      part[b] = block_moments(v + begin, std::min(block_size, n - begin));
    }
  };
  const unsigned workers = worker_count(blocks, 16);
  if (workers <= 1) {
    run(0, blocks);
  } else {
    std::vector<std::thread> pool;
    const std::size_t per = (blocks + workers - 1) / workers;
    for (std::size_t first = 0; first < blocks; first += per)
      pool.emplace_back(run, first, std::min(blocks, first + per));
    for (std::thread& t : pool) t.join();
  }
  return merged(part);
}

// A hint to the processor that this thread is waiting in a loop.
inline void pause() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// The same over values read in blocks: three threads take the blocks in
// turn, each reading its block into its own small buffer and computing while
// the next one reads (a block's moments cost about as much as its read). The
// reads are the bound; waiting for a turn spins (it is short) rather than
// sleeping or yielding at once, as the thread whose turn it is would wait to
// be scheduled again and the stream would stay idle meanwhile.
template <class T>
bool moments_read(std::size_t n, const std::function<bool(T*, std::size_t)>& read, moments* out) {
  const std::size_t blocks = (n + block_size - 1) / block_size;
  const unsigned workers = std::max(1u, worker_count(blocks, 3));
  std::vector<moments> part(blocks);
  std::vector<std::unique_ptr<read_buffer<T>>> buffers;
  for (unsigned w = 0; w < workers; ++w) buffers.emplace_back(new read_buffer<T>(block_size));
  std::atomic<std::size_t> next{0};  // the next block to take
  std::atomic<std::size_t> turn{0};  // the block whose read may start
  std::atomic<bool> failed{false};
  auto work = [&](unsigned w) {
    T* const buffer = buffers[w]->data();
    for (;;) {
      const std::size_t b = next.fetch_add(1);
      if (b >= blocks) return;
      for (unsigned spins = 0; turn.load(std::memory_order_acquire) != b; ++spins) {
        if (failed.load()) return;
        if (spins > (1u << 16)) {
          std::this_thread::yield();
        } else {
          pause();
        }
      }
      if (failed.load()) return;
      const std::size_t len = std::min(block_size, n - b * block_size);
      if (!read(buffer, len)) failed = true;
      turn.store(b + 1, std::memory_order_release);
      if (failed.load()) return;
      part[b] = block_moments(buffer, len);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work, w);
  work(0);
  for (std::thread& t : pool) t.join();
  if (failed) return false;
  *out = merged(part);
  return true;
}

template <class T>
histogram histogram_of(const T* v, std::size_t n, int bins, double lo, double hi) {
  histogram h;
  h.lo = lo;
  h.hi = hi;
  h.counts.assign(static_cast<std::size_t>(bins), 0);
  // A range too narrow to divide puts every value in it into the first bin.
  double scale = bins / (hi - lo);
  if (!std::isfinite(scale)) scale = 0;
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
