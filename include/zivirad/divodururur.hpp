// Module divodururur: the ragged array curarray, mirrored between the host and one GPU.
#pragma once

#include "zivirad/platform.hpp"
#include "zivirad/constants.hpp"
#include "zivirad/vazad_ovuzuzuzadudu.hpp"

#include <cstddef>
#include <cstdio>
#include <new>
#include <type_traits>

namespace zivirad {

// A fixed number of sub-arrays, each of its own length, held on the host and
// on the GPU the object is bound to. The same record describes both sides:
// on the host, lengths and hostarrays are host lists and devarrays holds the
// device addresses of the sub-arrays; the device-side record (at devptr) has
// device lists of the lengths and of the same sub-array addresses.
//
// Invariants: lengths[i] >= 0; hostarrays[i] is null exactly when lengths[i]
// is 0; devarrays (host list) always equals the device pointer list, and
// device sub-array i holds as many elements as the device length list says
// (lengths[i] after a successful push). One double failure breaks the last
// one: when a push's copy of the length list fails and putting the old
// pointer list back fails too, the device lengths are the old ones while the
// sub-arrays are the new ones, until a push succeeds; a shrunk sub-array is
// then shorter than its device length.
template <class T>
struct curarray {
  int device = -1;                // GPU the object is bound to, -1 when unbound
  curarray<T>* devptr = nullptr;  // device address of the device-side record
  int narrays = 0;                // number of sub-arrays, fixed at creation
  int* lengths = nullptr;         // narrays lengths
  T** hostarrays = nullptr;       // host sub-arrays (host object only)
  T** devarrays = nullptr;        // device sub-array addresses

  ZIVIRAD_HD curarray() {}
};
static_assert(std::is_trivially_copyable_v<curarray<int>>, "a curarray record is copied to the GPU as bytes");

// Results of the operations: 1 on success, one negative code per kind of failure.
enum curarray_result : int {
  curarray_ok = 1,
  curarray_error_null = -1,            // no object (or no address to store it in)
  curarray_error_argument = -2,        // a count, index or length out of range
  curarray_error_no_device_copy = -3,  // the object has no device copy
  curarray_error_bind = -4,            // the object's GPU could not be made current
  curarray_error_host_memory = -5,     // a host allocation failed
  curarray_error_device_memory = -6,   // a device allocation failed
  curarray_error_copy = -7,            // a copy between host and device failed
};

// Creates an object with n empty sub-arrays bound to the current GPU and
// its device copy, stored in *ptr. If the host record or its lists cannot
// be allocated, or n < 0, *ptr is null. If only the device copy fails, *ptr
// holds an unbound object without a device copy (curarray_device_new can
// try again) and the result is negative.
template <class T>
int curarray_new(curarray<T>** ptr, int n);

// (Re)creates the device copy from the host contents on the current GPU and
// binds q to it. On failure everything it made is released again and q is
// left unbound without a device copy.
template <class T>
int curarray_device_new(curarray<T>* q);

// Resizes host sub-array index to length elements, keeping the common prefix
// and zeroing new elements. A bad index, a negative length or a failed
// allocation changes nothing and gives a negative result.
template <class T>
int curarray_resize_array(curarray<T>* q, int index, int length);

// Makes the device side equal to the host side, reallocating exactly the
// device sub-arrays whose length changed. A pending CUDA error is printed as
// "curarray_push cuda error: :<text>". If a device allocation or a copy of
// the device lists fails, the device keeps its previous sub-arrays. The new
// sub-arrays are allocated before the old ones are released, so the device
// must hold the old and the new sizes of the resized sub-arrays at once.
template <class T>
int curarray_push(curarray<T>* q);

// Makes the host side equal to the device side. Traps "dbg1" after binding,
// "dbg2" after reading the record and allocating scratch, "dbg3" after
// reading the device lists, "<i> dbg <length>" after each sub-array copy.
// A failed read of the record or the lists changes nothing; a sub-array whose
// new host storage cannot be allocated keeps its old length and contents.
template <class T>
int curarray_pull(curarray<T>* q);

// Releases the device copy and unbinds q; the host data remain.
template <class T>
int curarray_device_delete(curarray<T>* q);

// Releases everything, the object itself included, and sets *ptr to null;
// the device allocations also when the bound device can no longer be made
// current. Accepts a null *ptr.
template <class T>
void curarray_delete(curarray<T>** ptr);

// Writes 0, 1, ..., length - 1 into every device sub-array of the device-side record q.
#if !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)
ZIVIRAD_KERNEL void test_divodururur1_kf1(curarray<int>* q);
#endif  // !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)

// Self-test: prints the sizes of five sub-arrays after two rounds of resizing.
void test_divodururur1();

namespace detail {

// Makes the object's GPU current for the lifetime of the binding and puts
// the caller's back when it ends.
class curarray_binding {
 public:
  explicit curarray_binding(int device) {
    if (cudaGetDevice(&saved_) != cudaSuccess) return;
    ok_ = cudaSetDevice(device) == cudaSuccess;
    switched_ = ok_ && saved_ != device;
  }
  ~curarray_binding() {
    if (switched_) cudaSetDevice(saved_);
  }
  curarray_binding(const curarray_binding&) = delete;
  curarray_binding& operator=(const curarray_binding&) = delete;
  bool ok() const { return ok_; }

