// Short vectors of the host compiler for the small-matrix routines: each lane
// is rounded on its own, exactly as the same operation on a scalar.
#pragma once

// 1 where the compiler has GCC's vector extensions and compiles host code
// only; device code, and nvcc's host pass, take the scalar routines. (nvcc
// by __NVCC__: the host backend's .cu files define __CUDACC__ too.)
#if !defined(__NVCC__) && (defined(__GNUC__) || defined(__clang__))
#define ZIVIRAD_HOST_LANES 1
#else
#define ZIVIRAD_HOST_LANES 0
#endif

#if ZIVIRAD_HOST_LANES
#include <cstring>

namespace zivirad::detail::lanes {

// N values of T side by side; operators work lane by lane, a scalar operand
// stands for N copies of itself. Vectors wider than 16 bytes live only inside
// the bodies compiled for AVX2 or AVX-512.
template <class T, int N>
struct vec_of {
  typedef T type __attribute__((vector_size(N * sizeof(T))));
};
template <class T, int N>
using vec = typename vec_of<T, N>::type;

// Unaligned loads and stores of N consecutive values.
template <int N, class T>
inline vec<T, N> load(const T* p) {
  vec<T, N> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V, class T>
inline void store(T* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace zivirad::detail::lanes
#endif  // ZIVIRAD_HOST_LANES

// 1 where the host routines may pick an AVX2 or AVX-512 body at run time (x86
// GCC or clang). The AVX2 bodies have no FMA to pick, so their bits are those
// of SSE2. The compiler takes the AVX-512 target to include FMA, so every
// AVX-512 body, compiled under ZIVIRAD_TARGET_AVX512, turns contraction off
// itself, whatever the including file's flags (ZIVIRAD_NO_CONTRACT opens each
// body for clang).
#if ZIVIRAD_HOST_LANES && (defined(__x86_64__) || defined(__i386__))
#define ZIVIRAD_HOST_AVX 1
#include <immintrin.h>
#define ZIVIRAD_TARGET_AVX __attribute__((target("avx2")))
#if defined(__clang__)
#define ZIVIRAD_TARGET_AVX512 __attribute__((target("avx512f,avx512dq")))
#define ZIVIRAD_NO_CONTRACT _Pragma("clang fp contract(off)")
#else
#define ZIVIRAD_TARGET_AVX512 __attribute__((target("avx512f,avx512dq"), optimize("fp-contract=off")))
#define ZIVIRAD_NO_CONTRACT
#endif

// Around the AVX-512 bodies: GCC 12 warns of the undefined vectors its
// intrinsics start from.
#if defined(__clang__)
#define ZIVIRAD_AVX512_WARNINGS_OFF
#define ZIVIRAD_AVX512_WARNINGS_ON
#else
#define ZIVIRAD_AVX512_WARNINGS_OFF                                                    \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define ZIVIRAD_AVX512_WARNINGS_ON _Pragma("GCC diagnostic pop")
#endif

namespace zivirad::detail::lanes {
// Whether this CPU and its OS run the AVX2 bodies; asked once.
inline bool have_avx() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
// The same for the AVX-512 bodies (foundation and doubleword/quadword).
inline bool have_avx512() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0;
  }();
  return yes;
}
// The same, read without a guard where a routine is called per matrix.
inline const bool cpu_has_avx512 = have_avx512();
inline const bool cpu_has_avx = have_avx();
}  // namespace zivirad::detail::lanes
#else
#define ZIVIRAD_HOST_AVX 0
#endif
