// Module riduririru_didi: array record files, buffer reductions, set-all and random fills.
#include "zivirad/riduririru_didi.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <type_traits>

namespace zivirad {

// ---- array records: writer and reader ----

namespace {

// Element count of a shape: 0 when a size is 0 or below, else the product,
// which must fit a signed 64-bit integer (false when it does not).
bool shape_count(const int* sizes, int d, long long* count) {
  long long p = 1;
  for (int i = 0; i < d; ++i)
    if (sizes[i] <= 0) {
      *count = 0;
      return true;
    }
  for (int i = 0; i < d; ++i)
    if (__builtin_mul_overflow(p, static_cast<long long>(sizes[i]), &p)) return false;
  *count = p;
  return true;
}

bool write_all(FILE* fp, const void* p, std::size_t size, std::size_t n) {
  return n == 0 || std::fwrite(p, size, n, fp) == n;
}

// Bytes left between the position of fp and its end, in *left, or -1 there
// when fp cannot seek (pipe, terminal). False if the position could not be
// restored.
bool bytes_left(FILE* fp, long long* left) {
  *left = -1;
  const off_t pos = ::ftello(fp);
  if (pos < 0 || ::fseeko(fp, 0, SEEK_END) != 0) return true;
  const off_t end = ::ftello(fp);
  if (::fseeko(fp, pos, SEEK_SET) != 0) return false;
  if (end >= 0) *left = end > pos ? static_cast<long long>(end - pos) : 0;
  return true;
}

int short_read(FILE* fp) { return std::ferror(fp) ? ndarray_read_failed : ndarray_truncated; }

// Claims up to this many bytes are read as they come, without finding the end
// of the file (which would cost system calls and the stream's buffer on every
// small record): a damaged header then costs at most this much memory.
constexpr std::size_t small_read_bytes = std::size_t(64) << 10;

// Chunk in which a stream of unknown length is first read.
constexpr std::size_t stream_chunk_bytes = std::size_t(1) << 20;

// Bytes left in fp, not yet looked up.
constexpr long long left_unknown = -2;

// Checks that n values of `size` bytes can still come from fp: claims beyond
// small_read_bytes are compared with the bytes left in a seekable file.
// left: the bytes left (looked up on the first large claim, then kept up to
// date by the caller), -1 for a stream, or left_unknown.
int check_claim(FILE* fp, long long n, std::size_t size, long long* left) {
  if (static_cast<std::size_t>(n) <= small_read_bytes / size) return ndarray_ok;
  if (*left == left_unknown && !bytes_left(fp, left)) return ndarray_read_failed;
  if (*left >= 0 && static_cast<unsigned long long>(*left) / size < static_cast<unsigned long long>(n))
    return ndarray_truncated;
  return ndarray_ok;
}

// Reads exactly n values of `size` bytes into dst.
int read_exactly(FILE* fp, void* dst, std::size_t size, std::size_t n, long long* left) {
  const std::size_t got = std::fread(dst, size, n, fp);
  if (*left >= 0) *left -= static_cast<long long>(got * size);
  return got == n ? ndarray_ok : short_read(fp);
}

// Reads the n > 0 elements of a record into a fresh new[] array *out: whole
// when their bytes were checked against a seekable file or are few; from a
// stream, growing the array (at most doubling) only as values arrive.
template <class T>
int read_elements(FILE* fp, int n, long long* left, T** out) {
  const std::size_t count = static_cast<std::size_t>(n);
  std::size_t cap = count;
  if (*left == -1 && count > small_read_bytes / sizeof(T)) cap = std::min(count, stream_chunk_bytes / sizeof(T));
  T* p = new (std::nothrow) T[cap];
  if (p == nullptr) return ndarray_no_memory;
  std::size_t got = 0;
  for (;;) {
    const int r = read_exactly(fp, p + got, sizeof(T), cap - got, left);
    if (r != ndarray_ok) {
      delete[] p;
      return r;
    }
    got = cap;
    if (got == count) break;
    const std::size_t grown = count - cap < cap ? count : 2 * cap;
    T* q = new (std::nothrow) T[grown];
    if (q == nullptr) {
      delete[] p;
      return ndarray_no_memory;
    }
    std::memcpy(q, p, got * sizeof(T));
    delete[] p;
    p = q;
    cap = grown;
  }
  *out = p;
  return ndarray_ok;
}

// The header of a record: its count and sizes into *shape (left as it was
// unless the result is ndarray_ok), its element count into *count, which is
// checked against what fp can still deliver of values of elem_size bytes.
int read_header(FILE* fp, std::size_t elem_size, cuarray<int>* shape, int* count, long long* left) {
  int d = 0;
  const std::size_t head = std::fread(&d, 1, sizeof d, fp);
  if (head != sizeof d) {
    if (head == 0 && !std::ferror(fp)) return ndarray_end;
    return short_read(fp);
  }
  cuarray<int> sizes;
  long long n = 0;
  if (d > 0) {
    int r = check_claim(fp, d, sizeof(int), left);
    if (r == ndarray_ok) r = read_elements(fp, d, left, &sizes.data);
    if (r != ndarray_ok) return r;
    sizes.length = d;
    if (!shape_count(sizes.data, d, &n) || n > 0x7fffffffLL) return ndarray_too_large;
    if (n > 0) {
      r = check_claim(fp, n, elem_size, left);
      if (r != ndarray_ok) return r;
    }
  }
  *shape = static_cast<cuarray<int>&&>(sizes);
  *count = static_cast<int>(n);
  return ndarray_ok;
}

}  // namespace

const char* ndarray_error_text(int result) {
  switch (result) {
    case ndarray_ok: return "record complete";
    case ndarray_end: return "end of file";
    case ndarray_null_file: return "no file (null stream)";
    case ndarray_null_array: return "null shape or buffer, or an array with elements but no data";
    case ndarray_size_mismatch: return "buffer length differs from the shape's element count";
    case ndarray_shape_overflow: return "shape element count overflows 64 bits";
    case ndarray_write_failed: return "write failed (disk full or stream error); the record is incomplete";
    case ndarray_truncated: return "truncated record: the file ends inside it";
    case ndarray_too_large: return "element count does not fit a 32-bit int";
    case ndarray_read_failed: return "read error";
    case ndarray_no_memory: return "out of memory";
    default: return "unknown result";
  }
}

namespace detail {

int write_record(FILE* fp, const void* data, std::size_t size, long long count, const int* shape, int ndims,
                 bool null_objects) {
  if (fp == nullptr) {
    std::printf("fwrite_ndarray: fp=NULL\n");
    return ndarray_null_file;
  }
  if (null_objects || (ndims > 0 && shape == nullptr) || (count > 0 && data == nullptr)) {
    std::printf("fwrite_ndarray: shape or buffer is NULL\n");
    return ndarray_null_array;
  }
  long long p = 1;
  if (!shape_count(shape, ndims, &p)) {
    std::printf("fwrite_ndarray: shape size overflows 64 bits\n");
    return ndarray_shape_overflow;
  }
  if (count != p) {
    std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(count),
                static_cast<long>(p));
    return ndarray_size_mismatch;
  }
  if (!write_all(fp, &ndims, sizeof ndims, 1)) return ndarray_write_failed;
  if (ndims > 0) {
    if (!write_all(fp, shape, sizeof(int), static_cast<std::size_t>(ndims))) return ndarray_write_failed;
    if (p != 0 && !write_all(fp, data, size, static_cast<std::size_t>(count))) return ndarray_write_failed;
  }
  return ndarray_ok;
}

template <class T>
int read_record(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer) {
  if (fp == nullptr) return ndarray_null_file;
  if (shape == nullptr || buffer == nullptr || static_cast<void*>(shape) == static_cast<void*>(buffer))
    return ndarray_null_array;
  long long left = left_unknown;
  cuarray<int> sizes;
  int n = 0;
  const int r = read_header(fp, sizeof(T), &sizes, &n, &left);
  if (r != ndarray_ok) return r;
  cuarray<T> elements;
  if (n > 0) {
    const int e = read_elements(fp, n, &left, &elements.data);
    if (e != ndarray_ok) return e;
    elements.length = n;
  }
  *shape = static_cast<cuarray<int>&&>(sizes);
  *buffer = static_cast<cuarray<T>&&>(elements);
  return ndarray_ok;
}

template <class T>
int read_record_shape(FILE* fp, cuarray<int>* shape, int* count) {
  if (fp == nullptr) return ndarray_null_file;
  if (shape == nullptr || count == nullptr) return ndarray_null_array;
  long long left = left_unknown;
  return read_header(fp, sizeof(T), shape, count, &left);
}

template <class T>
int read_record_elements(FILE* fp, T* dst, int n) {
  if (fp == nullptr) return ndarray_null_file;
  if (n < 0) return ndarray_size_mismatch;
  if (n == 0) return ndarray_ok;
  if (dst == nullptr) return ndarray_null_array;
  long long left = -1;
  return read_exactly(fp, dst, sizeof(T), static_cast<std::size_t>(n), &left);
}

template int read_record<float>(FILE*, cuarray<int>*, cuarray<float>*);
template int read_record<int>(FILE*, cuarray<int>*, cuarray<int>*);
template int read_record_shape<float>(FILE*, cuarray<int>*, int*);
template int read_record_shape<int>(FILE*, cuarray<int>*, int*);
template int read_record_elements<float>(FILE*, float*, int);
template int read_record_elements<int>(FILE*, int*, int);

}  // namespace detail

