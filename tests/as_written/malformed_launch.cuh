// A malformed launch in a header, for the compile-fail checks of
// malformed_launches.cu: the error names this file and line.
#pragma once

inline void launch_from_header(int* p) {
  put<<<1>>>(p, 0);  // error: IN_HEADER
}
