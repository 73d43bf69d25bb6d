// Module riduririru_didi: array record files, and kernels over float buffers in device memory.
#pragma once

#include "zivirad/platform.hpp"
#include "zivirad/ruzararovo.hpp"
#include "zivirad/vuvod_azerud.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <type_traits>

namespace zivirad {

namespace detail {
// The element types records are written and read for, and those of the
// buffer operations; the functions below refuse others at the call.
template <class T>
inline constexpr bool is_record_element = std::is_same_v<T, float> || std::is_same_v<T, int>;
template <class T>
inline constexpr bool is_buffer_element = std::is_same_v<T, float>;

// The writer for any element size; null_objects: the caller's shape or
// buffer object is missing.
int write_record(FILE* fp, const void* data, std::size_t size, long long count, const int* shape, int ndims,
                 bool null_objects);
template <class T>
int read_record(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer);
template <class T>
int read_record_shape(FILE* fp, cuarray<int>* shape, int* count);
template <class T>
int read_record_elements(FILE* fp, T* dst, int n);

// The grids of the two reductions for N elements, as dbuff_sum and
// dbuff_minmax below describe them.
struct reduction_shape {
  int nblocks, nthreads;
  int partials() const { return nblocks * nthreads; }
};
reduction_shape dbuff_sum_shape(int N);
reduction_shape dbuff_minmax_shape(int N);

template <class T>
T buffer_sum(T* buffer, int N);
template <class T>
void buffer_minmax(T* buffer, int N, T* min, T* max);
template <class T>
void buffer_setall(T* buffer, int N, T value, int nblocks, int nthreads);
}  // namespace detail

// ---- array records: writer and reader ----
//
// An array record is one n-dimensional array: a 32-bit signed dimension count
// D, then (when D > 0) the D sizes as 32-bit signed integers, then (when D > 0
// and their element count is not 0) the elements as raw T values, in the
// buffer's order. Native byte order, no header, padding or type code; records
// follow each other directly, so a file holds any number of them.
//
// The element count of a shape is the product of its sizes; it is 0 when any
// size is 0 or below, and 1 for a shape of length 0.

// Results of fwrite_ndarray, fread_ndarray and the piecewise reader below.
enum ndarray_result : int {
  ndarray_ok = 1,               // a record was written / read
  ndarray_end = 0,              // reader: end of file before the first byte of a record
  ndarray_null_file = -1,       // fp is null
  ndarray_null_array = -2,      // shape or buffer is null; writer: one has length > 0 and null data;
                                // reader: shape and buffer are one object
  ndarray_size_mismatch = -3,   // writer: the buffer's length differs from the shape's element count;
                                // fread_ndarray_elements: a count below 0
  ndarray_shape_overflow = -4,  // writer: the shape's element count does not fit 64 bits
  ndarray_write_failed = -5,    // writer: fwrite wrote short; the file holds part of the record
  ndarray_truncated = -6,       // reader: the rest of the file cannot hold the record's count, sizes or elements
  ndarray_too_large = -7,       // reader: the element count does not fit an int
  ndarray_read_failed = -8,     // reader: the stream reported a read error
  ndarray_no_memory = -9,       // reader: the sizes or elements could not be allocated
};

// A short description of an ndarray_result, for messages.
const char* ndarray_error_text(int result);

// Appends one record of `shape` (its elements are the sizes) and `buffer` at
// the current position of fp. Neither flushes nor closes fp: a failure that
// stdio defers by buffering shows at the caller's fflush or fclose, not here;
// a write that comes back short here gives ndarray_write_failed. Refusals
// print a line to standard output and write nothing to fp:
//   null fp            "fwrite_ndarray: fp=NULL"
//   length mismatch    "fwrite_ndarray: buffer is size %ld, while shape is size %ld"
//   count overflow     "fwrite_ndarray: shape size overflows 64 bits"
//   null shape/buffer  "fwrite_ndarray: shape or buffer is NULL"
// Returns an ndarray_result. For float and int elements.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
  static_assert(detail::is_record_element<T>, "fwrite_ndarray: records are written for float and int elements only");
  return detail::write_record(fp, buffer != nullptr ? buffer->data : nullptr, sizeof(T),
                              buffer != nullptr ? buffer->length : 0, shape != nullptr ? shape->data : nullptr,
                              shape != nullptr ? shape->length : 0, shape == nullptr || buffer == nullptr);
}

