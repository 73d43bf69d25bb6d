// Module vureraru2: no operations of its own, only the namespace constants.
#pragma once

#include "zivirad/constants.hpp"