// ---- buffer reductions and set-all ----

namespace {

// Prints the pending CUDA error, if any, with format (one %s for its text).
// Returns whether there was one; the error is cleared.
bool report_pending_error(const char* format) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return false;
  std::printf(format, cudaGetErrorString(err));
  return true;
}

struct reduction_shape {
  int nblocks, nthreads;
  int partials() const { return nblocks * nthreads; }
};

// One thread up to `single` elements; else `blocks` blocks of sqrt(N / blocks)
// threads: the quotient as a float, its float root truncated, 1 .. 512.
reduction_shape reduction_shape_for(int n, int single, int blocks) {
  if (n <= single) return {1, 1};
  const int root = static_cast<int>(::sqrtf(static_cast<float>(n / blocks)));
  return {blocks, root < 1 ? 1 : root > 512 ? 512 : root};
}

// A device array of n elements, zeroed through a copy of the zeroed host
// array. Null, with the error left pending, when the allocation fails.
template <class T>
T* device_partials(const T* zeros, int n) {
  T* p = nullptr;
  if (cudaMalloc(&p, sizeof(T) * static_cast<std::size_t>(n)) != cudaSuccess) return nullptr;
  cudaMemcpy(p, zeros, sizeof(T) * static_cast<std::size_t>(n), cudaMemcpyHostToDevice);
  return p;
}

