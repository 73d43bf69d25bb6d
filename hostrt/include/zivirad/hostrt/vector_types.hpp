// hostrt: CUDA's built-in vector types (char1 .. double4), uint3, dim3 and the
// make_* functions, with CUDA's sizes and alignments (LP64).
#pragma once

// Aggregates: brace-initialisable, trivially copyable, members x, y, z, w.
// The alignment of each is CUDA's: a 2- or 4-vector is aligned to its size up
// to 16 bytes, a 1- or 3-vector to its element.
#define ZIVIRAD_HOSTRT_VECTOR_FAMILY(name, T, align2, align4)                   \
  struct alignas(sizeof(T)) name##1 {                                           \
    T x;                                                                        \
  };                                                                            \
  struct alignas(align2) name##2 {                                              \
    T x, y;                                                                     \
  };                                                                            \
  struct alignas(sizeof(T)) name##3 {                                           \
    T x, y, z;                                                                  \
  };                                                                            \
  struct alignas(align4) name##4 {                                              \
    T x, y, z, w;                                                               \
  };                                                                            \
  constexpr name##1 make_##name##1(T x) { return name##1 {x}; }                 \
  constexpr name##2 make_##name##2(T x, T y) { return name##2 {x, y}; }         \
  constexpr name##3 make_##name##3(T x, T y, T z) { return name##3 {x, y, z}; } \
  constexpr name##4 make_##name##4(T x, T y, T z, T w) { return name##4 {x, y, z, w}; }

ZIVIRAD_HOSTRT_VECTOR_FAMILY(char, signed char, 2, 4)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(uchar, unsigned char, 2, 4)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(short, short, 4, 8)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(ushort, unsigned short, 4, 8)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(int, int, 8, 16)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(uint, unsigned int, 8, 16)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(long, long int, 16, 16)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(ulong, unsigned long int, 16, 16)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(longlong, long long int, 16, 16)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(ulonglong, unsigned long long int, 16, 16)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(float, float, 8, 16)
ZIVIRAD_HOSTRT_VECTOR_FAMILY(double, double, 16, 16)
#undef ZIVIRAD_HOSTRT_VECTOR_FAMILY

// The 4-vectors of 8-byte elements with an explicit alignment of 16 or 32
// bytes, which newer CUDA releases add beside the 16-aligned originals.
#define ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(name, T, align) \
  struct alignas(align) name##4_##align##a {           \
    T x, y, z, w;                                      \
  };                                                   \
  constexpr name##4_##align##a make_##name##4_##align##a(T x, T y, T z, T w) { return name##4_##align##a{x, y, z, w}; }
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(long, long int, 16)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(long, long int, 32)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(ulong, unsigned long int, 16)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(ulong, unsigned long int, 32)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(longlong, long long int, 16)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(longlong, long long int, 32)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(ulonglong, unsigned long long int, 16)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(ulonglong, unsigned long long int, 32)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(double, double, 16)
ZIVIRAD_HOSTRT_VECTOR4_ALIGNED(double, double, 32)
#undef ZIVIRAD_HOSTRT_VECTOR4_ALIGNED

// A launch shape: unset extents are 1. Converts from and to uint3, as CUDA's.
struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
  constexpr operator uint3() const { return uint3{x, y, z}; }
};
