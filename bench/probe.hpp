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

}  // namespace zivirad::bench::probe
