// Thrust's reduce, minmax_element and fill on its OpenMP back end.
#include "peers_thrust.hpp"

#if ZIVIRAD_BENCH_HAVE_THRUST
#include <thrust/execution_policy.h>
#include <thrust/extrema.h>
#include <thrust/fill.h>
#include <thrust/reduce.h>
#endif  // ZIVIRAD_BENCH_HAVE_THRUST

namespace zivirad::bench::thrust_omp {

#if ZIVIRAD_BENCH_HAVE_THRUST
bool available() { return true; }

// The float start value also fixes the type of the sum. Raw host pointers work under the device
// policy because the device system is OpenMP.
float reduce(const float* p, std::size_t n) { return thrust::reduce(thrust::device, p, p + n, 0.0f); }

void minmax_element(const float* p, std::size_t n, float* min, float* max) {
  // The result is a pair of pointers into the input, smallest first. n must be at least 1, as an
  // empty range gives p + n twice, which must not be dereferenced.
  const auto r = thrust::minmax_element(thrust::device, p, p + n);
  *min = *r.first;
  *max = *r.second;
}

void fill(float* p, std::size_t n, float value) { thrust::fill(thrust::device, p, p + n, value); }
#else   // !ZIVIRAD_BENCH_HAVE_THRUST
bool available() { return false; }
float reduce(const float*, std::size_t) { return 0.0f; }
void minmax_element(const float*, std::size_t, float*, float*) {}
void fill(float*, std::size_t, float) {}
#endif  // ZIVIRAD_BENCH_HAVE_THRUST

}  // namespace zivirad::bench::thrust_omp
