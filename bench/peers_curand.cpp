// cuRAND's host generator (curandCreateGeneratorHost), where present.
#include "peers_curand.hpp"

#if ZIVIRAD_BENCH_HAVE_CURAND
#include <curand.h>
#endif  // ZIVIRAD_BENCH_HAVE_CURAND

namespace zivirad::bench::curand_host {

#if ZIVIRAD_BENCH_HAVE_CURAND
// handle_ is set only once both creation and seeding have succeeded; until then it stays null and
// ok() is false.
generator::generator(unsigned long long seed) {
  curandGenerator_t g = nullptr;
  if (curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT) != CURAND_STATUS_SUCCESS) return;
  if (curandSetPseudoRandomGeneratorSeed(g, seed) != CURAND_STATUS_SUCCESS) {
    // Destroyed here because the destructor looks only at handle_, which was not set.
    curandDestroyGenerator(g);
    return;
  }
  handle_ = g;
}

generator::~generator() {
  if (handle_ != nullptr) curandDestroyGenerator(static_cast<curandGenerator_t>(handle_));
}

// Call only when ok() is true; out must hold n floats.
bool generator::uniform(float* out, std::size_t n) {
  return curandGenerateUniform(static_cast<curandGenerator_t>(handle_), out, n) == CURAND_STATUS_SUCCESS;
}
#else   // !ZIVIRAD_BENCH_HAVE_CURAND
// handle_ keeps its null initialiser, so ok() is false and callers can pass over this peer.
generator::generator(unsigned long long) {}
generator::~generator() {}
bool generator::uniform(float*, std::size_t) { return false; }
#endif  // ZIVIRAD_BENCH_HAVE_CURAND

}  // namespace zivirad::bench::curand_host
