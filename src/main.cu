// The test executable: prints the banner. The self-test routines are linked
// in for callers; vureraru2-selftest runs them.
#include <cstdio>

int main() {
  std::fputs("VURERARU2: Cuda Library Tests.\n", stdout);
  return 0;
}
