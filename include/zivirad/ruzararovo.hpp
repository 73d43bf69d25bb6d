// Module ruzararovo: the device array cuarray and its self-tests.
#pragma once

#include "zivirad/constants.hpp"
#include "zivirad/platform.hpp"

#include <cstddef>
#include <new>

namespace zivirad {

// A flat array owned on the host that can be sent to the GPU whole.
//
// The record is `length` then `data`, the same on host and device; a device
// copy is a device-side record whose `data` points to a device element array.
// The caller keeps the device address of that record in a variable of its own
// (null when there is no device copy) and passes the variable's address to
// device_send and device_free. The host object and its device copy are
// independent: neither owns the other, and the caller must device_free before
// dropping the variable.
//
// Host invariants: length >= 0, and data is null exactly when the array is
// empty; otherwise data is an array new[] of `length` elements. For sending,
// a negative length or a null data counts as empty.
//
// Copies are deep, so a copy and its original never release the same
// elements; moves are cheap and noexcept and leave the source empty.
template <class T>
struct cuarray {
  int length = 0;
  T* data = nullptr;

  ZIVIRAD_HD cuarray() {}
  // Releases data with array delete (the GPU heap's in device code).
  ZIVIRAD_HD ~cuarray() { clear(); }

  cuarray(const cuarray& other);
  cuarray& operator=(const cuarray& other);
  ZIVIRAD_HD cuarray(cuarray&& other) noexcept : length(other.length), data(other.data) {
    other.length = 0;
    other.data = nullptr;
  }
  ZIVIRAD_HD cuarray& operator=(cuarray&& other) noexcept {
    if (this != &other) {
      clear();
      length = other.length;
      data = other.data;
      other.length = 0;
      other.data = nullptr;
    }
    return *this;
  }

  // n elements: the first min(length, n) kept, the rest zero. n <= 0 leaves
  // the empty array (length 0, data null). Throws std::bad_alloc, leaving the
  // object unchanged, when the new array cannot be allocated.
  void resize(int n);

  // Sends the host contents to the device copy *dptr, making one when *dptr
  // is null. An existing copy of the same length is refreshed in place (the
  // variable keeps its value); after a change of length, or for an empty host
  // array, it is replaced as by _device_send_overwrite (the old copy is
  // released first, so it is gone if that fails), never copying past the old
  // device elements. Returns 1 on success, else the codes of
  // _device_send_overwrite; -1 also when reading the device record or
  // refreshing the elements in place failed, which leaves the old device copy
  // in place (its elements undefined).
  int device_send(cuarray<T>** dptr);

  // Releases any device copy *dptr, then builds a fresh one. Returns
  //   1  success: *dptr holds a complete device copy
  //  -1  the device record could not be allocated or written (array with
  //      elements): *dptr is null, nothing is left allocated
  //  -2  the device elements could not be allocated: the record is released,
  //      *dptr is null
  //  -3  copying the elements failed: *dptr holds a written record and its
  //      element array, whose contents are undefined; device_free releases both
  //  -4  the device record could not be allocated or written (empty array):
  //      *dptr is null
  // An empty array gets a device record of length 0 with a null data.
  int _device_send_overwrite(cuarray<T>** dptr);

  // Copies the device copy dptr back into the host object, the counterpart of
  // device_send: the host length becomes the device record's and its elements
  // are copied over. Same lengths are refreshed in place; after a change of
  // length the host array is replaced by a new one (non-throwing new). A
  // device record of length 0 or below, or with null data, counts as empty and
  // empties the host object. The device copy is not changed. Returns
  //   1  success
  //  -1  dptr is null, or the device record could not be read: the host
  //      object is unchanged; or copying the elements in place failed: the
  //      host length stays, its elements are undefined
  //  -2  the host elements for a new length could not be allocated: the host
  //      object is unchanged
  //  -3  copying the elements into the new host array failed: the host object
  //      is unchanged
  // A failed copy leaves its CUDA error pending, as with device_send.
  int device_receive(cuarray<T>* dptr);

  // Releases the device copy *dptr (its elements, then its record) and sets
  // *dptr to null; does nothing when *dptr is null. If the device record
  // cannot be read back, its element array cannot be found and stays
  // allocated; the record itself is still released.
  void device_free(cuarray<T>** dptr);

