// Cooperative groups on the host backend: cg::inclusive_scan and
// cg::exclusive_scan over tiles and coalesced groups.
#pragma once

#include "zivirad/hostrt/cooperative_groups/reduce.hpp"

#include <type_traits>

namespace cooperative_groups {

// Thread r gets op over the values of ranks 0 to r, in rank order.
template <class Group, class Arg, class Op>
auto inclusive_scan(const Group& g, Arg&& value, Op&& op) -> std::decay_t<decltype(op(value, value))> {
  using T = std::decay_t<decltype(op(value, value))>;
  T v = value;
  const unsigned n = static_cast<unsigned>(g.num_threads()), r = static_cast<unsigned>(g.thread_rank());
  for (unsigned step = 1; step < n; step <<= 1) {
    const T lower = details::shfl_up_of(g, v, step);
    if (r >= step) v = op(lower, v);
  }
  return v;
}

template <class Group, class Arg>
std::decay_t<Arg> inclusive_scan(const Group& g, Arg&& value) {
  return inclusive_scan(g, std::forward<Arg>(value), plus<std::decay_t<Arg>>());
}

// Thread r gets op over the values of ranks 0 to r - 1; rank 0, for which
// CUDA leaves the value undefined, gets a value-initialised T (0 for numbers).
template <class Group, class Arg, class Op>
auto exclusive_scan(const Group& g, Arg&& value, Op&& op) -> std::decay_t<decltype(op(value, value))> {
  using T = std::decay_t<decltype(op(value, value))>;
  const T inclusive = inclusive_scan(g, value, op);
  const T lower = details::shfl_up_of(g, inclusive, 1);
  return g.thread_rank() == 0 ? T() : lower;
}

template <class Group, class Arg>
std::decay_t<Arg> exclusive_scan(const Group& g, Arg&& value) {
  return exclusive_scan(g, std::forward<Arg>(value), plus<std::decay_t<Arg>>());
}

}  // namespace cooperative_groups
