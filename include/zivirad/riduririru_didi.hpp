// Module riduririru_didi: array record files, and kernels over float buffers in device memory.
#pragma once

#include "zivirad/platform.hpp"
#include "zivirad/ruzararovo.hpp"

#include <cstdio>

namespace zivirad {

// ---- array records: writer and reader ----


// ---- buffer reductions and set-all ----


// ---- random buffer fills ----


}  // namespace zivirad
