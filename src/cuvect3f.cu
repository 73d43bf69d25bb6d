// Module cuvect3f: the host self-test of the single-precision vectors and matrices.
#include "zivirad/cuvect3f.hpp"

#include <cstdio>
#include <cstdlib>

namespace zivirad {

namespace {

void print_vectors(const cuvect3f& a, const cuvect3f& b, const cuvect3f& c) {
  for (int i = 0; i < 3; ++i) std::printf("a[%d] = %1.3f, b[%d] = %1.3f, c[%d] = %1.3f\n", i, a[i], i, b[i], i, c[i]);
}

void print_dots_and_norms(const cuvect3f& a, const cuvect3f& b, const cuvect3f& c) {
  std::printf("c dot a = %1.3f, c dot b = %1.3f\n", cuvect3f_dot(c, a), cuvect3f_dot(c, b));
  std::printf("norm(a)=%1.3f, norm(b)=%1.3f, norm(c)=%1.3f\n", cuvect3f_norm(a), cuvect3f_norm(b), cuvect3f_norm(c));
}

void print_matrix(const char* name, const float* m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) std::printf("%s[%d,%d] = %1.3f\n", name, i, j, m[i + 3 * j]);
}

}  // namespace

void test_cudavectf_logic1() {
  std::puts("3 dim vector and matrix functional tests on host side");

  float ma[9];
  float mb[9];
  float mc[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Converted to float first, then scaled by 2^-31: every element lies in [0, 1].
      const float v = static_cast<float>(std::rand()) * 0x1p-31f;
      ma[i + 3 * j] = v;
      mb[i + 3 * j] = v;
    }
  }
  mat3f_inverse(mb);
  mat3f_mult(ma, mb, mc);
  print_matrix("ma", ma);
  print_matrix("mb", mb);
  print_matrix("mc", mc);

  cuvect3f a(1, 1, 1);
  cuvect3f b = mat3f_mult(ma, a);
  b = mat3f_mult(mb, b);
  for (int i = 0; i < 3; ++i) std::printf("a[%d] = %1.3f, b[%d] = %1.3f\n", i, a[i], i, b[i]);

  a = cuvect3f(1, 0, 1);
  b = cuvect3f(0, 1, -1);
  cuvect3f c = a + b;
  print_vectors(a, b, c);
  c = c / 2.0f;
  print_vectors(a, b, c);
  c = cuvect3f_cross(a, b);
  print_vectors(a, b, c);
  print_dots_and_norms(a, b, c);

  a = cuvect3f_normalize(a);
  b = cuvect3f_normalize(b);
  c = cuvect3f_normalize(c);
  print_vectors(a, b, c);
  print_dots_and_norms(a, b, c);
}

}  // namespace zivirad