 private:
  ZIVIRAD_HD void clear() {
    if (data != nullptr) delete[] data;
    data = nullptr;
    length = 0;
  }
};

namespace detail {

// The record as it lies in device memory, without the owning destructor: host
// temporaries that hold device addresses use it, so no host code ever deletes
// a device address.
template <class T>
struct cuarray_record {
  int length;
  T* data;
};

}  // namespace detail

template <class T>
cuarray<T>::cuarray(const cuarray& other) {
  if (other.length > 0 && other.data != nullptr) {
    data = new T[other.length];
    for (int i = 0; i < other.length; ++i) data[i] = other.data[i];
    length = other.length;
  }
}

template <class T>
cuarray<T>& cuarray<T>::operator=(const cuarray& other) {
  if (this != &other) {
    cuarray copy(other);  // may throw; *this is untouched then
    *this = static_cast<cuarray&&>(copy);
  }
  return *this;
}

template <class T>
void cuarray<T>::resize(int n) {
  if (n <= 0) {
    clear();
    return;
  }
  T* fresh = new T[n];
  const int keep = (data != nullptr && length > 0) ? (length < n ? length : n) : 0;
  for (int i = 0; i < keep; ++i) fresh[i] = data[i];
  for (int i = keep; i < n; ++i) fresh[i] = T(0);
  if (data != nullptr) delete[] data;
  data = fresh;
  length = n;
}

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
  device_free(dptr);
  static_assert(sizeof(detail::cuarray_record<T>) == sizeof(cuarray<T>), "record layout");
  detail::cuarray_record<T> rec{0, nullptr};
  if (length >= 0 && data != nullptr) {
    if (cudaMalloc(reinterpret_cast<void**>(dptr), sizeof(cuarray<T>)) != cudaSuccess) {
      *dptr = nullptr;
      return -1;
    }
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
    if (cudaMalloc(reinterpret_cast<void**>(&rec.data), bytes) != cudaSuccess) {
      cudaFree(*dptr);
      *dptr = nullptr;
      return -2;
    }
    rec.length = length;
    if (cudaMemcpy(*dptr, &rec, sizeof rec, cudaMemcpyHostToDevice) != cudaSuccess) {
      cudaFree(rec.data);
      cudaFree(*dptr);
      *dptr = nullptr;
      return -1;
    }
    if (cudaMemcpy(rec.data, data, bytes, cudaMemcpyHostToDevice) != cudaSuccess) return -3;
    return 1;
  }
  if (cudaMalloc(reinterpret_cast<void**>(dptr), sizeof(cuarray<T>)) != cudaSuccess) {
    *dptr = nullptr;
    return -4;
  }
  if (cudaMemcpy(*dptr, &rec, sizeof rec, cudaMemcpyHostToDevice) != cudaSuccess) {
    cudaFree(*dptr);
    *dptr = nullptr;
    return -4;
  }
  return 1;
}

template <class T>
int cuarray<T>::device_send(cuarray<T>** dptr) {
  if (*dptr == nullptr) return _device_send_overwrite(dptr);
  detail::cuarray_record<T> rec{0, nullptr};
  if (cudaMemcpy(&rec, *dptr, sizeof rec, cudaMemcpyDeviceToHost) != cudaSuccess) return -1;
  const bool has_elements = length > 0 && data != nullptr;
  if (!has_elements || rec.length != length || rec.data == nullptr) {
    // Replaced: the old copy is released from the record just read, so that
    // no second read, which may fail, decides whether its elements are freed.
    cudaFree(rec.data);
    cudaFree(*dptr);
    *dptr = nullptr;
    return _device_send_overwrite(dptr);
  }
  const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
  return cudaMemcpy(rec.data, data, bytes, cudaMemcpyHostToDevice) == cudaSuccess ? 1 : -1;
}

template <class T>
int cuarray<T>::device_receive(cuarray<T>* dptr) {
  if (dptr == nullptr) return -1;
  detail::cuarray_record<T> rec{0, nullptr};
  if (cudaMemcpy(&rec, dptr, sizeof rec, cudaMemcpyDeviceToHost) != cudaSuccess) return -1;
  if (rec.length <= 0 || rec.data == nullptr) {
    clear();
    return 1;
  }
  const std::size_t bytes = static_cast<std::size_t>(rec.length) * sizeof(T);
  if (rec.length == length && data != nullptr)
    return cudaMemcpy(data, rec.data, bytes, cudaMemcpyDeviceToHost) == cudaSuccess ? 1 : -1;
  T* fresh = new (std::nothrow) T[rec.length];
  if (fresh == nullptr) return -2;
  if (cudaMemcpy(fresh, rec.data, bytes, cudaMemcpyDeviceToHost) != cudaSuccess) {
    delete[] fresh;
    return -3;
  }
  clear();
  data = fresh;
  length = rec.length;
  return 1;
}

template <class T>
void cuarray<T>::device_free(cuarray<T>** dptr) {
  if (*dptr == nullptr) return;
  detail::cuarray_record<T> rec{0, nullptr};
  if (cudaMemcpy(&rec, *dptr, sizeof rec, cudaMemcpyDeviceToHost) == cudaSuccess && rec.data != nullptr)
    cudaFree(rec.data);
  cudaFree(*dptr);
  *dptr = nullptr;
}

// Kernel: *sum = q->data[0] + q->data[1] + ... in single precision, in index
// order, q->length read again at every step. One block of one thread.
ZIVIRAD_KERNEL void test_cuarray_sum_kf(cuarray<float>* q, float* sum);

// Sends *q, sums it on the device and returns the sum; prints
// "error: res=%d" with the send's result. After a failed send nothing is
// launched and 0 is returned; so too when the device float for the sum cannot
// be allocated, which prints "test_cuarray_sum Error: <text>".
float test_cuarray_sum(cuarray<float>* q);

// Sums 0, 1, ..., 99 on the device through a cuarray<float>; prints
// "q1.length=100", "error: res=1", "sum of array: 4950".
void test_cuarray();

}  // namespace zivirad
