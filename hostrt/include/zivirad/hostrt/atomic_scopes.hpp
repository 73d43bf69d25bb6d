// hostrt: the block- and system-scope forms of CUDA's atomics (atomicAdd_block,
// atomicCAS_system, ...). Host memory is coherent between all threads, so
// each is the device-scope atomic of <zivirad/hostrt_device.hpp> (or of a
// header declaring more overloads, such as half precision's).
#pragma once

#include "zivirad/hostrt_device.hpp"

namespace zivirad::hostrt::detail::atomic_scopes {
// Keeps val out of deduction: T comes from the address, as CUDA's overloads
// convert the value to the pointee.
template <class T>
struct same_type {
  using type = T;
};
}  // namespace zivirad::hostrt::detail::atomic_scopes

#define ZIVIRAD_HOSTRT_SCOPED_ATOMIC(name)                                                                      \
  template <class T>                                                                                            \
  inline T name##_block(T* address, typename zivirad::hostrt::detail::atomic_scopes::same_type<T>::type val) {  \
    return name(address, val);                                                                                  \
  }                                                                                                             \
  template <class T>                                                                                            \
  inline T name##_system(T* address, typename zivirad::hostrt::detail::atomic_scopes::same_type<T>::type val) { \
    return name(address, val);                                                                                  \
  }
ZIVIRAD_HOSTRT_SCOPED_ATOMIC(atomicAdd)
ZIVIRAD_HOSTRT_SCOPED_ATOMIC(atomicSub)
ZIVIRAD_HOSTRT_SCOPED_ATOMIC(atomicExch)
ZIVIRAD_HOSTRT_SCOPED_ATOMIC(atomicMin)
ZIVIRAD_HOSTRT_SCOPED_ATOMIC(atomicMax)
ZIVIRAD_HOSTRT_SCOPED_ATOMIC(atomicAnd)
ZIVIRAD_HOSTRT_SCOPED_ATOMIC(atomicOr)
ZIVIRAD_HOSTRT_SCOPED_ATOMIC(atomicXor)
#undef ZIVIRAD_HOSTRT_SCOPED_ATOMIC

inline unsigned int atomicInc_block(unsigned int* address, unsigned int val) { return atomicInc(address, val); }
inline unsigned int atomicInc_system(unsigned int* address, unsigned int val) { return atomicInc(address, val); }
inline unsigned int atomicDec_block(unsigned int* address, unsigned int val) { return atomicDec(address, val); }
inline unsigned int atomicDec_system(unsigned int* address, unsigned int val) { return atomicDec(address, val); }

template <class T>
inline T atomicCAS_block(T* address, typename zivirad::hostrt::detail::atomic_scopes::same_type<T>::type compare,
                         typename zivirad::hostrt::detail::atomic_scopes::same_type<T>::type val) {
  return atomicCAS(address, compare, val);
}
template <class T>
inline T atomicCAS_system(T* address, typename zivirad::hostrt::detail::atomic_scopes::same_type<T>::type compare,
                          typename zivirad::hostrt::detail::atomic_scopes::same_type<T>::type val) {
  return atomicCAS(address, compare, val);
}
