// Module cuvect4f: four-dimensional float vectors and matrices. The module is
// all inline in its header and has no self-test; this unit compiles the header
// for host and device.
#include "zivirad/cuvect4f.hpp"