// The same record from plain memory: count elements at data, the ndims sizes
// at shape (a std::vector, or a buffer copied back from the device). The same
// bytes, checks, messages and results as above; a null data with count > 0,
// or a null shape with ndims > 0, is refused as a null shape or buffer, and a
// negative count as a length mismatch.
template <class T>
int fwrite_ndarray(FILE* fp, const T* data, long long count, const int* shape, int ndims) {
  static_assert(detail::is_record_element<T>, "fwrite_ndarray: records are written for float and int elements only");
  return detail::write_record(fp, data, sizeof(T), count, shape, ndims, false);
}

// Reads the record at the current position of fp into shape and buffer.
// Returns ndarray_ok, ndarray_end at a clean end of file, or a negative
// ndarray_result for a damaged record. On success shape holds the D sizes and
// buffer the elements (each empty, length 0 with null data, when there are
// none); a record whose count is 0 or below reads as an empty shape and no
// elements. On any other result shape and buffer are left as they were.
//
// Memory: the reader never allocates more than the file can still deliver,
// beyond a bound of 64 KiB for small claims. Sizes or elements of up to 64 KiB
// are read as they come. For larger ones in a seekable file it compares their
// bytes with the bytes left in the file (its end found with fseeko, the
// position restored) and refuses a record they exceed (ndarray_truncated)
// before allocating; from a pipe or other stream it reads in chunks of at most
// 1 MiB at first, growing its array as data arrives (at most twice the bytes
// received).
//
// File position after a result:
//   ndarray_ok          right after the record
//   ndarray_end         at the end of file
//   ndarray_truncated   at the end of file when the data ran out; right after
//                       the count or the sizes when a seekable file was seen
//                       to be too short for what follows
//   ndarray_too_large   right after the sizes
//   other negatives     unspecified, or untouched for null arguments
// Records carry no marker, so reading cannot resume after a damaged record.
// For float and int elements.
template <class T>
int fread_ndarray(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer) {
  static_assert(detail::is_record_element<T>, "fread_ndarray: records are read as float or int elements only");
  return detail::read_record(fp, shape, buffer);
}

// Reading a record in pieces, into memory of the caller's: the header first,
// then the elements in as many calls as the caller likes.
//
// fread_ndarray_shape reads the count and sizes of the record at the current
// position of fp and checks them as fread_ndarray does, with the same results
// (an element count beyond an int, or beyond what a seekable file still holds
// for elements of type T, is refused before any element is read). On
// ndarray_ok, shape holds the sizes (empty for a count of 0 or below), *count
// the element count (0 when there are none) and fp is at the first element; on
// any other result shape and *count are left as they were. Null fp gives
// ndarray_null_file; null shape or count ndarray_null_array.
template <class T>
int fread_ndarray_shape(FILE* fp, cuarray<int>* shape, int* count) {
  static_assert(detail::is_record_element<T>, "fread_ndarray_shape: records are read as float or int elements only");
  return detail::read_record_shape<T>(fp, shape, count);
}

// Reads the next n elements into dst[0..n). Returns ndarray_ok, or
// ndarray_truncated when the file ends first and ndarray_read_failed on a
// stream error (dst then holds what arrived, the rest is unspecified);
// ndarray_null_file for null fp, ndarray_null_array for null dst with n > 0,
// ndarray_size_mismatch for n < 0. n = 0 reads nothing. The caller keeps
// count: asking for more than the record holds reads into the next record.
// Both are for float and int elements; fread_ndarray is built on them.
template <class T>
int fread_ndarray_elements(FILE* fp, T* dst, int n) {
  static_assert(detail::is_record_element<T>, "fread_ndarray_elements: records are read as float or int elements only");
  return detail::read_record_elements(fp, dst, n);
}

