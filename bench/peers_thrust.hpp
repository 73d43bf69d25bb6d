// Thrust's OpenMP back end over host memory, compiled in a file of its own
// (peers_thrust.cpp) so that Thrust's headers never meet the runtime's.
#pragma once

#include <cstddef>

namespace zivirad::bench::thrust_omp {

// Whether the Thrust headers were found when the benchmarks were configured;
// the functions below do nothing when they were not.
bool available();
float reduce(const float* p, std::size_t n);
void minmax_element(const float* p, std::size_t n, float* min, float* max);
void fill(float* p, std::size_t n, float value);

}  // namespace zivirad::bench::thrust_omp
