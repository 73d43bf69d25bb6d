// What CUDA's cooperative groups lack for the emulated GPU or for a group is
// absent on the host backend too: each case fails to compile.
#include <cooperative_groups.h>

namespace cg = cooperative_groups;

void kernel(int* out) {
#if defined(THIS_CLUSTER)
  // Clusters need compute capability 9.0; the emulated GPU has 8.0.
  out[0] = static_cast<int>(cg::this_cluster().num_blocks());
#elif defined(LARGE_TILE_SHUFFLE)
  // A tile of more than 32 threads has shfl, not shfl_down.
  const cg::thread_block_tile<64> tile = cg::tiled_partition<64>(cg::this_thread_block());
  out[0] = tile.shfl_down(out[0], 1);
#elif defined(LARGE_TILE_WIDE_VALUE)
  struct wide {
    double a, b;
  };
  const cg::thread_block_tile<128> tile = cg::tiled_partition<128>(cg::this_thread_block());
  out[0] = static_cast<int>(tile.shfl(wide{1.0, 2.0}, 0).a);
#endif
}
