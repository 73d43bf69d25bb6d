// cuRAND's host generator, compiled in a file of its own (peers_curand.cpp)
// so that the toolkit's runtime header never meets the host backend's.
#pragma once

#include <cstddef>

namespace zivirad::bench::curand_host {

// A host generator of cuRAND's default kind, or none where the toolkit's
// library was not found (or the generator could not be made).
class generator {
 public:
  explicit generator(unsigned long long seed);
  ~generator();
  generator(const generator&) = delete;
  generator& operator=(const generator&) = delete;

  bool ok() const { return handle_ != nullptr; }
  // n uniform floats in (0, 1] into host memory; false on failure.
  bool uniform(float* out, std::size_t n);

 private:
  void* handle_ = nullptr;
};

}  // namespace zivirad::bench::curand_host
