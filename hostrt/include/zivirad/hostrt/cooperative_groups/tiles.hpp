// Cooperative groups on the host backend: thread_block_tile<N> (up to 32
// threads over the warp's exchange, 64 to 512 over a range of the block),
// coalesced_group and the partitions.
#pragma once

#include "zivirad/hostrt/cooperative_groups/groups.hpp"

namespace cooperative_groups {

namespace details {

template <unsigned N>
inline constexpr bool valid_tile_size = N >= 1 && N <= 512 && (N & (N - 1)) == 0;

// The lanes of the tile of N <= 32 threads starting at linear thread first
// (none for a larger tile).
template <unsigned N>
constexpr unsigned tile_lanes(unsigned first) {
  if constexpr (N > 32)
    return 0;
  else
    return (N == 32 ? ~0u : (1u << (N % 32)) - 1) << (first % 32);
}

// Makes tiles, whose constructors are not for users, and gives the
// collectives every tile's exchanges.
struct tile_access {
  template <class Tile>
  static Tile make(unsigned first, unsigned meta_rank, unsigned meta_size) {
    return Tile(first, meta_rank, meta_size);
  }
  template <class Tile, class T>
  static T exchange(const Tile& tile, const T& var, hd::warp_op op, int arg) {
    return tile.exchange(var, op, arg);
  }
};

}  // namespace details

template <unsigned int Size, class ParentT = void>
class thread_block_tile;

// A tile of Size threads: ranks in the block's linear order from first_.
template <unsigned int Size>
class thread_block_tile<Size, void> : public thread_group {
  static_assert(details::valid_tile_size<Size>, "a tile has a power of two of threads, 1 to 512");
  static constexpr bool in_warp = Size <= 32;

 public:
  void sync() const {
    if constexpr (in_warp)
      details::lanes_exchange(mask_, details::hd::warp_sync, 0, 0);
    else
      details::hd::range_exchange(first_, Size, details::hd::warp_sync, 0, 0);
  }
  unsigned int thread_rank() const {
    if constexpr (in_warp)
      return details::linear_thread() & (Size - 1);
    else
      return details::linear_thread() - first_;
  }
  static constexpr unsigned int num_threads() { return Size; }
  static constexpr unsigned int size() { return Size; }
  unsigned int meta_group_rank() const { return meta_rank_; }
  unsigned int meta_group_size() const { return meta_size_; }

  // Shuffles take any trivially copyable type (of at most 8 bytes in a tile
  // of more than 32, which has shfl alone, as in CUDA); the source rank of
  // shfl is taken modulo Size, and a source outside the tile gives the
  // caller's own value.
  template <class T>
  T shfl(T var, int srcRank) const {
    return exchange(var, details::hd::warp_shfl_idx, srcRank);
  }
  template <class T, unsigned S = Size, std::enable_if_t<(S <= 32), int> = 0>
  T shfl_up(T var, unsigned int delta) const {
    return exchange(var, details::hd::warp_shfl_up, static_cast<int>(delta));
  }
  template <class T, unsigned S = Size, std::enable_if_t<(S <= 32), int> = 0>
  T shfl_down(T var, unsigned int delta) const {
    return exchange(var, details::hd::warp_shfl_down, static_cast<int>(delta));
  }
  template <class T, unsigned S = Size, std::enable_if_t<(S <= 32), int> = 0>
  T shfl_xor(T var, unsigned int laneMask) const {
    return exchange(var, details::hd::warp_shfl_xor, static_cast<int>(laneMask));
  }

  int any(int predicate) const {
    if constexpr (in_warp)
      return details::lanes_ballot(mask_, predicate != 0) != 0;
    else
      return details::hd::range_exchange(first_, Size, details::hd::warp_ballot, predicate != 0, 0) != 0;
  }
  // Over the tile's threads that exist (a tile may run past the block's end).
  int all(int predicate) const {
    if constexpr (in_warp)
      return details::lanes_ballot(mask_, predicate != 0) == (mask_ & details::existing_lanes(first_ & ~31u));
    else
      return details::hd::range_exchange(first_, Size, details::hd::warp_ballot, predicate != 0, 0) == existing();
  }
  // Bit r for the thread of rank r.
  unsigned int ballot(int predicate) const {
    static_assert(in_warp, "ballot is for tiles of up to 32 threads");
    return details::lanes_ballot(mask_, predicate != 0) >> (first_ % 32);
  }
  template <class T>
  unsigned int match_any(T value) const {
    static_assert(in_warp, "match_any is for tiles of up to 32 threads");
    const unsigned lanes = mask_ & details::existing_lanes(first_ & ~31u);
    return details::lanes_match_any(lanes, details::word_of(value)) >> (first_ % 32);
  }
  template <class T>
  unsigned int match_all(T value, int& pred) const {
    static_assert(in_warp, "match_all is for tiles of up to 32 threads");
    const unsigned lanes = mask_ & details::existing_lanes(first_ & ~31u);
    const std::uint64_t w = details::word_of(value);
    const std::uint64_t first = details::lanes_exchange(mask_, details::hd::warp_shfl_idx, w, 0, Size);
    const unsigned same = details::lanes_ballot(mask_, w == first);
    pred = same == lanes;
    return pred ? lanes >> (first_ % 32) : 0u;
  }

