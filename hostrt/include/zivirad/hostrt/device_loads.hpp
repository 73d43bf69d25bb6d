// hostrt: CUDA's loads and stores with cache hints (__ldg, __ldcg, __ldca,
// __ldcs, __ldlu, __ldcv, __stwb, __stcg, __stcs, __stwt) for the scalar and
// vector types CUDA has them for. The host has no caches to steer: each is a
// plain load or store.
#pragma once

#include "zivirad/hostrt/vector_types.hpp"

#define ZIVIRAD_HOSTRT_LOAD_STORE(T)                    \
  inline T __ldg(const T* ptr) { return *ptr; }         \
  inline T __ldcg(const T* ptr) { return *ptr; }        \
  inline T __ldca(const T* ptr) { return *ptr; }        \
  inline T __ldcs(const T* ptr) { return *ptr; }        \
  inline T __ldlu(const T* ptr) { return *ptr; }        \
  inline T __ldcv(const T* ptr) { return *ptr; }        \
  inline void __stwb(T* ptr, T value) { *ptr = value; } \
  inline void __stcg(T* ptr, T value) { *ptr = value; } \
  inline void __stcs(T* ptr, T value) { *ptr = value; } \
  inline void __stwt(T* ptr, T value) { *ptr = value; }

ZIVIRAD_HOSTRT_LOAD_STORE(char)
ZIVIRAD_HOSTRT_LOAD_STORE(signed char)
ZIVIRAD_HOSTRT_LOAD_STORE(short)
ZIVIRAD_HOSTRT_LOAD_STORE(int)
ZIVIRAD_HOSTRT_LOAD_STORE(long)
ZIVIRAD_HOSTRT_LOAD_STORE(long long)
ZIVIRAD_HOSTRT_LOAD_STORE(unsigned char)
ZIVIRAD_HOSTRT_LOAD_STORE(unsigned short)
ZIVIRAD_HOSTRT_LOAD_STORE(unsigned int)
ZIVIRAD_HOSTRT_LOAD_STORE(unsigned long)
ZIVIRAD_HOSTRT_LOAD_STORE(unsigned long long)
ZIVIRAD_HOSTRT_LOAD_STORE(char2)
ZIVIRAD_HOSTRT_LOAD_STORE(char4)
ZIVIRAD_HOSTRT_LOAD_STORE(short2)
ZIVIRAD_HOSTRT_LOAD_STORE(short4)
ZIVIRAD_HOSTRT_LOAD_STORE(int2)
ZIVIRAD_HOSTRT_LOAD_STORE(int4)
ZIVIRAD_HOSTRT_LOAD_STORE(longlong2)
ZIVIRAD_HOSTRT_LOAD_STORE(uchar2)
ZIVIRAD_HOSTRT_LOAD_STORE(uchar4)
ZIVIRAD_HOSTRT_LOAD_STORE(ushort2)
ZIVIRAD_HOSTRT_LOAD_STORE(ushort4)
ZIVIRAD_HOSTRT_LOAD_STORE(uint2)
ZIVIRAD_HOSTRT_LOAD_STORE(uint4)
ZIVIRAD_HOSTRT_LOAD_STORE(ulonglong2)
ZIVIRAD_HOSTRT_LOAD_STORE(float)
ZIVIRAD_HOSTRT_LOAD_STORE(float2)
ZIVIRAD_HOSTRT_LOAD_STORE(float4)
ZIVIRAD_HOSTRT_LOAD_STORE(double)
ZIVIRAD_HOSTRT_LOAD_STORE(double2)
#undef ZIVIRAD_HOSTRT_LOAD_STORE
