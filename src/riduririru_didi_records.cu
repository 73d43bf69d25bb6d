// Module riduririru_didi: the array record writer and reader.
#include "zivirad/riduririru_didi.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace zivirad {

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
    if (!shape_count(sizes.data, d, &n) || n > INT_MAX) return ndarray_too_large;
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

}  // namespace zivirad
