// The probe's passes, compiled with -fopenmp -mavx2.
#include "probe.hpp"

#include <immintrin.h>
#include <omp.h>

#include <cstdlib>

namespace zivirad::bench::probe {

float* make_buffer(std::size_t n, int threads) {
  // aligned_alloc wants a size that is a multiple of the alignment, so bytes are rounded up: 17
  // floats are 68 bytes and take 128. Release the buffer with std::free.
  float* p = static_cast<float*>(std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64));
  if (p == nullptr) std::abort();
  const long len = static_cast<long>(n);
#pragma omp parallel for schedule(static) num_threads(threads)
  // The first write places a page near the writing thread on NUMA machines; the later passes split
  // the range statically too, so use the same thread count there.
  for (long i = 0; i < len; ++i) p[i] = 1.0f;
  return p;
}

// Reads whole blocks of 16 floats: n = 100 gives 6 blocks and leaves the last 4 floats unread. p
// must be 32-byte aligned for the loads.
float read(const float* p, std::size_t n, int threads) {
  float total = 0;
  const long blocks = static_cast<long>(n / 16);
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
    // Private to each thread. Two sums let additions overlap instead of each waiting for the one
    // before.
    __m256 a0 = _mm256_setzero_ps(), a1 = a0;
#pragma omp for schedule(static)
    for (long i = 0; i < blocks; ++i) {
      a0 = _mm256_add_ps(a0, _mm256_load_ps(p + 16 * i));
      a1 = _mm256_add_ps(a1, _mm256_load_ps(p + 16 * i + 8));
    }
    float t[8];
    _mm256_storeu_ps(t, _mm256_add_ps(a0, a1));
    for (float x : t) total += x;
  }
  // Returning the sum keeps the loads from being dropped as unused.
  return total;
}

float read_bands(const float* p, std::size_t n, long long stride, long long width, int threads) {
  float total = 0;
  // Rounded up, so a narrower last band is kept: stride 1000 and width 300 give 4 bands. Both must
  // be positive.
  const long long items = static_cast<long long>(n), bands = (stride + width - 1) / width;
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0;
#pragma omp for schedule(static)
    for (long long b = 0; b < bands; ++b) {
      // The last band ends at the stride: with those numbers band 3 starts at 900 and is 100 wide.
      const long long piece = stride - b * width < width ? stride - b * width : width;
      for (long long base = b * width; base < items; base += stride) {
        // The last row may be cut short: with 2100 items, band 0 reads 2000 to 2100 there.
        const long long end = base + piece < items ? base + piece : items;
        long long i = base;
        for (; i + 16 <= end; i += 16) {
          // Unaligned loads, since a band can start at any float.
          a0 = _mm256_add_ps(a0, _mm256_loadu_ps(p + i));
          a1 = _mm256_add_ps(a1, _mm256_loadu_ps(p + i + 8));
        }
        for (; i < end; ++i) total += p[i];
      }
    }
    float t[8];
    _mm256_storeu_ps(t, _mm256_add_ps(a0, a1));
    for (float x : t) total += x;
  }
  return total;
}

void write(float* p, std::size_t n, int threads, float value) {
  const long len = static_cast<long>(n);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (long i = 0; i < len; ++i) p[i] = value;
}

// Streaming stores bypass the caches and need p 32-byte aligned; floats after the last whole group
// of 8 are left as they were.
void stream(float* p, std::size_t n, int threads, float value) {
  const long blocks = static_cast<long>(n / 8);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (long i = 0; i < blocks; ++i) _mm256_stream_ps(p + 8 * i, _mm256_set1_ps(value));
  _mm_sfence();
}

}  // namespace zivirad::bench::probe
