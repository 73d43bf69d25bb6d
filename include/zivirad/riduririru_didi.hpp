// Module riduririru_didi: array record files, and kernels over float buffers in device memory.
#pragma once

#include "zivirad/platform.hpp"
#include "zivirad/ruzararovo.hpp"
#include "zivirad/vuvod_azerud.hpp"

#include <cstdio>

namespace zivirad {

// ---- array records: writer and reader ----

// ---- buffer reductions and set-all ----

// Operations on a buffer of N elements of T in device memory, owned by the
// caller. The library instantiates them for float.
//
// dbuff_sum and dbuff_minmax reduce in two stages: P GPU threads each reduce
// their elements g, g + S, g + 2S, ... (S = P, in that order) into one partial
// result, and the host reduces the P partials in index order. The grid is
//   dbuff_sum:    N <= 100: 1 x 1;  else 10 blocks of T(N / 10) threads
//   dbuff_minmax: N <= 25:  1 x 1;  else 25 blocks of T(N / 25) threads
// where T(q) is the single-precision square root of q (converted to float),
// truncated and limited to 1 .. 512. So P <= N: every thread has an element.
// The partial arrays are zeroed before the launch, so the result after a
// reported CUDA error is deterministic (though meaningless); a failed device
// allocation launches nothing. The host arrays of the partials come from the
// throwing new: std::bad_alloc may leave, before any device memory is taken.
// A CUDA error left pending when the partials are back on the host is printed
// as "davad::dbuff_sum error: <text>" (dbuff_minmax: "davad::dbuff_minmax
// error: <text>") and the call goes on.

// Sum of the N elements in T arithmetic: each thread adds its elements in
// increasing index order starting from 0, the host adds the partials in index
// order starting from 0. A null buffer or N <= 0 gives 0 without a CUDA call.
template <class T>
T dbuff_sum(T* buffer, int N);

// Minimum and maximum of the N elements, stored through each output pointer
// that is not null. A thread's first element sets both its partials, later
// ones replace them only when strictly greater (maximum) or less (minimum);
// the host pass does the same over the partials in index order. So a NaN
// never replaces a value, but a NaN first in a thread's share stays its
// partial, and a NaN partial 0 is the result. A null buffer or N <= 0 stores
// 0 through the outputs, without a CUDA call. Note the order: minimum first.
template <class T>
void dbuff_minmax(T* buffer, int N, std::common_type_t<T>* min, std::common_type_t<T>* max);

// (The outputs and the value of dbuff_setall take no part in deducing T, so
// nullptr and other arithmetic types convert.)

// Sets the N elements to value with nblocks blocks of nthreads threads, passed
// to the launch unchanged: a shape the device refuses (no blocks, no threads,
// more threads per block than it allows) runs nothing and is printed as
// "davad::dbuff_setall error: <text>". A null buffer or N <= 0 does nothing.
template <class T>
void dbuff_setall(T* buffer, int N, std::common_type_t<T> value, int nblocks = davad_defnblocks,
                  int nthreads = davad_defnthreads);

namespace detail {
// The kernels' bodies, as grid-stride ops.
template <class T>
struct dbuff_sum_op {
  const T* buffer;
  T* partials;
  struct state {
    T acc;
  };
  ZIVIRAD_HD state start(int) const { return {T(0)}; }
  ZIVIRAD_HD void visit(state& s, int i) const { s.acc += buffer[i]; }
  ZIVIRAD_HD void finish(state& s, int g) const { partials[g] = s.acc; }  // also with no element
};

// The first element seeds both values in start; visit then compares every
// element, the first one included, which changes nothing (a NaN compared
// with itself is neither greater nor less).
template <class T>
struct dbuff_minmax_op {
  const T* buffer;
  int n;
  T* maxima;
  T* minima;
  struct state {
    T max, min;
  };
  ZIVIRAD_HD state start(int g) const {
    const T first = g < n ? buffer[g] : T(0);
    return {first, first};
  }
  ZIVIRAD_HD void visit(state& s, int i) const {
    const T v = buffer[i];
    s.max = v > s.max ? v : s.max;
    s.min = v < s.min ? v : s.min;
  }
  ZIVIRAD_HD void finish(state& s, int g) const {
    if (g >= n) return;  // a thread without elements writes nothing
    maxima[g] = s.max;
    minima[g] = s.min;
  }
};

template <class T>
struct dbuff_setall_op {
  T* buffer;
  T value;
  struct state {};
  ZIVIRAD_HD state start(int) const { return {}; }
  ZIVIRAD_HD void visit(state&, int i) const { buffer[i] = value; }
  ZIVIRAD_HD void finish(state&, int) const {}
};
}  // namespace detail

#if !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)
// The kernels the wrappers run, for a caller's own launches: thread g visits
// the elements g, g + S, ... below N. dbuff_sum_kf writes partials[g] for
// every thread (0 without elements); dbuff_minmax_kf writes maxima[g] and
// minima[g] for the threads with elements; dbuff_setall_kf sets its elements.
template <class T>
ZIVIRAD_KERNEL void dbuff_sum_kf(T* buffer, int N, T* partials) {
  grid_stride_thread(detail::dbuff_sum_op<T>{buffer, partials}, N);
}

template <class T>
ZIVIRAD_KERNEL void dbuff_minmax_kf(T* buffer, int N, T* maxima, T* minima) {
  grid_stride_thread(detail::dbuff_minmax_op<T>{buffer, N, maxima, minima}, N);
}

template <class T>
ZIVIRAD_KERNEL void dbuff_setall_kf(T* buffer, int N, T value) {
  grid_stride_thread(detail::dbuff_setall_op<T>{buffer, value}, N);
}
#endif  // !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)

extern template float dbuff_sum<float>(float*, int);
extern template void dbuff_minmax<float>(float*, int, float*, float*);
extern template void dbuff_setall<float>(float*, int, float, int, int);

// ---- random buffer fills ----

}  // namespace zivirad
