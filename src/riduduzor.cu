// Module riduduzor: the scalar helpers' self-test.
#include "zivirad/riduduzor.hpp"

#include <cstdio>

namespace zivirad {

void test_riduduzor1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace zivirad
