// vureraru2-selftest: runs the library's self-test routines in module order.
//
//   vureraru2-selftest            run them all
//   vureraru2-selftest NAME...    run the named ones, in the order given
//   vureraru2-selftest --list     print the names
//   vureraru2-selftest --check [NAME...]
//                                 run them (all, or the named ones) and
//                                 compare their output with the documented
//                                 lines; with all of them, the test
//                                 executable's banner too
//
// A run ends with a line that says how many routines ran, such as
// "-- 12 self-tests ran". Any other argument is refused with the usage, and
// nothing runs. The routines that write files (writes_test_scripts below)
// write under ./test_scripts: the runner makes that folder in its working
// directory just before such a routine runs, and only then; when it cannot (a
// read-only directory) the other routines still run and the closing line
// names the ones that could not. --check runs the routines with their output
// captured and compares it, line by line, with selftest_expected.hpp (timings
// and the matrices drawn from rand() match any number), printing one verdict
// per routine: "ok", or "DIFFERS" with the first line that differs. Exit
// status 0 when all ran and their output was written, 1 when output was lost
// (a full disk, a closed standard output, also for --list and --help), a
// routine could not run or --check found a difference, 2 for a bad command
// line.
#include "zivirad/zivirad.hpp"

#include "selftest_expected.hpp"
#include "selftest_runner.hpp"

namespace {

using zivirad::apps::selftest;

namespace expected = zivirad::selftest_expected;

constexpr selftest selftests[] = {
    {"test_cuarray", zivirad::test_cuarray, expected::test_cuarray},
    {"test_dbuff_rand_dpr32", zivirad::test_dbuff_rand_dpr32, expected::test_dbuff_rand_dpr32},
    {"test_riduduzor1", zivirad::test_riduduzor1, expected::test_riduduzor1},
    {"test_divodururur1", zivirad::test_divodururur1, expected::test_divodururur1},
    {"test_cucomp128_1", zivirad::cmp::test_cucomp128_1, expected::test_cucomp128_1},
    {"test_cucomp64_1", zivirad::cmp::test_cucomp64_1, expected::test_cucomp64_1},
    {"test_dprg32", zivirad::test_dprg32, expected::test_dprg32},
    {"test_dprg64", zivirad::test_dprg64, expected::test_dprg64},
    {"test_cuvect2_1", zivirad::test_cuvect2_1, expected::test_cuvect2_1},
    {"test_cuvect2f_1", zivirad::test_cuvect2f_1, expected::test_cuvect2_1},
    {"test_cudavect_logic1", zivirad::test_cudavect_logic1, expected::test_cudavect_logic1},
    {"test_cudavectf_logic1", zivirad::test_cudavectf_logic1, expected::test_cudavect_logic1},
};

// Routines that write under zivirad::selftest_folder: the folder is made
// before the first of them runs, and only then.
constexpr const char* writes_test_scripts[] = {
    "test_dbuff_rand_dpr32",
};

constexpr const char help[] =
    "Runs the library's self-test routines: all of them in module order, or the NAMEs\n"
    "given, in that order. Each prints its output under a line \"== NAME\"; the run\n"
    "ends with \"-- N self-tests ran\".\n"
    "\n"
    "  --list     print the routines' names, one a line\n"
    "  --check    run them with their output captured and compare it, line by line,\n"
    "             with the documented output; with all of them, the banner of the\n"
    "             test executable vureraru2 too. One verdict a routine: \"ok\", or\n"
    "             \"DIFFERS\" and the first line that differs\n"
    "  --help     print this\n"
    "\n"
    "Files: test_dbuff_rand_dpr32 writes test_scripts/test_dbuff_rand_dpr32.bin in the\n"
    "working directory (two array records of 5000 x 5000 floats: a uniform fill, then\n"
    "a normal one), making test_scripts/ just before it runs; no other routine writes.\n"
    "\n"
    "Exit status: 0 when every routine ran (and with --check matched), 1 when output\n"
    "was lost, a routine could not run or --check found a difference, 2 for a bad\n"
    "command line (nothing runs).\n";

}  // namespace

int main(int argc, char** argv) {
  zivirad::apps::selftest_runner runner{selftests, std::size(selftests), writes_test_scripts,
                                        std::size(writes_test_scripts), zivirad::selftest_folder};
  // The test executable, installed beside this program.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) runner.banner_program = (self.parent_path() / "vureraru2").string();
  runner.banner = expected::banner;
  runner.help = help;
  return runner.main(argc, argv);
}