template <class T>
void fetch_partials(T* host, const T* device, int n) {
  if (device != nullptr) cudaMemcpy(host, device, sizeof(T) * static_cast<std::size_t>(n), cudaMemcpyDeviceToHost);
}

}  // namespace

namespace detail {

template <class T>
T buffer_sum(T* buffer, int N) {
  if (buffer == nullptr || N <= 0) return T(0);
  const reduction_shape shape = reduction_shape_for(N, 100, 10);
  const int P = shape.partials();
  const std::unique_ptr<T[]> partials(new T[P]());
  T* const d_partials = device_partials(partials.get(), P);
  if (d_partials != nullptr) {
    launch_grid_stride(detail::dbuff_sum_op<T>{buffer, d_partials}, shape.nblocks, shape.nthreads, N, dbuff_sum_kf<T>,
                       buffer, N, d_partials);
  }
  cudaDeviceSynchronize();
  fetch_partials(partials.get(), d_partials, P);
  report_pending_error("davad::dbuff_sum error: %s\n");
  T sum = T(0);
  for (int i = 0; i < P; ++i) sum += partials[i];
  cudaFree(d_partials);
  return sum;
}

template <class T>
void buffer_minmax(T* buffer, int N, T* min, T* max) {
  if (buffer == nullptr || N <= 0) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  const reduction_shape shape = reduction_shape_for(N, 25, 25);
  const int P = shape.partials();
  const std::unique_ptr<T[]> maxima(new T[P]());
  const std::unique_ptr<T[]> minima(new T[P]());
  T* const d_maxima = device_partials(maxima.get(), P);
  T* const d_minima = d_maxima != nullptr ? device_partials(minima.get(), P) : nullptr;
  if (d_minima != nullptr) {
    launch_grid_stride(detail::dbuff_minmax_op<T>{buffer, N, d_maxima, d_minima}, shape.nblocks, shape.nthreads, N,
                       dbuff_minmax_kf<T>, buffer, N, d_maxima, d_minima);
  }
  cudaDeviceSynchronize();
  fetch_partials(maxima.get(), d_minima != nullptr ? d_maxima : nullptr, P);
  fetch_partials(minima.get(), d_minima, P);
  report_pending_error("davad::dbuff_minmax error: %s\n");
  T mx = maxima[0];
  T mn = minima[0];
  for (int i = 1; i < P; ++i) {
    if (maxima[i] > mx) mx = maxima[i];
    if (minima[i] < mn) mn = minima[i];
  }
  if (max != nullptr) *max = mx;
  if (min != nullptr) *min = mn;
  cudaFree(d_maxima);
  cudaFree(d_minima);
}

template <class T>
void buffer_setall(T* buffer, int N, T value, int nblocks, int nthreads) {
  if (buffer == nullptr || N <= 0) return;
  launch_grid_stride(detail::dbuff_setall_op<T>{buffer, value}, nblocks, nthreads, N, dbuff_setall_kf<T>, buffer, N,
                     value);
  cudaDeviceSynchronize();
  report_pending_error("davad::dbuff_setall error: %s\n");
}

template float buffer_sum<float>(float*, int);
template void buffer_minmax<float>(float*, int, float*, float*);
template void buffer_setall<float>(float*, int, float, int, int);

}  // namespace detail

