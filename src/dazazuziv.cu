// Module dazazuziv: carries its copy of the namespace constants.
#include "zivirad/dazazuziv.hpp"