// ---- buffer reductions and set-all ----

// Operations on a buffer of N elements of T in device memory, owned by the
// caller. They exist for float elements.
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
T dbuff_sum(T* buffer, int N) {
  static_assert(detail::is_buffer_element<T>, "dbuff_sum: buffer operations exist for float elements only");
  return detail::buffer_sum(buffer, N);
}

// Minimum and maximum of the N elements, stored through each output pointer
// that is not null. A thread's first element sets both its partials, later
// ones replace them only when strictly greater (maximum) or less (minimum);
// the host pass does the same over the partials in index order. So a NaN
// never replaces a value, but a NaN first in a thread's share stays its
// partial, and a NaN partial 0 is the result. A null buffer or N <= 0 stores
// 0 through the outputs, without a CUDA call. Note the order: minimum first.
template <class T>
void dbuff_minmax(T* buffer, int N, std::common_type_t<T>* min, std::common_type_t<T>* max) {
  static_assert(detail::is_buffer_element<T>, "dbuff_minmax: buffer operations exist for float elements only");
  detail::buffer_minmax(buffer, N, min, max);
}

// (The outputs and the value of dbuff_setall take no part in deducing T, so
// nullptr and other arithmetic types convert.)

// Sets the N elements to value with nblocks blocks of nthreads threads, passed
// to the launch unchanged: a shape the device refuses (no blocks, no threads,
// more threads per block than it allows) runs nothing and is printed as
// "davad::dbuff_setall error: <text>". A null buffer or N <= 0 does nothing.
template <class T>
void dbuff_setall(T* buffer, int N, std::common_type_t<T> value, int nblocks = davad_defnblocks,
                  int nthreads = davad_defnthreads) {
  static_assert(detail::is_buffer_element<T>, "dbuff_setall: buffer operations exist for float elements only");
  detail::buffer_setall(buffer, N, value, nblocks, nthreads);
}

namespace detail {
// The kernels' bodies, as grid-stride ops (read_items, written_items and
// item_value tell the host executor which items they read or store;
// device_pointers names the other device memory they use, so the host
// backend checks all of it before a launch).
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
  ZIVIRAD_HD const T* read_items() const { return buffer; }
  std::array<const void*, 1> device_pointers() const { return {partials}; }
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
  ZIVIRAD_HD const T* read_items() const { return buffer; }
  std::array<const void*, 2> device_pointers() const { return {maxima, minima}; }
};

template <class T>
struct dbuff_setall_op {
  T* buffer;
  T value;
  struct state {};
  ZIVIRAD_HD state start(int) const { return {}; }
  ZIVIRAD_HD void visit(state& s, int i) const { buffer[i] = item_value(s, i); }
  ZIVIRAD_HD void finish(state&, int) const {}
  ZIVIRAD_HD T* written_items() const { return buffer; }
  ZIVIRAD_HD T item_value(state&, int) const { return value; }
  ZIVIRAD_HD T uniform_item_value() const { return value; }
};
}  // namespace detail

#if !ZIVIRAD_MODE_CUDA_CXX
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
#endif  // !ZIVIRAD_MODE_CUDA_CXX

extern template float detail::buffer_sum<float>(float*, int);
extern template void detail::buffer_minmax<float>(float*, int, float*, float*);
extern template void detail::buffer_setall<float>(float*, int, float, int, int);

// ---- random buffer fills ----

// Fill the N elements of a float buffer in device memory with draws of the
// caller-owned generators, one generator per GPU thread of nblocks blocks of
// nthreads threads (P = nblocks * nthreads). The P states are derived on the
// host from the caller's seed s (1 for a null seed pointer): for j = 0 .. P-1,
// s = next(s + j + 1) (wrapping) is the state of thread j. Then s, the last
// state, is stored through the seed pointer, so the next call continues with
// new states. Element i holds draw number i / P of generator i % P.
//
// A null buffer or N <= 0 does nothing, and leaves the seed. The shape goes
// to the launch unchanged; a CUDA error is printed as
// "davad::dbuff_rand_dpr32 error: <text>" (both 32-bit fills), and
//   - P = 0 derives no state and leaves the seed; the launch is refused;
//   - a P that is negative or beyond int allocates nothing, leaves the seed
//     and the buffer, and prints the text of an invalid configuration;
//   - when the host seed array cannot be had it prints the out-of-memory
//     text and returns, leaving the seed and the buffer;
//   - when the device seed array cannot be allocated or filled, the seed is
//     advanced but nothing is launched and the buffer is left.
// The seed arrays are released before the call returns.

