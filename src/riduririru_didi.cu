// Module riduririru_didi: array record files, buffer reductions, set-all and random fills.
#include "zivirad/riduririru_didi.hpp"

namespace zivirad {

// ---- array records: writer and reader ----


// ---- buffer reductions and set-all ----


// ---- random buffer fills ----


}  // namespace zivirad
