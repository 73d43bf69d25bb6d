// hostrt: CUDA's warp match and reduce functions (__match_any_sync,
// __match_all_sync, __reduce_add_sync, ...), built on the warp exchange of
// <zivirad/hostrt_device.hpp>: each lane reads every taking-part lane's value
// by shuffles, then computes the result itself.
//
// The lanes that take part are those of mask that exist in the block (as for
// the votes). Values compare as bits: a match of floats tells -0 from +0 and
// finds equal NaNs equal.
#pragma once

#include "zivirad/hostrt_device.hpp"

#include <cstdint>

namespace zivirad::hostrt::detail::warp_reduce {

// The value of every lane taking part, by lane; returns the mask of those lanes.
inline unsigned warp_gather(unsigned mask, std::uint64_t bits, std::uint64_t (&values)[32]) {
  const unsigned lanes = static_cast<unsigned>(exchange_in_warp(mask, warp_ballot, 1, 0, 32));
  for (unsigned rest = lanes; rest != 0; rest &= rest - 1) {
    const int lane = __builtin_ctz(rest);
    values[lane] = exchange_in_warp(mask, warp_shfl_idx, bits, lane, 32);
  }
  return lanes;
}

template <class T>
unsigned match_any(unsigned mask, T value) {
  static_assert(shuffle_type<T>, "__match_any_sync takes a 32- or 64-bit integer or floating value");
  std::uint64_t values[32];
  const std::uint64_t mine = to_bits(value);
  const unsigned lanes = warp_gather(mask, mine, values);
  unsigned same = 0;
  for (unsigned rest = lanes; rest != 0; rest &= rest - 1) {
    const int lane = __builtin_ctz(rest);
    if (values[lane] == mine) same |= 1u << lane;
  }
  return same;
}

template <class T>
unsigned match_all(unsigned mask, T value, int* pred) {
  static_assert(shuffle_type<T>, "__match_all_sync takes a 32- or 64-bit integer or floating value");
  std::uint64_t values[32];
  const std::uint64_t mine = to_bits(value);
  const unsigned lanes = warp_gather(mask, mine, values);
  bool all = true;
  for (unsigned rest = lanes; rest != 0; rest &= rest - 1) all = all && values[__builtin_ctz(rest)] == mine;
  *pred = all;
  return all ? mask : 0u;
}

// op over the values of the lanes taking part, in lane order.
template <class T, class Op>
T reduce(unsigned mask, T value, Op op) {
  std::uint64_t values[32];
  const unsigned lanes = warp_gather(mask, to_bits(value), values);
  T r = from_bits<T>(values[__builtin_ctz(lanes)]);
  for (unsigned rest = lanes & (lanes - 1); rest != 0; rest &= rest - 1)
    r = op(r, from_bits<T>(values[__builtin_ctz(rest)]));
  return r;
}

}  // namespace zivirad::hostrt::detail::warp_reduce

#define ZIVIRAD_HOSTRT_MATCH(T)                                                 \
  inline unsigned int __match_any_sync(unsigned int mask, T value) {            \
    return zivirad::hostrt::detail::warp_reduce::match_any(mask, value);        \
  }                                                                             \
  inline unsigned int __match_all_sync(unsigned int mask, T value, int* pred) { \
    return zivirad::hostrt::detail::warp_reduce::match_all(mask, value, pred);  \
  }
ZIVIRAD_HOSTRT_MATCH(int)
ZIVIRAD_HOSTRT_MATCH(unsigned int)
ZIVIRAD_HOSTRT_MATCH(long)
ZIVIRAD_HOSTRT_MATCH(unsigned long)
ZIVIRAD_HOSTRT_MATCH(long long)
ZIVIRAD_HOSTRT_MATCH(unsigned long long)
ZIVIRAD_HOSTRT_MATCH(float)
ZIVIRAD_HOSTRT_MATCH(double)
#undef ZIVIRAD_HOSTRT_MATCH

// Sums wrap, as 32-bit sums do on the GPU.
inline unsigned int __reduce_add_sync(unsigned int mask, unsigned int value) {
  return zivirad::hostrt::detail::warp_reduce::reduce(mask, value, [](unsigned a, unsigned b) { return a + b; });
}
inline int __reduce_add_sync(unsigned int mask, int value) {
  return static_cast<int>(__reduce_add_sync(mask, static_cast<unsigned int>(value)));
}
inline unsigned int __reduce_min_sync(unsigned int mask, unsigned int value) {
  return zivirad::hostrt::detail::warp_reduce::reduce(mask, value,
                                                      [](unsigned a, unsigned b) { return b < a ? b : a; });
}
inline int __reduce_min_sync(unsigned int mask, int value) {
  return zivirad::hostrt::detail::warp_reduce::reduce(mask, value, [](int a, int b) { return b < a ? b : a; });
}
inline unsigned int __reduce_max_sync(unsigned int mask, unsigned int value) {
  return zivirad::hostrt::detail::warp_reduce::reduce(mask, value,
                                                      [](unsigned a, unsigned b) { return b > a ? b : a; });
}
inline int __reduce_max_sync(unsigned int mask, int value) {
  return zivirad::hostrt::detail::warp_reduce::reduce(mask, value, [](int a, int b) { return b > a ? b : a; });
}
inline unsigned int __reduce_and_sync(unsigned int mask, unsigned int value) {
  return zivirad::hostrt::detail::warp_reduce::reduce(mask, value, [](unsigned a, unsigned b) { return a & b; });
}
inline unsigned int __reduce_or_sync(unsigned int mask, unsigned int value) {
  return zivirad::hostrt::detail::warp_reduce::reduce(mask, value, [](unsigned a, unsigned b) { return a | b; });
}
inline unsigned int __reduce_xor_sync(unsigned int mask, unsigned int value) {
  return zivirad::hostrt::detail::warp_reduce::reduce(mask, value, [](unsigned a, unsigned b) { return a ^ b; });
}
