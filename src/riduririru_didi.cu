// Module riduririru_didi: array record files, buffer reductions, set-all and random fills.
#include "zivirad/riduririru_didi.hpp"

#include <algorithm>
#include <cstring>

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

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
  if (fp == nullptr) {
    std::printf("fwrite_ndarray: fp=NULL\n");
    return ndarray_null_file;
  }
  if (shape == nullptr || buffer == nullptr || (shape->length > 0 && shape->data == nullptr) ||
      (buffer->length > 0 && buffer->data == nullptr)) {
    std::printf("fwrite_ndarray: shape or buffer is NULL\n");
    return ndarray_null_array;
  }
  const int d = shape->length;
  long long p = 1;
  if (!shape_count(shape->data, d, &p)) {
    std::printf("fwrite_ndarray: shape size overflows 64 bits\n");
    return ndarray_shape_overflow;
  }
  if (static_cast<long long>(buffer->length) != p) {
    std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(buffer->length),
                static_cast<long>(p));
    return ndarray_size_mismatch;
  }
  if (!write_all(fp, &d, sizeof d, 1)) return ndarray_write_failed;
  if (d > 0) {
    if (!write_all(fp, shape->data, sizeof(int), static_cast<std::size_t>(d))) return ndarray_write_failed;
    if (p != 0 && !write_all(fp, buffer->data, sizeof(T), static_cast<std::size_t>(buffer->length)))
      return ndarray_write_failed;
  }
  return ndarray_ok;
}

template <class T>
int fread_ndarray(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer) {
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
int fread_ndarray_shape(FILE* fp, cuarray<int>* shape, int* count) {
  if (fp == nullptr) return ndarray_null_file;
  if (shape == nullptr || count == nullptr) return ndarray_null_array;
  long long left = left_unknown;
  return read_header(fp, sizeof(T), shape, count, &left);
}

template <class T>
int fread_ndarray_elements(FILE* fp, T* dst, int n) {
  if (fp == nullptr) return ndarray_null_file;
  if (n < 0) return ndarray_size_mismatch;
  if (n == 0) return ndarray_ok;
  if (dst == nullptr) return ndarray_null_array;
  long long left = -1;
  return read_exactly(fp, dst, sizeof(T), static_cast<std::size_t>(n), &left);
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);
template int fread_ndarray<float>(FILE*, cuarray<int>*, cuarray<float>*);
template int fread_ndarray<int>(FILE*, cuarray<int>*, cuarray<int>*);
template int fread_ndarray_shape<float>(FILE*, cuarray<int>*, int*);
template int fread_ndarray_shape<int>(FILE*, cuarray<int>*, int*);
template int fread_ndarray_elements<float>(FILE*, float*, int);
template int fread_ndarray_elements<int>(FILE*, int*, int);

// ---- buffer reductions and set-all ----

// ---- random buffer fills ----

}  // namespace zivirad
