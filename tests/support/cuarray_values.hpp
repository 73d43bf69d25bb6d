// cuarray from and to std::vector, for tests.
#pragma once

#include "zivirad/ruzararovo.hpp"

#include <vector>

namespace zivirad::test {

template <class T>
cuarray<T> make_array(const std::vector<T>& values) {
  cuarray<T> a;
  // Sets length, which bounds the copy below; an empty vector copies nothing.
  a.resize(static_cast<int>(values.size()));
  for (int i = 0; i < a.length; ++i) a.data[i] = values[i];
  return a;
}

template <class T>
std::vector<T> values_of(const cuarray<T>& a) {
  // An array without storage gives an empty vector, whatever its length.
  return a.data == nullptr ? std::vector<T>() : std::vector<T>(a.data, a.data + a.length);
}

}  // namespace zivirad::test
