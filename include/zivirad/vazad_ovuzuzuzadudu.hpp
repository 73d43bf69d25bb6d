// Module vazad_ovuzuzuzadudu: the CUDA error trap.
#pragma once

#include "zivirad/constants.hpp"

namespace zivirad {

// Reads and clears the calling thread's pending CUDA error. With an error
// pending, prints "<msg> :<error text>" and a newline to standard output and
// returns 1; otherwise prints nothing and returns 0. Does not synchronise.
int cuda_errortrap(const char* msg);

}  // namespace zivirad