 protected:
  thread_block_tile(unsigned first, unsigned meta_rank, unsigned meta_size)
      : thread_group(in_warp ? kind::warp_tile : kind::range_tile, first, Size, details::tile_lanes<Size>(first)),
        meta_rank_(meta_rank),
        meta_size_(meta_size) {}

 private:
  unsigned existing() const {
    const unsigned n = details::block_threads();
    return first_ + Size <= n ? Size : n - first_;
  }
  template <class T>
  T exchange(const T& var, details::hd::warp_op op, int arg) const {
    static_assert(in_warp || sizeof(T) <= 8, "tiles of more than 32 threads exchange values of at most 8 bytes");
    const unsigned mask = mask_;
    const unsigned first = first_;
    return details::exchange_words(var, [&](std::uint64_t w) {
      if constexpr (in_warp)
        return details::lanes_exchange(mask, op, w, arg, static_cast<int>(Size));
      else
        return details::hd::range_exchange(first, Size, op, w, arg);
    });
  }

  unsigned meta_rank_, meta_size_;

  friend struct details::tile_access;
};

// The type tiled_partition<Size>(parent) gives: a thread_block_tile<Size>.
template <unsigned int Size, class ParentT>
class thread_block_tile : public thread_block_tile<Size, void> {
 private:
  thread_block_tile(unsigned first, unsigned meta_rank, unsigned meta_size)
      : thread_block_tile<Size, void>(first, meta_rank, meta_size) {}
  friend struct details::tile_access;
};

template <unsigned int Size>
thread_block_tile<Size, thread_block> tiled_partition(const thread_block& block) {
  const unsigned t = details::linear_thread();
  return details::tile_access::make<thread_block_tile<Size, thread_block>>(t - t % Size, t / Size,
                                                                           (block.num_threads() + Size - 1) / Size);
}

template <unsigned int Size, unsigned int ParentSize, class P>
thread_block_tile<Size, thread_block_tile<ParentSize, P>> tiled_partition(
    const thread_block_tile<ParentSize, P>& parent) {
  static_assert(Size <= ParentSize, "a tile is partitioned into smaller tiles");
  const unsigned r = parent.thread_rank();
  return details::tile_access::make<thread_block_tile<Size, thread_block_tile<ParentSize, P>>>(
      details::linear_thread() - r % Size, r / Size, ParentSize / Size);
}

// Tiles of tile_size threads of a block or a tile, chosen at run time: up to
// 32 (a power of two) over the warp's exchange, otherwise over a range of
// the block. Another parent (a coalesced group, the grid) gives the caller
// alone.
inline thread_group tiled_partition(const thread_group& parent, unsigned tile_size) {
  const unsigned t = details::linear_thread();
  if (tile_size == 0 || (parent.kind_ != thread_group::kind::block && parent.kind_ != thread_group::kind::warp_tile &&
                         parent.kind_ != thread_group::kind::range_tile))
    return thread_group(thread_group::kind::range_tile, t, 1, 0);
  const unsigned parent_first = parent.kind_ == thread_group::kind::block ? 0 : parent.first_;
  const unsigned r = t - parent_first;
  const unsigned first = parent_first + r - r % tile_size;
  unsigned count = tile_size;
  if (parent.kind_ != thread_group::kind::block && first + count > parent_first + parent.count_)
    count = parent_first + parent.count_ - first;
  const bool warp = count == tile_size && tile_size <= 32 && (tile_size & (tile_size - 1)) == 0;
  if (warp) {
    const unsigned lanes = (tile_size == 32 ? ~0u : (1u << tile_size) - 1) << (first % 32);
    return thread_group(thread_group::kind::warp_tile, first, count, lanes);
  }
  return thread_group(thread_group::kind::range_tile, first, count, 0);
}

// The threads of a warp that are active together: ranks in lane order.
class coalesced_group : public thread_group {
 public:
  void sync() const { details::lanes_exchange(mask_, details::hd::warp_sync, 0, 0); }
  unsigned int thread_rank() const { return __builtin_popcount(mask_ & ((1u << lane()) - 1)); }
  unsigned int num_threads() const { return __builtin_popcount(mask_); }
  unsigned int size() const { return num_threads(); }
  unsigned int meta_group_rank() const { return 0; }
  unsigned int meta_group_size() const { return 1; }

