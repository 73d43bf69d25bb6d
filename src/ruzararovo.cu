// Module ruzararovo: the device array's kernel and self-tests.
#include "zivirad/ruzararovo.hpp"

namespace zivirad {

}  // namespace zivirad
