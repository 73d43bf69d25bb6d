// The whole library: every module header.
#pragma once

#include "zivirad/platform.hpp"
#include "zivirad/constants.hpp"
#include "zivirad/dazazuziv.hpp"
#include "zivirad/vureraru2.hpp"
#include "zivirad/riduduzor.hpp"
#include "zivirad/vazad_ovuzuzuzadudu.hpp"
#include "zivirad/cuvect3.hpp"
#include "zivirad/cuvect3f.hpp"