  // Ranks of the group; a source outside it gives the caller's own value
  // (shfl takes its source modulo the group's size).
  template <class T>
  T shfl(T var, unsigned int srcRank) const {
    return from_lane(var, static_cast<int>(details::nth_lane(mask_, srcRank % num_threads())));
  }
  template <class T>
  T shfl_up(T var, unsigned int delta) const {
    const unsigned r = thread_rank();
    return from_lane(var, r >= delta ? static_cast<int>(details::nth_lane(mask_, r - delta)) : lane());
  }
  template <class T>
  T shfl_down(T var, unsigned int delta) const {
    const unsigned r = thread_rank();
    return from_lane(var, r + delta < num_threads() ? static_cast<int>(details::nth_lane(mask_, r + delta)) : lane());
  }
  int any(int predicate) const { return details::lanes_ballot(mask_, predicate != 0) != 0; }
  int all(int predicate) const { return details::lanes_ballot(mask_, predicate != 0) == mask_; }
  // Bit r for the thread of rank r.
  unsigned int ballot(int predicate) const {
    return details::pack_lanes(details::lanes_ballot(mask_, predicate != 0), mask_);
  }
  template <class T>
  unsigned int match_any(T value) const {
    return details::pack_lanes(details::lanes_match_any(mask_, details::word_of(value)), mask_);
  }
  template <class T>
  unsigned int match_all(T value, int& pred) const {
    const std::uint64_t w = details::word_of(value);
    const std::uint64_t first = details::lanes_exchange(mask_, details::hd::warp_shfl_idx, w, __builtin_ctz(mask_));
    pred = details::lanes_ballot(mask_, w == first) == mask_;
    return pred ? details::pack_lanes(mask_, mask_) : 0u;
  }

 private:
  explicit coalesced_group(unsigned lanes) : thread_group(kind::coalesced, details::linear_thread() & ~31u, 0, lanes) {}
  static int lane() { return static_cast<int>(details::linear_thread() % 32); }
  template <class T>
  T from_lane(const T& var, int src) const {
    const unsigned mask = mask_;
    return details::exchange_words(
        var, [&](std::uint64_t w) { return details::lanes_exchange(mask, details::hd::warp_shfl_idx, w, src); });
  }

  friend coalesced_group coalesced_threads();
  friend coalesced_group labeled_partition(const coalesced_group&, int);
  friend coalesced_group binary_partition(const coalesced_group&, bool);
  template <unsigned Size, class P>
  friend coalesced_group labeled_partition(const thread_block_tile<Size, P>&, int);
  template <unsigned Size, class P>
  friend coalesced_group binary_partition(const thread_block_tile<Size, P>&, bool);
};

namespace details {

// The exchanges the collectives build on, for every group that has them.
template <class Group, class T>
T shfl_of(const Group& g, const T& v, unsigned src) {
  return g.shfl(v, src);
}
template <class Group, class T>
T shfl_up_of(const Group& g, const T& v, unsigned delta) {
  return g.shfl_up(v, delta);
}
template <class Group, class T>
T shfl_down_of(const Group& g, const T& v, unsigned delta) {
  return g.shfl_down(v, delta);
}
template <unsigned Size, class P, class T>
T shfl_up_of(const thread_block_tile<Size, P>& g, const T& v, unsigned delta) {
  return tile_access::exchange(g, v, hd::warp_shfl_up, static_cast<int>(delta));
}
template <unsigned Size, class P, class T>
T shfl_down_of(const thread_block_tile<Size, P>& g, const T& v, unsigned delta) {
  return tile_access::exchange(g, v, hd::warp_shfl_down, static_cast<int>(delta));
}

}  // namespace details

// The caller's warp's threads that are here together: on the host, those
// that wait at this call once every thread of the block waits somewhere.
inline coalesced_group coalesced_threads() { return coalesced_group(__activemask()); }

// The threads of g with the caller's label form a group.
inline coalesced_group labeled_partition(const coalesced_group& g, int label) {
  return coalesced_group(details::lanes_match_any(g.mask_, details::word_of(label)));
}
template <unsigned Size, class P>
coalesced_group labeled_partition(const thread_block_tile<Size, P>& g, int label) {
  static_assert(Size <= 32, "labeled_partition is for tiles of up to 32 threads");
  const unsigned lanes = details::tile_lanes<Size>(details::linear_thread() - g.thread_rank()) &
                         details::existing_lanes(details::linear_thread() & ~31u);
  return coalesced_group(details::lanes_match_any(lanes, details::word_of(label)));
}

// The threads of g with the caller's predicate form a group.
inline coalesced_group binary_partition(const coalesced_group& g, bool predicate) {
  const unsigned yes = details::lanes_ballot(g.mask_, predicate);
  return coalesced_group(predicate ? yes : g.mask_ & ~yes);
}
template <unsigned Size, class P>
coalesced_group binary_partition(const thread_block_tile<Size, P>& g, bool predicate) {
  static_assert(Size <= 32, "binary_partition is for tiles of up to 32 threads");
  const unsigned lanes = details::tile_lanes<Size>(details::linear_thread() - g.thread_rank()) &
                         details::existing_lanes(details::linear_thread() & ~31u);
  const unsigned yes = details::lanes_ballot(lanes, predicate);
  return coalesced_group(predicate ? yes : lanes & ~yes);
}

}  // namespace cooperative_groups
