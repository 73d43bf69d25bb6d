// The namespace constants every module carries: launch defaults and special values.
#pragma once

#include "zivirad/qualifiers.hpp"

namespace zivirad {

// Namespace-scope constexpr: internal linkage, so each module has its own
// copy, and usable in device code as well as on the host.
static constexpr int davad_defnblocks = 256;   // default blocks of a launch
static constexpr int davad_defnthreads = 512;  // default threads per block
static constexpr int davad_defcputhreads = 8;  // a host thread count the library keeps for callers

static constexpr double nan = __builtin_nan("");   // 0x7FF8000000000000
static constexpr float fnan = __builtin_nanf("");  // 0x7FC00000
static constexpr double inf = __builtin_inf();     // 0x7FF0000000000000
static constexpr float finf = __builtin_inff();    // 0x7F800000

// One unit in the last place above the double nearest the circle constant;
// printed with "%1.16f" it reads 3.1415926535897936.
static constexpr double pi = 0x1.921fb54442d19p+1;  // 0x400921FB54442D19
static constexpr float pif = 0x1.921fb6p+1f;        // 0x40490FDB

}  // namespace zivirad
