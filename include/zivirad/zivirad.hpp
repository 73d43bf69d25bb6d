// The whole library: every module header.
#pragma once

#include "zivirad/platform.hpp"
#include "zivirad/constants.hpp"
#include "zivirad/dazazuziv.hpp"
#include "zivirad/vureraru2.hpp"
#include "zivirad/riduduzor.hpp"
#include "zivirad/vided_urez128.hpp"
#include "zivirad/vezid_ovaz64.hpp"
#include "zivirad/vazad_ovuzuzuzadudu.hpp"
#include "zivirad/vuvod_azerud.hpp"
#include "zivirad/cuvect2.hpp"
#include "zivirad/cuvect2f.hpp"
#include "zivirad/cuvect3.hpp"
#include "zivirad/cuvect3f.hpp"
#include "zivirad/cuvect4.hpp"
#include "zivirad/cuvect4f.hpp"