template ZIVIRAD_KERNEL void dbuff_sum_kf<float>(float*, int, float*);
template ZIVIRAD_KERNEL void dbuff_minmax_kf<float>(float*, int, float*, float*);
template ZIVIRAD_KERNEL void dbuff_setall_kf<float>(float*, int, float);

// ---- random buffer fills ----

ZIVIRAD_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds) {
  grid_stride_thread(detail::dbuff_rand_dpr32_op{buffer, seeds}, N);
}

ZIVIRAD_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds) {
  grid_stride_thread(detail::dbuff_rand_dpr32n_op{buffer, seeds}, N);
}

ZIVIRAD_KERNEL void dbuff_rand_dpr64_kf(float* buffer, int N, long* seeds) {
  grid_stride_thread(detail::dbuff_rand_dpr64_op{buffer, seeds}, N);
}

namespace {

// s + j + 1, wrapping as the unsigned type does.
template <class Seed>
Seed seed_plus(Seed s, long long j) {
  using U = std::make_unsigned_t<Seed>;
  return static_cast<Seed>(static_cast<U>(s) + static_cast<U>(j) + U(1));
}

// The per-thread states from the start value s: state j is next(state j-1 +
// j + 1), state -1 being s. Returns the last state (s when P is 0).
long derive_states(long s, long* out, int P) {
  for (int j = 0; j < P; ++j) {
    s = seed_plus(s, j);
    dpr64_nextseed(&s);
    out[j] = s;
  }
  return s;
}

// The same for the 32-bit generator, whose step is x -> a x + 1 mod 2^29: so
// state j is a (state j-1) + a (j + 1) + 1 mod 2^29, and as 2^29 divides 2^32
// the recurrence runs in wrapping 32-bit arithmetic, masked when stored. One
// chain would wait on each multiply; eight chains, each eight states apart
// (u[j] = a^8 u[j-8] + d[j], where d grows by a constant), do not.
int derive_states(int s, int* out, int P) {
  constexpr unsigned a = static_cast<unsigned>(dpr32_mult), mask = static_cast<unsigned>(dpr32_mod - 1);
  constexpr int m = 8;
  auto k = [](unsigned j) { return a * (j + 1u) + 1u; };  // the term of state j
  unsigned u[m];
  unsigned prev = static_cast<unsigned>(s);
  int j = 0;
  for (; j < P && j < m; ++j) {
    prev = a * prev + k(j);
    u[j] = prev;
    out[j] = static_cast<int>(prev & mask);
  }
  if (P <= m) return P > 0 ? out[P - 1] : s;
  unsigned power[m + 1] = {1u};  // a^t
  for (int t = 1; t <= m; ++t) power[t] = power[t - 1] * a;
  unsigned d[m];  // d[c] = sum over t < m of a^t k(j - t), for j = m + c
  unsigned step = 0;
  for (int t = 0; t < m; ++t) step += power[t];
  step *= a * static_cast<unsigned>(m);  // d[j + m] - d[j]
  for (int c = 0; c < m; ++c) {
    d[c] = 0;
    for (int t = 0; t < m; ++t) d[c] += power[t] * k(static_cast<unsigned>(m + c - t));
  }
  for (; j + m <= P; j += m) {
    for (int c = 0; c < m; ++c) {
      u[c] = power[m] * u[c] + d[c];
      d[c] += step;
      out[j + c] = static_cast<int>(u[c] & mask);
    }
  }
  for (int c = 0; j + c < P; ++c) out[j + c] = static_cast<int>((power[m] * u[c] + d[c]) & mask);
  return out[P - 1];
}

// The fill of an op over one state of type Seed per thread: derive the states,
// send them, launch, report.
template <class Op, class Seed>
void rand_fill(void (*kernel)(float*, int, Seed*), float* buffer, int N, Seed* seed, int nblocks, int nthreads,
               const char* message) {
  if (buffer == nullptr || N <= 0) return;
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  if (threads < 0 || threads > INT_MAX) {
    std::printf(message, cudaGetErrorString(cudaErrorInvalidConfiguration));
    return;
  }
  const int P = static_cast<int>(threads);
  const std::size_t bytes = sizeof(Seed) * static_cast<std::size_t>(P);
  const std::unique_ptr<Seed[]> states(new (std::nothrow) Seed[P]);
  if (states == nullptr) {
    std::printf(message, cudaGetErrorString(cudaErrorMemoryAllocation));
    return;
  }
  Seed* d_states = nullptr;
  const bool allocated = cudaMalloc(&d_states, bytes) == cudaSuccess;
  const Seed s = derive_states(seed != nullptr ? *seed : Seed(1), states.get(), P);
  const bool sent =
      allocated && (P == 0 || cudaMemcpy(d_states, states.get(), bytes, cudaMemcpyHostToDevice) == cudaSuccess);
  if (seed != nullptr) *seed = s;
  if (sent) launch_grid_stride(Op{buffer, d_states}, nblocks, nthreads, N, kernel, buffer, N, d_states);
  cudaDeviceSynchronize();
  report_pending_error(message);
  cudaFree(d_states);
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr32_op>(dbuff_rand_dpr32_kf, buffer, N, seed, nblocks, nthreads,
                                         "davad::dbuff_rand_dpr32 error: %s\n");
}

void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr32n_op>(dbuff_rand_dpr32n_kf, buffer, N, seed, nblocks, nthreads,
                                          "davad::dbuff_rand_dpr32 error: %s\n");
}

