// An independent bandwidth probe beside the library's limits: OpenMP threads
// (not the worker pool), static schedule, its own buffer first touched in
// parallel, AVX2 loads into two accumulators, plain and streaming stores.
#pragma once

#include <cstddef>

namespace zivirad::bench::probe {

// A buffer of n floats, 64-byte aligned, first touched by `threads` threads.
float* make_buffer(std::size_t n, int threads);
float read(const float* p, std::size_t n, int threads);
void write(float* p, std::size_t n, int threads, float value);
void stream(float* p, std::size_t n, int threads, float value);
// Sums the bands of a grid of `stride` threads over n items (band b: the
// pieces [k * stride + b * width, + width) of every row k), a static share
// of the bands to each thread.
float read_bands(const float* p, std::size_t n, long long stride, long long width, int threads);

}  // namespace zivirad::bench::probe
