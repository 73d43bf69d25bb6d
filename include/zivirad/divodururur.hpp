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

namespace detail {
// The element types curarray has code for; the functions below refuse
// others at the call.
template <class T>
inline constexpr bool is_curarray_element = std::is_same_v<T, int>;

template <class T>
int create_curarray(curarray<T>** ptr, int n);
template <class T>
int create_device_copy(curarray<T>* q);
template <class T>
int resize_subarray(curarray<T>* q, int index, int length);
template <class T>
int push_curarray(curarray<T>* q);
template <class T>
int pull_curarray(curarray<T>* q);
template <class T>
int delete_device_copy(curarray<T>* q);
template <class T>
void delete_curarray(curarray<T>** ptr);
}  // namespace detail

// Creates an object with n empty sub-arrays bound to the current GPU and
// its device copy, stored in *ptr. If the host record or its lists cannot
// be allocated, or n < 0, *ptr is null. If only the device copy fails, *ptr
// holds an unbound object without a device copy (curarray_device_new can
// try again) and the result is negative.
template <class T>
int curarray_new(curarray<T>** ptr, int n) {
  static_assert(detail::is_curarray_element<T>, "curarray_new: curarray exists for int elements only");
  return detail::create_curarray(ptr, n);
}

// (Re)creates the device copy from the host contents on the current GPU and
// binds q to it. On failure everything it made is released again and q is
// left unbound without a device copy.
template <class T>
int curarray_device_new(curarray<T>* q) {
  static_assert(detail::is_curarray_element<T>, "curarray_device_new: curarray exists for int elements only");
  return detail::create_device_copy(q);
}

// Resizes host sub-array index to length elements, keeping the common prefix
// and zeroing new elements. A bad index, a negative length or a failed
// allocation changes nothing and gives a negative result.
template <class T>
int curarray_resize_array(curarray<T>* q, int index, int length) {
  static_assert(detail::is_curarray_element<T>, "curarray_resize_array: curarray exists for int elements only");
  return detail::resize_subarray(q, index, length);
}

// Makes the device side equal to the host side, reallocating exactly the
// device sub-arrays whose length changed. A pending CUDA error is printed as
// "curarray_push cuda error: :<text>". If a device allocation or a copy of
// the device lists fails, the device keeps its previous sub-arrays. The new
// sub-arrays are allocated before the old ones are released, so the device
// must hold the old and the new sizes of the resized sub-arrays at once.
template <class T>
int curarray_push(curarray<T>* q) {
  static_assert(detail::is_curarray_element<T>, "curarray_push: curarray exists for int elements only");
  return detail::push_curarray(q);
}

// Makes the host side equal to the device side. Traps "dbg1" after binding,
// "dbg2" after reading the record and allocating scratch, "dbg3" after
// reading the device lists, "<i> dbg <length>" after each sub-array copy.
// A failed read of the record or the lists changes nothing; a sub-array whose
// new host storage cannot be allocated keeps its old length and contents.
template <class T>
int curarray_pull(curarray<T>* q) {
  static_assert(detail::is_curarray_element<T>, "curarray_pull: curarray exists for int elements only");
  return detail::pull_curarray(q);
}

// Releases the device copy and unbinds q; the host data remain.
template <class T>
int curarray_device_delete(curarray<T>* q) {
  static_assert(detail::is_curarray_element<T>, "curarray_device_delete: curarray exists for int elements only");
  return detail::delete_device_copy(q);
}

// Releases everything, the object itself included, and sets *ptr to null;
// the device allocations also when the bound device can no longer be made
// current. Accepts a null *ptr.
template <class T>
void curarray_delete(curarray<T>** ptr) {
  static_assert(detail::is_curarray_element<T>, "curarray_delete: curarray exists for int elements only");
  detail::delete_curarray(ptr);
}

// Writes 0, 1, ..., length - 1 into every device sub-array of the device-side record q.
#if !ZIVIRAD_MODE_CUDA_CXX
ZIVIRAD_KERNEL void test_divodururur1_kf1(curarray<int>* q);
#endif  // !ZIVIRAD_MODE_CUDA_CXX

// Self-test: prints the sizes of five sub-arrays after two rounds of resizing.
void test_divodururur1();

// The library's instantiation.
extern template struct curarray<int>;

}  // namespace zivirad