void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr64_op>(dbuff_rand_dpr64_kf, buffer, N, seed, nblocks, nthreads,
                                         "davad::dbuff_rand_dpr64 error: %s\n");
}

namespace {

constexpr int selftest_side = 5000;
constexpr int selftest_elements = selftest_side * selftest_side;

struct file_closer {
  void operator()(FILE* fp) const { std::fclose(fp); }
};

// A step of the self-test that failed, with the runtime's or the writer's text.
void selftest_failed(const char* text) { std::printf("test_dbuff_rand_dpr32 error: %s\n", text); }

// One fill of the device buffer timed, its copy to the host timed, and the
// array appended to fp as a record. False, after a message, if a step failed.
bool fill_copy_write(void (*fill)(float*, int, int*, int, int), const char* name, float* d_buffer, int* seed,
                     cuarray<float>& values, const cuarray<int>& shape, FILE* fp) {
  const std::clock_t t0 = std::clock();
  fill(d_buffer, selftest_elements, seed, davad_defnblocks, davad_defnthreads);
  const std::clock_t t1 = std::clock();
  const cudaError_t copied = cudaMemcpy(
      values.data, d_buffer, sizeof(float) * static_cast<std::size_t>(selftest_elements), cudaMemcpyDeviceToHost);
  const std::clock_t t2 = std::clock();
  std::printf("%s exec time: %1.3f msec\n", name, static_cast<double>(t1 - t0) / 1000000.0 * 1000.0);
  std::printf("copy (%d,%d) to host time: %1.3f msec\n", selftest_side, selftest_side,
              static_cast<double>(t2 - t1) / 1000000.0 * 1000.0);
  if (copied != cudaSuccess) {
    cudaGetLastError();
    selftest_failed(cudaGetErrorString(copied));
    return false;
  }
  const int written = fwrite_ndarray(fp, &shape, &values);
  if (written != ndarray_ok) {
    selftest_failed(ndarray_error_text(written));
    return false;
  }
  return true;
}

}  // namespace

void test_dbuff_rand_dpr32() {
  int seed = 15;
  std::puts("Tests of dbuff_rand_dpr32...");
  const char* const path = "./test_scripts/test_dbuff_rand_dpr32.bin";
  std::unique_ptr<FILE, file_closer> fp(std::fopen(path, "w+"));
  if (fp == nullptr) {
    std::printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  cuarray<float> values;
  values.resize(selftest_elements);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = selftest_side;
  shape.data[1] = selftest_side;
  float* d_buffer = nullptr;
  const cudaError_t allocated = cudaMalloc(&d_buffer, sizeof(float) * static_cast<std::size_t>(selftest_elements));
  if (allocated != cudaSuccess) {
    cudaGetLastError();
    selftest_failed(cudaGetErrorString(allocated));
    return;
  }
  if (fill_copy_write(dbuff_rand_dpr32, "dbuff_rand_dpr32", d_buffer, &seed, values, shape, fp.get()))
    fill_copy_write(dbuff_rand_dpr32n, "dbuff_rand_dpr32n", d_buffer, &seed, values, shape, fp.get());
  if (std::fclose(fp.release()) != 0) selftest_failed(std::strerror(errno));
  cudaFree(d_buffer);
}

}  // namespace zivirad
