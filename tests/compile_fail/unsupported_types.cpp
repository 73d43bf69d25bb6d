// Element types the library has no code for, refused at the call rather than
// at link time. Built with one of RECORD_DOUBLE, PLAIN_RECORD_DOUBLE,
// READ_DOUBLE, BUFFER_DOUBLE or CURARRAY_FLOAT defined.
#include "zivirad/divodururur.hpp"
#include "zivirad/riduririru_didi.hpp"

#include <cstdio>

void use_an_unsupported_type(FILE* fp, double* buffer) {
  zivirad::cuarray<int> shape;
  zivirad::cuarray<double> values;
  static_cast<void>(shape);
  static_cast<void>(values);
#if defined(RECORD_DOUBLE)
  zivirad::fwrite_ndarray(fp, &shape, &values);
#elif defined(PLAIN_RECORD_DOUBLE)
  const int sizes[] = {1};
  zivirad::fwrite_ndarray(fp, buffer, 1, sizes, 1);
#elif defined(READ_DOUBLE)
  zivirad::fread_ndarray(fp, &shape, &values);
#elif defined(BUFFER_DOUBLE)
  zivirad::dbuff_sum(buffer, 10);
#elif defined(CURARRAY_FLOAT)
  zivirad::curarray<float>* q = nullptr;
  zivirad::curarray_new(&q, 4);
#endif  // defined(RECORD_DOUBLE)
}
