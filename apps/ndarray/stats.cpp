// Moments and histograms of record elements.
#include "tool.hpp"

#include <algorithm>
#include <limits>
#include <thread>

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

// One block, two passes (it is in cache for the second one).
moments block_moments(const float* v, std::size_t n) {
  moments m;
  double sum = 0;
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = v[i];
    if (std::isfinite(x)) {
      ++m.finite;
      sum += x;
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    } else if (std::isnan(x)) {
      ++m.nan;
    } else if (x > 0) {
      ++m.pos_inf;
    } else {
      ++m.neg_inf;
    }
  }
  if (m.finite == 0) return m;
  m.min = lo;
  m.max = hi;
  m.mean = sum / static_cast<double>(m.finite);
  double m2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = v[i];
    if (std::isfinite(x)) {
      const double d = static_cast<double>(x) - m.mean;
      m2 += d * d;
    }
  }
  m.m2 = m2;
  return m;
}

moments block_moments(const int* v, std::size_t n) {
  moments m;
  if (n == 0) return m;
  double sum = 0;
  int lo = v[0];
  int hi = v[0];
  for (std::size_t i = 0; i < n; ++i) {
    sum += v[i];
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  m.finite = static_cast<std::int64_t>(n);
  m.min = lo;
  m.max = hi;
  m.mean = sum / static_cast<double>(n);
  double m2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(v[i]) - m.mean;
    m2 += d * d;
  }
  m.m2 = m2;
  return m;
}

unsigned worker_count(std::size_t blocks) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({hw, 16, (blocks + 3) / 4}));
}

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
  const unsigned workers = worker_count(blocks);
  if (workers <= 1) {
    run(0, blocks);
  } else {
    std::vector<std::thread> pool;
    const std::size_t per = (blocks + workers - 1) / workers;
    for (std::size_t first = 0; first < blocks; first += per)
      pool.emplace_back(run, first, std::min(blocks, first + per));
    for (std::thread& t : pool) t.join();
  }
  moments total;
  for (const moments& p : part) merge(total, p);
  return total;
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

histogram make_histogram(const float* v, std::size_t n, int bins, double lo, double hi) {
  return histogram_of(v, n, bins, lo, hi);
}
histogram make_histogram(const int* v, std::size_t n, int bins, double lo, double hi) {
  return histogram_of(v, n, bins, lo, hi);
}

}  // namespace ndarray_tool
