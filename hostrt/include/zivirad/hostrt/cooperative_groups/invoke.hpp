// Cooperative groups on the host backend: cg::invoke_one and
// cg::invoke_one_broadcast.
#pragma once

#include "zivirad/hostrt/cooperative_groups/tiles.hpp"

#include <type_traits>
#include <utility>

namespace cooperative_groups {

// The thread of rank 0 calls fn(args...).
template <class Group, class Fn, class... Args>
void invoke_one(const Group& g, Fn&& fn, Args&&... args) {
  if (g.thread_rank() == 0) std::forward<Fn>(fn)(std::forward<Args>(args)...);
}

// The thread of rank 0 calls fn(args...); every thread of g gets its result.
template <class Group, class Fn, class... Args>
auto invoke_one_broadcast(const Group& g, Fn&& fn, Args&&... args)
    -> std::decay_t<decltype(fn(std::forward<Args>(args)...))> {
  using T = std::decay_t<decltype(fn(std::forward<Args>(args)...))>;
  T result{};
  if (g.thread_rank() == 0) result = std::forward<Fn>(fn)(std::forward<Args>(args)...);
  return g.shfl(result, 0);
}

}  // namespace cooperative_groups
