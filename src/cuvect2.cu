// Module cuvect2: two-dimensional double vectors and matrices. Everything but
// the self-test is inline in the header.
#include "zivirad/cuvect2.hpp"

namespace zivirad {

void test_cuvect2_1() {}

}  // namespace zivirad
