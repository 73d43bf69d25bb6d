// A header of kernels and a launch inside a template, as programs keep them.
#pragma once

#include <cuda_runtime.h>

namespace kernels {

__global__ void put(int* out, int slot, int value) { out[slot] = value; }

template <class T>
__global__ void put_twice(int* out, int slot, T value) {
  out[slot] = static_cast<int>(value * 2);
}

// A launch in a header, of a template, from a template.
template <class T>
void launch_from_header(int* out, int slot, T value) {
  put_twice<<<1, 1>>>(out, slot, value);
}

}  // namespace kernels
