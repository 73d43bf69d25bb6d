// Module cuvect2f: two-dimensional float vectors and matrices. Everything but
// the self-test is inline in the header.
#include "zivirad/cuvect2f.hpp"

namespace zivirad {

void test_cuvect2f_1() {}

}  // namespace zivirad
