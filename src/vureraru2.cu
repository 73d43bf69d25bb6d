// Module vureraru2: carries its copy of the namespace constants.
#include "zivirad/vureraru2.hpp"
