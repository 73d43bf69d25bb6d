// What the runtime calls of kernel_longjmp.cpp, where the jumps kernels make
// with longjmp and its kin are checked.
#pragma once

#include <csetjmp>

namespace zivirad::hostrt::detail {

// The longjmp that comes after the runtime's own (a sanitizer's or the C
// library's): for the runtime's jumps to its own points, left unchecked.
[[noreturn]] void next_longjmp(std::jmp_buf env, int value);

}  // namespace zivirad::hostrt::detail
