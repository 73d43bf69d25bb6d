// An internal header of the host backend, included on its own rather than
// through zivirad/hostrt/internal.hpp: refused with what to include instead.
#include "zivirad/hostrt/detail/launch.hpp"
