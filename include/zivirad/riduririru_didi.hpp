// Module riduririru_didi: array record files, and kernels over float buffers in device memory.
#pragma once

#include "zivirad/platform.hpp"
#include "zivirad/ruzararovo.hpp"

#include <cstdio>

namespace zivirad {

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
// Returns an ndarray_result. Instantiated for float and int.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer);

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
// Instantiated for float and int.
template <class T>
int fread_ndarray(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer);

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
int fread_ndarray_shape(FILE* fp, cuarray<int>* shape, int* count);

// Reads the next n elements into dst[0..n). Returns ndarray_ok, or
// ndarray_truncated when the file ends first and ndarray_read_failed on a
// stream error (dst then holds what arrived, the rest is unspecified);
// ndarray_null_file for null fp, ndarray_null_array for null dst with n > 0,
// ndarray_size_mismatch for n < 0. n = 0 reads nothing. The caller keeps
// count: asking for more than the record holds reads into the next record.
// Both are instantiated for float and int; fread_ndarray is built on them.
template <class T>
int fread_ndarray_elements(FILE* fp, T* dst, int n);

// ---- buffer reductions and set-all ----

// ---- random buffer fills ----

}  // namespace zivirad