 private:
  int saved_ = 0;
  bool ok_ = false;
  bool switched_ = false;
};

// Host scratch of n entries, released on every way out.
template <class E>
class curarray_scratch {
 public:
  explicit curarray_scratch(int n) : p_(new (std::nothrow) E[n]) {}
  ~curarray_scratch() { delete[] p_; }
  curarray_scratch(const curarray_scratch&) = delete;
  curarray_scratch& operator=(const curarray_scratch&) = delete;
  E* get() const { return p_; }

 private:
  E* p_;
};

template <class E>
bool curarray_to_host(E* dst, const E* src, int n) {
  return cudaMemcpy(dst, src, std::size_t(n) * sizeof(E), cudaMemcpyDeviceToHost) == cudaSuccess;
}

template <class E>
bool curarray_to_device(E* dst, const E* src, int n) {
  return cudaMemcpy(dst, src, std::size_t(n) * sizeof(E), cudaMemcpyHostToDevice) == cudaSuccess;
}

// Frees every device sub-array of the host list and clears the entries.
template <class T>
void curarray_free_subarrays(curarray<T>* q) {
  if (q->devarrays == nullptr) return;
  for (int i = 0; i < q->narrays; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
  }
}

}  // namespace detail

// ---- definitions ----

template <class T>
int curarray_new(curarray<T>** ptr, int n) {
  if (ptr == nullptr) return curarray_error_null;
  *ptr = nullptr;
  if (n < 0) return curarray_error_argument;
  int device = 0;
  cudaGetDevice(&device);
  curarray<T>* q = new (std::nothrow) curarray<T>;
  if (q == nullptr) return curarray_error_host_memory;
  q->device = device;
  q->narrays = n;
  q->lengths = new (std::nothrow) int[n];
  q->hostarrays = q->lengths == nullptr ? nullptr : new (std::nothrow) T*[n];
  q->devarrays = q->hostarrays == nullptr ? nullptr : new (std::nothrow) T*[n];
  if (q->devarrays == nullptr) {
    delete[] q->hostarrays;
    delete[] q->lengths;
    delete q;
    return curarray_error_host_memory;
  }
  for (int i = 0; i < n; ++i) {
    q->lengths[i] = 0;
    q->hostarrays[i] = nullptr;
    q->devarrays[i] = nullptr;
  }
  *ptr = q;
  return curarray_device_new(q);
}

template <class T>
int curarray_device_new(curarray<T>* q) {
  if (q == nullptr) return curarray_error_null;
  if (q->devptr != nullptr) {
    const int rc = curarray_device_delete(q);
    if (rc != curarray_ok) return rc;
  }
  cudaGetDevice(&q->device);
  curarray<T> tmp;
  tmp.device = q->device;
  tmp.narrays = q->narrays;
  const int n = q->narrays;
  int rc = curarray_ok;
  auto fail = [&rc](int code) {
    if (rc == curarray_ok) rc = code;
  };

  if (cudaMalloc(&tmp.lengths, std::size_t(n) * sizeof(int)) != cudaSuccess) {
    fail(curarray_error_device_memory);
  } else if (!detail::curarray_to_device(tmp.lengths, q->lengths, n)) {
    fail(curarray_error_copy);
  }
  for (int i = 0; i < n && rc == curarray_ok; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
    const int len = q->lengths[i];
    if (len <= 0) continue;
    if (cudaMalloc(&q->devarrays[i], std::size_t(len) * sizeof(T)) != cudaSuccess) {
      fail(curarray_error_device_memory);
    } else if (!detail::curarray_to_device(q->devarrays[i], q->hostarrays[i], len)) {
      fail(curarray_error_copy);
    }
  }
  if (rc == curarray_ok) {
    if (cudaMalloc(&tmp.devarrays, std::size_t(n) * sizeof(T*)) != cudaSuccess) {
      fail(curarray_error_device_memory);
    } else if (!detail::curarray_to_device(tmp.devarrays, q->devarrays, n)) {
      fail(curarray_error_copy);
    }
  }
  if (rc == curarray_ok) {
    if (cudaMalloc(&q->devptr, sizeof(curarray<T>)) != cudaSuccess) {
      fail(curarray_error_device_memory);
    } else if (!detail::curarray_to_device(q->devptr, &tmp, 1)) {
      fail(curarray_error_copy);
    }
  }
  if (rc != curarray_ok) {  // no half-made copy: release what was made
    detail::curarray_free_subarrays(q);
    cudaFree(tmp.devarrays);
    cudaFree(tmp.lengths);
    cudaFree(q->devptr);
    q->devptr = nullptr;
    q->device = -1;
  }
  return rc;
}

template <class T>
int curarray_resize_array(curarray<T>* q, int index, int length) {
  if (q == nullptr) return curarray_error_null;
  if (index < 0 || index >= q->narrays || length < 0) return curarray_error_argument;
  const int old = q->lengths[index];
  if (old == length) return curarray_ok;
  if (length == 0) {
    delete[] q->hostarrays[index];
    q->hostarrays[index] = nullptr;
    q->lengths[index] = 0;
    return curarray_ok;
  }
  T* fresh = new (std::nothrow) T[length];
  if (fresh == nullptr) return curarray_error_host_memory;
  const int kept = old < length ? old : length;
  for (int j = 0; j < kept; ++j) fresh[j] = q->hostarrays[index][j];
  for (int j = kept; j < length; ++j) fresh[j] = T(0);
  delete[] q->hostarrays[index];
  q->hostarrays[index] = fresh;
  q->lengths[index] = length;
  return curarray_ok;
}

template <class T>
int curarray_push(curarray<T>* q) {
  if (q == nullptr) return curarray_error_null;
  if (q->devptr == nullptr) return curarray_error_no_device_copy;
  const int n = q->narrays;
  int rc = curarray_ok;
  {
    detail::curarray_binding bind(q->device);
    curarray<T> tmp;
    detail::curarray_scratch<T*> dptr(n);
    detail::curarray_scratch<int> dlen(n);
    if (!bind.ok()) {
      rc = curarray_error_bind;
    } else if (!detail::curarray_to_host(&tmp, q->devptr, 1)) {
      rc = curarray_error_copy;
    } else if (dptr.get() == nullptr || dlen.get() == nullptr) {
      rc = curarray_error_host_memory;
    } else if (!detail::curarray_to_host(dptr.get(), tmp.devarrays, n) ||
               !detail::curarray_to_host(dlen.get(), tmp.lengths, n)) {
      rc = curarray_error_copy;
    }
    if (rc == curarray_ok) {
      T** const old = dptr.get();
      // New device sub-arrays for the entries that changed; the old ones stay
      // until the device lists point at the new ones.
      for (int i = 0; i < n && rc == curarray_ok; ++i) {
        if (q->lengths[i] == dlen.get()[i] && q->devarrays[i] == old[i]) continue;
        q->devarrays[i] = nullptr;
        if (q->lengths[i] > 0 && cudaMalloc(&q->devarrays[i], std::size_t(q->lengths[i]) * sizeof(T)) != cudaSuccess) {
          rc = curarray_error_device_memory;
        }
      }
      if (rc == curarray_ok) {
        for (int i = 0; i < n; ++i) {
          if (q->lengths[i] > 0 && !detail::curarray_to_device(q->devarrays[i], q->hostarrays[i], q->lengths[i])) {
            rc = curarray_error_copy;  // contents only: the layout is still sound
          }
        }
      }
      bool commit = false;
      if (rc != curarray_error_device_memory) {
        if (!detail::curarray_to_device(tmp.devarrays, q->devarrays, n)) {
          rc = curarray_error_copy;
        } else if (!detail::curarray_to_device(tmp.lengths, q->lengths, n)) {
          rc = curarray_error_copy;
          // Put the old pointers back; if even that fails, the device lists
          // name the new sub-arrays, so those are the ones to keep.
          commit = !detail::curarray_to_device(tmp.devarrays, old, n);
        } else {
          commit = true;
        }
      }
      for (int i = 0; i < n; ++i) {
        if (q->devarrays[i] == old[i]) continue;
        if (commit) {
          cudaFree(old[i]);
        } else {
          cudaFree(q->devarrays[i]);
          q->devarrays[i] = old[i];
        }
      }
      if (commit) {
        tmp.device = q->device;
        tmp.devptr = nullptr;
        tmp.narrays = q->narrays;
        tmp.hostarrays = nullptr;
        if (!detail::curarray_to_device(q->devptr, &tmp, 1) && rc == curarray_ok) rc = curarray_error_copy;
      }
    }
    cuda_errortrap("curarray_push cuda error:");
  }
  return rc;
}

template <class T>
int curarray_pull(curarray<T>* q) {
  if (q == nullptr) return curarray_error_null;
  if (q->devptr == nullptr) return curarray_error_no_device_copy;
  const int n = q->narrays;
  detail::curarray_binding bind(q->device);
  cuda_errortrap("dbg1");
  if (!bind.ok()) return curarray_error_bind;
  curarray<T> tmp;
  const bool record = detail::curarray_to_host(&tmp, q->devptr, 1);
  detail::curarray_scratch<T*> dptr(n);
  detail::curarray_scratch<int> dlen(n);
  cuda_errortrap("dbg2");
  if (!record) return curarray_error_copy;
  if (dptr.get() == nullptr || dlen.get() == nullptr) return curarray_error_host_memory;
  const bool lists =
      detail::curarray_to_host(dptr.get(), tmp.devarrays, n) && detail::curarray_to_host(dlen.get(), tmp.lengths, n);
  cuda_errortrap("dbg3");
  if (!lists) return curarray_error_copy;

  int rc = curarray_ok;
  for (int i = 0; i < n; ++i) {
    q->devarrays[i] = dptr.get()[i];
    const int len = dlen.get()[i];
    if (q->lengths[i] != len) {
      // New storage before the old is released: on failure the entry keeps
      // its old length and contents.
      T* fresh = len > 0 ? new (std::nothrow) T[len]() : nullptr;
      if (len > 0 && fresh == nullptr) {
        rc = curarray_error_host_memory;
        continue;
      }
      delete[] q->hostarrays[i];
      q->hostarrays[i] = fresh;
      q->lengths[i] = len;
    }
    if (q->hostarrays[i] != nullptr && q->devarrays[i] != nullptr) {
      if (!detail::curarray_to_host(q->hostarrays[i], q->devarrays[i], len)) rc = curarray_error_copy;
      if (cudaPeekAtLastError() != cudaSuccess) {  // the label costs more than the copy
        char label[50];
        std::snprintf(label, sizeof label, "%d dbg %d", i, q->lengths[i]);
        cuda_errortrap(label);
      }
    }
  }
  return rc;
}

template <class T>
int curarray_device_delete(curarray<T>* q) {
  if (q == nullptr) return curarray_error_null;
  if (q->devptr == nullptr) return curarray_error_no_device_copy;
  detail::curarray_binding bind(q->device);
  if (!bind.ok()) return curarray_error_bind;
  curarray<T> tmp;
  // Without the record the list addresses are unknown: keep everything, so
  // that a later call can still release it all.
  if (!detail::curarray_to_host(&tmp, q->devptr, 1)) return curarray_error_copy;
  detail::curarray_free_subarrays(q);
  cudaFree(tmp.devarrays);
  cudaFree(tmp.lengths);
  cudaFree(q->devptr);
  q->device = -1;
  q->devptr = nullptr;
  return curarray_ok;
}

template <class T>
void curarray_delete(curarray<T>** ptr) {
  if (ptr == nullptr || *ptr == nullptr) return;
  curarray<T>* q = *ptr;
  if (q->devptr != nullptr && curarray_device_delete(q) != curarray_ok) {
    // The bound device cannot be made current (it is gone), or its record
    // could not be read there. Device addresses are unique across devices,
    // so the record is read and its allocations released from the current
    // one; if the record stays unreadable, its lists cannot be found and only
    // what the host knows of is released.
    detail::curarray_binding bind(q->device);  // where it still can be
    curarray<T> tmp;
    if (detail::curarray_to_host(&tmp, q->devptr, 1)) {
      cudaFree(tmp.devarrays);
      cudaFree(tmp.lengths);
    }
    detail::curarray_free_subarrays(q);
    cudaFree(q->devptr);
    q->devptr = nullptr;
  }
  for (int i = 0; i < q->narrays; ++i) delete[] q->hostarrays[i];
  delete[] q->lengths;
  delete[] q->hostarrays;
  delete[] q->devarrays;
  delete q;
  *ptr = nullptr;
}

// The library's instantiation.
extern template struct curarray<int>;
extern template int curarray_new<int>(curarray<int>**, int);
extern template int curarray_device_new<int>(curarray<int>*);
extern template int curarray_resize_array<int>(curarray<int>*, int, int);
extern template int curarray_push<int>(curarray<int>*);
extern template int curarray_pull<int>(curarray<int>*);
extern template int curarray_device_delete<int>(curarray<int>*);
extern template void curarray_delete<int>(curarray<int>**);

}  // namespace zivirad
