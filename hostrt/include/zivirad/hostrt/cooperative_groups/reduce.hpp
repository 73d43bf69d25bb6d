// Cooperative groups on the host backend: cg::reduce and its operators, over
// tiles and coalesced groups.
#pragma once

#include "zivirad/hostrt/cooperative_groups/tiles.hpp"

#include <type_traits>

namespace cooperative_groups {

template <class T>
struct plus {
  T operator()(const T& a, const T& b) const { return a + b; }
};
// The lesser and the greater value.
template <class T>
struct less {
  T operator()(const T& a, const T& b) const { return b < a ? b : a; }
};
template <class T>
struct greater {
  T operator()(const T& a, const T& b) const { return a < b ? b : a; }
};
template <class T>
struct bit_and {
  T operator()(const T& a, const T& b) const { return a & b; }
};
template <class T>
struct bit_or {
  T operator()(const T& a, const T& b) const { return a | b; }
};
template <class T>
struct bit_xor {
  T operator()(const T& a, const T& b) const { return a ^ b; }
};

// The values of every thread of g combined with op, the same bits on every
// thread: a tree in rank order, op(lower ranks, higher ranks) at each step,
// so op need be associative only.
template <class Group, class Arg, class Op>
auto reduce(const Group& g, Arg&& value, Op&& op) -> std::decay_t<decltype(op(value, value))> {
  using T = std::decay_t<decltype(op(value, value))>;
  T v = value;
  const unsigned n = static_cast<unsigned>(g.num_threads()), r = static_cast<unsigned>(g.thread_rank());
  for (unsigned step = 1; step < n; step <<= 1) {
    const T other = details::shfl_down_of(g, v, step);
    if ((r & (2 * step - 1)) == 0 && r + step < n) v = op(v, other);
  }
  return details::shfl_of(g, v, 0);
}

}  // namespace cooperative_groups
