// A kernel of a static library of its own, which includes <assert.h> before
// the runtime: its failed assert must still end the launch, not the process.
#undef NDEBUG
#include <assert.h>

#include "zivirad/platform.hpp"

// The thread of global index fail_global fails.
void library_assert_kf(int fail_global) {
  assert(blockIdx.x * blockDim.x + threadIdx.x != static_cast<unsigned>(fail_global));
}
