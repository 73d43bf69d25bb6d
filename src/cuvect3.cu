// Module cuvect3: the host self-test of the double-precision vectors and matrices.
#include "zivirad/cuvect3.hpp"

#include <cstdio>
#include <cstdlib>

namespace zivirad {

namespace {

void print_vectors(const cuvect3& a, const cuvect3& b, const cuvect3& c) {
  for (int i = 0; i < 3; ++i) std::printf("a[%d] = %1.3f, b[%d] = %1.3f, c[%d] = %1.3f\n", i, a[i], i, b[i], i, c[i]);
}

void print_dots_and_norms(const cuvect3& a, const cuvect3& b, const cuvect3& c) {
  std::printf("c dot a = %1.3f, c dot b = %1.3f\n", cuvect3_dot(c, a), cuvect3_dot(c, b));
  std::printf("norm(a)=%1.3f, norm(b)=%1.3f, norm(c)=%1.3f\n", cuvect3_norm(a), cuvect3_norm(b), cuvect3_norm(c));
}

void print_matrix(const char* name, const double* m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) std::printf("%s[%d,%d] = %1.3f\n", name, i, j, m[i + 3 * j]);
}

}  // namespace

void test_cudavect_logic1() {
  std::puts("3 dim vector and matrix functional tests on host side");

  double ma[9];
  double mb[9];
  double mc[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double v = static_cast<double>(std::rand()) / 2147483647.0;
      ma[i + 3 * j] = v;
      mb[i + 3 * j] = v;
    }
  }
  mat3_inverse(mb);
  mat3_mult(ma, mb, mc);
  print_matrix("ma", ma);
  print_matrix("mb", mb);
  print_matrix("mc", mc);

  cuvect3 a(1, 1, 1);
  cuvect3 b = mat3_mult(ma, a);
  b = mat3_mult(mb, b);
  for (int i = 0; i < 3; ++i) std::printf("a[%d] = %1.3f, b[%d] = %1.3f\n", i, a[i], i, b[i]);

  a = cuvect3(1, 0, 1);
  b = cuvect3(0, 1, -1);
  cuvect3 c = a + b;
  print_vectors(a, b, c);
  c = c / 2.0;
  print_vectors(a, b, c);
  c = cuvect3_cross(a, b);
  print_vectors(a, b, c);
  print_dots_and_norms(a, b, c);

  a = cuvect3_normalize(a);
  b = cuvect3_normalize(b);
  c = cuvect3_normalize(c);
  print_vectors(a, b, c);
  print_dots_and_norms(a, b, c);
}

}  // namespace zivirad
