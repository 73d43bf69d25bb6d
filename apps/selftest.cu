// vureraru2-selftest: runs the library's self-test routines in module order.
//
//   vureraru2-selftest            run them all
//   vureraru2-selftest NAME...    run the named ones, in the order given
//   vureraru2-selftest --list     print the names
#include "zivirad/zivirad.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

struct selftest {
  const char* name;
  void (*run)();
};

constexpr selftest selftests[] = {
    {"test_cuarray", zivirad::test_cuarray},
    {"test_dbuff_rand_dpr32", zivirad::test_dbuff_rand_dpr32},
    {"test_riduduzor1", zivirad::test_riduduzor1},
    {"test_cucomp128_1", zivirad::cmp::test_cucomp128_1},
    {"test_cucomp64_1", zivirad::cmp::test_cucomp64_1},
    {"test_dprg32", zivirad::test_dprg32},
    {"test_dprg64", zivirad::test_dprg64},
    {"test_cuvect2_1", zivirad::test_cuvect2_1},
    {"test_cuvect2f_1", zivirad::test_cuvect2f_1},
    {"test_cudavect_logic1", zivirad::test_cudavect_logic1},
    {"test_cudavectf_logic1", zivirad::test_cudavectf_logic1},
};

const selftest* find(const char* name) {
  for (const auto& t : selftests)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

void run(const selftest& t) {
  std::printf("== %s\n", t.name);
  t.run();
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s [--list | NAME...]\n", argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& t : selftests) std::printf("%s\n", t.name);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (find(argv[i]) == nullptr) {
      std::fprintf(stderr, "%s: no self-test named '%s' (see --list)\n", argv[0], argv[i]);
      return 2;
    }
  }
  // One routine writes its array file there.
  std::error_code ec;
  std::filesystem::create_directories("test_scripts", ec);
  if (ec) {
    std::fprintf(stderr, "%s: cannot create ./test_scripts: %s\n", argv[0], ec.message().c_str());
    return 1;
  }
  if (argc == 1) {
    for (const auto& t : selftests) run(t);
  } else {
    for (int i = 1; i < argc; ++i) run(*find(argv[i]));
  }
  return 0;
}
