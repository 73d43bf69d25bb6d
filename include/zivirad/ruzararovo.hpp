// Module ruzararovo: the device array cuarray and its self-tests.
#pragma once

#include "zivirad/platform.hpp"

namespace zivirad {

}  // namespace zivirad
