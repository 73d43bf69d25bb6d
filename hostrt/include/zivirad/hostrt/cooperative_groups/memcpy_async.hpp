// Cooperative groups on the host backend: cg::memcpy_async and the waits.
// The copy is done by the time memcpy_async returns, each thread of the
// group copying its share; cg::wait syncs the group, so every thread then
// sees the whole copy, as on a GPU.
#pragma once

#include "zivirad/hostrt/cooperative_groups/groups.hpp"

#include <cstddef>
#include <cstring>

namespace cooperative_groups {

// Copies bytes from src to dst, as the threads of g together.
template <class Group, class Elem, class Bytes>
void memcpy_async(const Group& g, Elem* dst, const Elem* src, const Bytes& bytes) {
  const std::size_t n = static_cast<std::size_t>(bytes);
  const std::size_t threads = static_cast<std::size_t>(g.num_threads());
  const std::size_t r = static_cast<std::size_t>(g.thread_rank());
  const std::size_t share = (n + threads - 1) / threads;
  const std::size_t begin = r * share < n ? r * share : n;
  const std::size_t end = begin + share < n ? begin + share : n;
  if (end > begin)
    std::memcpy(reinterpret_cast<unsigned char*>(dst) + begin, reinterpret_cast<const unsigned char*>(src) + begin,
                end - begin);
}

// Waits for the group's copies, and for every thread of the group.
template <class Group>
void wait(const Group& g) {
  g.sync();
}
// Waits for all but the last Count copies: here all are done.
template <unsigned int Count, class Group>
void wait_prior(const Group& g) {
  g.sync();
}

}  // namespace cooperative_groups
