// Module vazad_ovuzuzuzadudu: the CUDA error trap.
#pragma once

#include "zivirad/constants.hpp"

namespace zivirad {

// Reads and clears the calling thread's pending CUDA error. With an error
// pending, prints "<msg> :<error text>" and a newline to standard output and
// returns 1; otherwise prints nothing and returns 0. Does not synchronise.
int cuda_errortrap(const char* msg);

namespace detail {
// The same for the library's own messages: with an error pending, prints
// format with label and the error's text for its two %s, and returns true.
bool report_pending_error(const char* format, const char* label);

// The form of the buffer wrappers' messages: "<label> error: <text>".
inline constexpr char wrapper_error_format[] = "%s error: %s\n";
}  // namespace detail

}  // namespace zivirad
