// CUDA's complex numbers on the host backend.
#pragma once
#ifndef CU_COMPLEX_H_
#define CU_COMPLEX_H_

#include "zivirad/hostrt/cu_complex.hpp"

#endif  // CU_COMPLEX_H_