// Uniform draws of dpr32_randf: one step of thread g's generator per element.
void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads);
// Standard normal draws of dpr32_randnf: two steps per element.
void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads);

// Uniform draws of the 64-bit generator, dpr64_randf, with the states derived
// from the long seed the same way with dpr64_nextseed (the sum s + j + 1 in
// 64 bits, wrapping; 1 for a null seed pointer). Errors are printed as
// "davad::dbuff_rand_dpr64 error: <text>", with the rules above. The 64-bit
// generator has a short period: its cycles are at most 98,304 steps long
// (that long from most states, down to 3 from a few), so a thread's elements
// repeat after at most 98,304 of them, and threads whose states fall on one
// cycle share its draws, shifted.
void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks, int nthreads);

namespace detail {
struct dpr32_uniform {
  ZIVIRAD_HD float operator()(int* s) const { return dpr32_randf(s); }
};
struct dpr32_normal {
  ZIVIRAD_HD float operator()(int* s) const { return dpr32_randnf(s); }
};
struct dpr64_uniform {
  ZIVIRAD_HD float operator()(long* s) const { return dpr64_randf(s); }
};

template <class Seed, class Draw>
struct dbuff_rand_op {
  float* buffer;
  const Seed* seeds;
  struct state {
    Seed seed;
  };
  ZIVIRAD_HD state start(int g) const { return {seeds[g]}; }
  ZIVIRAD_HD void visit(state& s, int i) const { buffer[i] = item_value(s, i); }
  ZIVIRAD_HD void finish(state&, int) const {}  // the advanced states are dropped
  ZIVIRAD_HD float* written_items() const { return buffer; }
  ZIVIRAD_HD float item_value(state& s, int) const { return Draw()(&s.seed); }
  std::array<const void*, 1> device_pointers() const { return {seeds}; }
};
using dbuff_rand_dpr32_op = dbuff_rand_op<int, dpr32_uniform>;
using dbuff_rand_dpr32n_op = dbuff_rand_op<int, dpr32_normal>;
using dbuff_rand_dpr64_op = dbuff_rand_op<long, dpr64_uniform>;
}  // namespace detail

// The kernels of the two 32-bit fills: thread g starts from seeds[g] (device
// memory, one state per thread of the grid, not written back) and fills the
// elements g, g + S, ... below N.
ZIVIRAD_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds);
ZIVIRAD_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds);
// The kernel of the 64-bit fill, the same with one long state per thread.
ZIVIRAD_KERNEL void dbuff_rand_dpr64_kf(float* buffer, int N, long* seeds);

// The folder, relative to the working directory, that the self-test below
// writes its file in; the caller makes it.
inline constexpr char selftest_folder[] = "./test_scripts";

// Times both fills on a 5000 x 5000 buffer with seed 15 and 256 x 512
// threads, and writes the two arrays as records to
// "./test_scripts/test_dbuff_rand_dpr32.bin" (in selftest_folder). Failures, each printed as one
// line, end the routine without writing records of values it does not have:
//   the file cannot be opened   "Error: Could not open <path> for writing."
//                               (nothing else runs)
//   the device buffer cannot be allocated, a filled array cannot be copied
//   back, or a record cannot be written
//                               "test_dbuff_rand_dpr32 error: <text>" (the
//                               runtime's or ndarray_error_text's); the
//                               records written before it stay in the file
//   closing the file fails      "test_dbuff_rand_dpr32 error: <strerror text>"
// The fills report their own errors with their messages.
void test_dbuff_rand_dpr32();

}  // namespace zivirad
