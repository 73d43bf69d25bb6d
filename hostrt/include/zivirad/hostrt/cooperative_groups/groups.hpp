// Cooperative groups on the host backend: thread_group (type-erased),
// thread_block, and what the other groups share: ranks, sync, exchanges.
#pragma once

#ifdef __NVCC__
#error \
    "zivirad/hostrt/cooperative_groups is the host stand-in for CUDA's cooperative groups: do not compile it with nvcc"
#endif  // __NVCC__

#include "zivirad/hostrt/emulated_device.hpp"
#include "zivirad/hostrt_device.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace cooperative_groups {

namespace details {

namespace hd = zivirad::hostrt::detail;

inline unsigned block_threads() { return blockDim.x * blockDim.y * blockDim.z; }
inline unsigned linear_thread() { return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x; }
inline unsigned long long linear_block() {
  return (static_cast<unsigned long long>(blockIdx.z) * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
}
inline unsigned long long grid_blocks() { return static_cast<unsigned long long>(gridDim.x) * gridDim.y * gridDim.z; }

// The kth set bit of mask (k < popcount(mask)).
inline unsigned nth_lane(unsigned mask, unsigned k) {
  for (; k > 0; --k) mask &= mask - 1;
  return static_cast<unsigned>(__builtin_ctz(mask));
}

// The bits of lanes picked from mask, packed in the order of mask's lanes.
inline unsigned pack_lanes(unsigned lanes, unsigned mask) {
  unsigned out = 0;
  for (unsigned bit = 1; mask != 0; mask &= mask - 1, bit <<= 1)
    if (lanes & (mask & (0u - mask))) out |= bit;
  return out;
}

// One exchange of any trivially copyable value, 8 bytes at a time: ex maps
// each 8-byte word of the caller to the word it receives.
template <class T, class Exchange>
T exchange_words(const T& value, Exchange ex) {
  static_assert(std::is_trivially_copyable_v<T>, "group shuffles take a trivially copyable type");
  constexpr std::size_t words = (sizeof(T) + 7) / 8;
  std::uint64_t w[words] = {};
  std::memcpy(w, &value, sizeof(T));
  for (std::size_t k = 0; k < words; ++k) w[k] = ex(w[k]);
  T out;
  std::memcpy(&out, w, sizeof(T));
  return out;
}

template <class T>
std::uint64_t word_of(const T& value) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "a match takes a value of at most 8 bytes");
  std::uint64_t w = 0;
  std::memcpy(&w, &value, sizeof(T));
  return w;
}

// Operations of the lanes `mask` of the caller's warp (the runner's warp
// exchange; arg an absolute lane for warp_shfl_idx). Each is a collective:
// every lane of mask takes part, and one that has exited is a barrier error.
inline std::uint64_t lanes_exchange(unsigned mask, hd::warp_op op, std::uint64_t word, int arg, int width = 32) {
  return hd::exchange_in_warp(mask, hd::whole_group(op), word, arg, width);
}
inline unsigned lanes_ballot(unsigned mask, bool predicate) {
  return static_cast<unsigned>(hd::exchange_in_warp(mask, hd::whole_group(hd::warp_ballot), predicate, 0, 32));
}
// The lanes of mask whose word equals the caller's: one broadcast and one
// ballot per distinct value.
inline unsigned lanes_match_any(unsigned mask, std::uint64_t word) {
  const unsigned me = 1u << (linear_thread() % 32);
  unsigned remaining = mask, mine = 0;
  while (remaining != 0) {
    const int leader = __builtin_ctz(remaining);
    const std::uint64_t v = lanes_exchange(mask, hd::warp_shfl_idx, word, leader);
    const unsigned same = lanes_ballot(mask, word == v) & remaining;
    if (same & me) mine = same;
    remaining &= ~same;
  }
  return mine;
}

// The lanes of the caller's warp that exist (a block's last warp may be short).
inline unsigned existing_lanes(unsigned warp_first) {
  const unsigned left = block_threads() - warp_first;
  return left >= 32 ? ~0u : (1u << left) - 1;
}

}  // namespace details

// What every group is as a thread_group: a kind and the threads it spans.
class thread_group {
 public:
  void sync() const {
    switch (kind_) {
      case kind::block: __syncthreads(); break;
      case kind::warp_tile:
      case kind::coalesced: details::lanes_exchange(mask_, details::hd::warp_sync, 0, 0); break;
      case kind::range_tile: details::hd::range_exchange(first_, count_, details::hd::warp_sync, 0, 0); break;
      case kind::grid: details::hd::grid_barrier(); break;
    }
  }
  unsigned long long thread_rank() const {
    switch (kind_) {
      case kind::block: return details::linear_thread();
      case kind::coalesced: return __builtin_popcount(mask_ & ((1u << (details::linear_thread() % 32)) - 1));
      case kind::grid: return details::linear_block() * details::block_threads() + details::linear_thread();
      default: return details::linear_thread() - first_;
    }
  }
  unsigned long long num_threads() const {
    switch (kind_) {
      case kind::coalesced: return __builtin_popcount(mask_);
      case kind::grid: return details::grid_blocks() * details::block_threads();
      default: return count_;
    }
  }
  unsigned long long size() const { return num_threads(); }

 protected:
  enum class kind : unsigned char { block, warp_tile, range_tile, coalesced, grid };
  thread_group(kind k, unsigned first, unsigned count, unsigned mask)
      : kind_(k), first_(first), count_(count), mask_(mask) {}

  kind kind_;
  unsigned first_;  // linear thread of rank 0 (a tile), of lane 0 (coalesced)
  unsigned count_;  // threads, for a tile or a block
  unsigned mask_;   // lanes of the warp, for a tile of up to 32 or coalesced

  friend thread_group tiled_partition(const thread_group& parent, unsigned tile_size);
};

// Memory a GPU older than 8.0 needs for tiles of more than 32 threads;
// accepted and unused here.
template <unsigned int MaxBlockSize = 1024>
struct block_tile_memory {};

class thread_block : public thread_group {
 public:
  static void sync() { __syncthreads(); }
  static unsigned int thread_rank() { return details::linear_thread(); }
  static unsigned int num_threads() { return details::block_threads(); }
  static unsigned int size() { return details::block_threads(); }
  static dim3 group_index() { return dim3(blockIdx.x, blockIdx.y, blockIdx.z); }
  static dim3 thread_index() { return dim3(threadIdx.x, threadIdx.y, threadIdx.z); }
  static dim3 dim_threads() { return blockDim; }
  static dim3 group_dim() { return blockDim; }

 private:
  thread_block() : thread_group(kind::block, 0, details::block_threads(), 0) {}
  friend thread_block this_thread_block();
  template <unsigned int MaxBlockSize>
  friend thread_block this_thread_block(block_tile_memory<MaxBlockSize>&);
};

inline thread_block this_thread_block() { return thread_block(); }
template <unsigned int MaxBlockSize>
inline thread_block this_thread_block(block_tile_memory<MaxBlockSize>&) {
  return thread_block();
}

// Waits for every thread of g.
template <class Group>
void sync(const Group& g) {
  g.sync();
}
template <class Group>
void synchronize(const Group& g) {
  g.sync();
}

template <class Group>
unsigned long long thread_rank(const Group& g) {
  return g.thread_rank();
}
template <class Group>
unsigned long long group_size(const Group& g) {
  return g.num_threads();
}

}  // namespace cooperative_groups
