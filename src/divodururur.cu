// Module divodururur: the curarray instantiation, its kernel and its self-test.
#include "zivirad/divodururur.hpp"

#include <cstdio>

namespace zivirad {

template struct curarray<int>;

namespace detail {

namespace {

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

}  // namespace

template <class T>
int create_curarray(curarray<T>** ptr, int n) {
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
  return create_device_copy(q);
}

template <class T>
int create_device_copy(curarray<T>* q) {
  if (q == nullptr) return curarray_error_null;
  if (q->devptr != nullptr) {
    const int rc = delete_device_copy(q);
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
  } else if (!curarray_to_device(tmp.lengths, q->lengths, n)) {
    fail(curarray_error_copy);
  }
  for (int i = 0; i < n && rc == curarray_ok; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
    const int len = q->lengths[i];
    if (len <= 0) continue;
    if (cudaMalloc(&q->devarrays[i], std::size_t(len) * sizeof(T)) != cudaSuccess) {
      fail(curarray_error_device_memory);
    } else if (!curarray_to_device(q->devarrays[i], q->hostarrays[i], len)) {
      fail(curarray_error_copy);
    }
  }
  if (rc == curarray_ok) {
    if (cudaMalloc(&tmp.devarrays, std::size_t(n) * sizeof(T*)) != cudaSuccess) {
      fail(curarray_error_device_memory);
    } else if (!curarray_to_device(tmp.devarrays, q->devarrays, n)) {
      fail(curarray_error_copy);
    }
  }
  if (rc == curarray_ok) {
    if (cudaMalloc(&q->devptr, sizeof(curarray<T>)) != cudaSuccess) {
      fail(curarray_error_device_memory);
    } else if (!curarray_to_device(q->devptr, &tmp, 1)) {
      fail(curarray_error_copy);
    }
  }
  if (rc != curarray_ok) {  // no half-made copy: release what was made
    curarray_free_subarrays(q);
    cudaFree(tmp.devarrays);
    cudaFree(tmp.lengths);
    cudaFree(q->devptr);
    q->devptr = nullptr;
    q->device = -1;
  }
  return rc;
}

template <class T>
int resize_subarray(curarray<T>* q, int index, int length) {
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
int push_curarray(curarray<T>* q) {
  if (q == nullptr) return curarray_error_null;
  if (q->devptr == nullptr) return curarray_error_no_device_copy;
  const int n = q->narrays;
  int rc = curarray_ok;
  {
    curarray_binding bind(q->device);
    curarray<T> tmp;
    curarray_scratch<T*> dptr(n);
    curarray_scratch<int> dlen(n);
    if (!bind.ok()) {
      rc = curarray_error_bind;
    } else if (!curarray_to_host(&tmp, q->devptr, 1)) {
      rc = curarray_error_copy;
    } else if (dptr.get() == nullptr || dlen.get() == nullptr) {
      rc = curarray_error_host_memory;
    } else if (!curarray_to_host(dptr.get(), tmp.devarrays, n) || !curarray_to_host(dlen.get(), tmp.lengths, n)) {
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
          if (q->lengths[i] > 0 && !curarray_to_device(q->devarrays[i], q->hostarrays[i], q->lengths[i])) {
            rc = curarray_error_copy;  // contents only: the layout is still sound
          }
        }
      }
      bool commit = false;
      if (rc != curarray_error_device_memory) {
        if (!curarray_to_device(tmp.devarrays, q->devarrays, n)) {
          rc = curarray_error_copy;
        } else if (!curarray_to_device(tmp.lengths, q->lengths, n)) {
          rc = curarray_error_copy;
          // Put the old pointers back; if even that fails, the device lists
          // name the new sub-arrays, so those are the ones to keep.
          commit = !curarray_to_device(tmp.devarrays, old, n);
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
        if (!curarray_to_device(q->devptr, &tmp, 1) && rc == curarray_ok) rc = curarray_error_copy;
      }
    }
    cuda_errortrap("curarray_push cuda error:");
  }
  return rc;
}

template <class T>
int pull_curarray(curarray<T>* q) {
  if (q == nullptr) return curarray_error_null;
  if (q->devptr == nullptr) return curarray_error_no_device_copy;
  const int n = q->narrays;
  curarray_binding bind(q->device);
  cuda_errortrap("dbg1");
  if (!bind.ok()) return curarray_error_bind;
  curarray<T> tmp;
  const bool record = curarray_to_host(&tmp, q->devptr, 1);
  curarray_scratch<T*> dptr(n);
  curarray_scratch<int> dlen(n);
  cuda_errortrap("dbg2");
  if (!record) return curarray_error_copy;
  if (dptr.get() == nullptr || dlen.get() == nullptr) return curarray_error_host_memory;
  const bool lists = curarray_to_host(dptr.get(), tmp.devarrays, n) && curarray_to_host(dlen.get(), tmp.lengths, n);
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
      if (!curarray_to_host(q->hostarrays[i], q->devarrays[i], len)) rc = curarray_error_copy;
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
int delete_device_copy(curarray<T>* q) {
  if (q == nullptr) return curarray_error_null;
  if (q->devptr == nullptr) return curarray_error_no_device_copy;
  curarray_binding bind(q->device);
  if (!bind.ok()) return curarray_error_bind;
  curarray<T> tmp;
  // Without the record the list addresses are unknown: keep everything, so
  // that a later call can still release it all.
  if (!curarray_to_host(&tmp, q->devptr, 1)) return curarray_error_copy;
  curarray_free_subarrays(q);
  cudaFree(tmp.devarrays);
  cudaFree(tmp.lengths);
  cudaFree(q->devptr);
  q->device = -1;
  q->devptr = nullptr;
  return curarray_ok;
}

template <class T>
void delete_curarray(curarray<T>** ptr) {
  if (ptr == nullptr || *ptr == nullptr) return;
  curarray<T>* q = *ptr;
  if (q->devptr != nullptr && delete_device_copy(q) != curarray_ok) {
    // The bound device cannot be made current (it is gone), or its record
    // could not be read there. Device addresses are unique across devices,
    // so the record is read and its allocations released from the current
    // one; if the record stays unreadable, its lists cannot be found and only
    // what the host knows of is released.
    curarray_binding bind(q->device);  // where it still can be
    curarray<T> tmp;
    if (curarray_to_host(&tmp, q->devptr, 1)) {
      cudaFree(tmp.devarrays);
      cudaFree(tmp.lengths);
    }
    curarray_free_subarrays(q);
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

template int create_curarray<int>(curarray<int>**, int);
template int create_device_copy<int>(curarray<int>*);
template int resize_subarray<int>(curarray<int>*, int, int);
template int push_curarray<int>(curarray<int>*);
template int pull_curarray<int>(curarray<int>*);
template int delete_device_copy<int>(curarray<int>*);
template void delete_curarray<int>(curarray<int>**);

}  // namespace detail

ZIVIRAD_KERNEL void test_divodururur1_kf1(curarray<int>* q) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  const int stride = blockDim.x * gridDim.x;
  for (int i = g; i < q->narrays; i += stride) {
    const int n = q->lengths[i];
    int* a = q->devarrays[i];
    for (int j = 0; j < n; ++j) a[j] = j;
  }
}

void test_divodururur1() {
  std::printf("test_divodururur1:\n");
  curarray<int>* q = nullptr;
  curarray_new(&q, 100);
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));
  if (q == nullptr) return;

  for (int i = 0; i < 100; ++i) curarray_resize_array(q, i, 5);
  curarray_push(q);
  curarray_pull(q);
  cuda_errortrap("debug: error trap 2");
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, q->lengths[i]);

  for (int j = 0; j < 100; ++j) {
    curarray_resize_array(q, j, j % 5);
    cuda_errortrap("debug: error trap resize2");
  }
  curarray_push(q);
  curarray_pull(q);

  if (q->devptr != nullptr) launch_kernel(test_divodururur1_kf1, 128, 1, q->devptr);
  cuda_errortrap("debug: error trap kf1");
  curarray_pull(q);
  cuda_errortrap("debug: error trap pull2");
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, q->lengths[i]);

  curarray_delete(&q);
  cuda_errortrap("debug: error trap 3");
}

}  // namespace zivirad
