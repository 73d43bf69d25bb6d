// The test executable's banner and the self-test runner, run as programs.
#include <gtest/gtest.h>

#include "process.hpp"
#include "selftest_runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using zivirad::test::quote;
using zivirad::test::run_result;
using zivirad::test::slurp;

// Runs a shell command line in dir, capturing standard output and error.
run_result run(const std::string& command, const fs::path& dir) {
  // run_shell adds the redirection at the end of the line, so it is opened after the cd; dir has
  // to be absolute for the shell and this function to mean the same file. It is removed again so
  // that only the program's own files stay in dir.
  const fs::path err = dir / ".stderr";
  run_result r = zivirad::test::run_shell("cd " + quote(dir.string()) + " && " + command, err);
  fs::remove(err);
  return r;
}

class Apps : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("zivirad-apps-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

const std::string banner_exe = std::string("'") + ZIVIRAD_BANNER_EXE + "'";
const std::string selftest_exe = std::string("'") + ZIVIRAD_SELFTEST_EXE + "'";

TEST_F(Apps, BannerIsOneLineAndExitZeroWhateverTheArguments) {
  // Each string begins with its own space because it is appended to the command; the last one
  // passes an empty argument.
  for (const char* args : {"", " --help", " a b c", " -1 ''"}) {
    const run_result r = run(banner_exe + args, dir_);
    EXPECT_EQ(r.out, "VURERARU2: Cuda Library Tests.\n") << "arguments:" << args;
    EXPECT_EQ(r.status, 0) << "arguments:" << args;
  }
}

TEST_F(Apps, SelftestListsAndRunsRoutinesByName) {
  const run_result list = run(selftest_exe + " --list", dir_);
  EXPECT_EQ(list.status, 0);
  // The newline in the pattern keeps a longer name with this beginning from matching.
  EXPECT_NE(list.out.find("test_riduduzor1\n"), std::string::npos) << list.out;

  const run_result one = run(selftest_exe + " test_riduduzor1", dir_);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, "== test_riduduzor1\npi = 3.1415926535897936\n-- 1 self-test ran\n");
  // The routine writes no file, so the folder is not made for it.
  EXPECT_FALSE(fs::exists(dir_ / "test_scripts"));
}

TEST_F(Apps, SelftestRunsEveryRoutineInListedOrder) {
  const run_result list = run(selftest_exe + " --list", dir_);
  const run_result all = run(selftest_exe, dir_);
  EXPECT_EQ(all.status, 0) << all.err;
  // Where the next header search begins. It moves past each header found, so a routine that ran
  // too early is not found again and the order is checked along with the presence.
  std::size_t from = 0;
  std::size_t start = 0;
  int count = 0;
  for (std::size_t nl; (nl = list.out.find('\n', start)) != std::string::npos; start = nl + 1, ++count) {
    const std::string header = "== " + list.out.substr(start, nl - start) + "\n";
    const std::size_t at = all.out.find(header, from);
    ASSERT_NE(at, std::string::npos) << header;
    from = at + header.size();
  }
  // The closing line below is spelled in the plural, and an order needs at least two routines.
  ASSERT_GT(count, 1);
  const std::string closing = "\n-- " + std::to_string(count) + " self-tests ran\n";
  ASSERT_GE(all.out.size(), closing.size());
  EXPECT_EQ(all.out.substr(all.out.size() - closing.size()), closing);
  // The folder is there exactly when a routine that writes into it ran.
  const bool writer_listed = list.out.find("test_dbuff_rand_dpr32\n") != std::string::npos;
  EXPECT_EQ(fs::is_directory(dir_ / "test_scripts"), writer_listed);
}

TEST_F(Apps, SelftestHelpSaysWhatItRunsAndWritesAndRunsNothing) {
  const run_result r = run(selftest_exe + " --help", dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
  for (const char* says :
       {"module order", "--list", "--check", "test_scripts/test_dbuff_rand_dpr32.bin", "Exit status"})
    EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
  EXPECT_EQ(r.out.find("== test_"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "test_scripts"));
}

TEST_F(Apps, SelftestRejectsBadCommandLinesWithTheUsageAndRunsNothing) {
  // The first case puts a valid name before an unknown one: the empty output shows that all names
  // are checked before any routine runs.
  for (const char* args : {" test_riduduzor1 no_such_test", " --list extra", " test_riduduzor1 --list", " --help x",
                           " -x", " test_riduduzor1 --bogus"}) {
    const run_result r = run(selftest_exe + args, dir_);
    EXPECT_EQ(r.status, 2) << "arguments:" << args;
    EXPECT_EQ(r.out, "") << "arguments:" << args;
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << "arguments:" << args << "\n" << r.err;
    // A bad option must be reported as an option, not looked up as a routine name.
    EXPECT_EQ(r.err.find("no self-test named '-"), std::string::npos) << "arguments:" << args << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "test_scripts"));
}

TEST_F(Apps, SelftestFailsWhenItsOutputIsLost) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  // Writes to /dev/full fail for want of space, often only when the buffer is flushed; >&- starts
  // the program with descriptor 1 closed.
  for (const char* redirect : {" >/dev/full", " >&-"}) {
    for (const char* args : {"", " --list", " --help", " test_riduduzor1"}) {
      const run_result r = run(selftest_exe + args + redirect, dir_);
      EXPECT_EQ(r.status, 1) << "arguments:" << args << redirect;
      EXPECT_NE(r.err.find("standard output"), std::string::npos) << "arguments:" << args << redirect << "\n" << r.err;
    }
  }
}

TEST_F(Apps, SelftestCheckGivesAVerdictPerRoutineAndTheBanner) {
  const run_result list = run(selftest_exe + " --list", dir_);
  const run_result r = run(selftest_exe + " --check", dir_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string expected;
  for (std::size_t start = 0, nl; (nl = list.out.find('\n', start)) != std::string::npos; start = nl + 1)
    expected += "ok      " + list.out.substr(start, nl - start) + "\n";
  // Guards the comparison below: with an empty list it would check little more than the banner
  // line.
  ASSERT_GT(expected.size(), 100u);
  expected += "ok      vureraru2 (banner)\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  // Picks out the last line: the search starts before the final newline and finds the last line
  // break followed by dashes.
  EXPECT_EQ(r.out.substr(r.out.rfind("\n--", r.out.size() - 2) + 1), "-- every output as expected\n") << r.out;

  // With routines named, only those are checked, in the order given, and the banner is left out.
  const run_result one = run(selftest_exe + " --check test_dprg32 test_riduduzor1", dir_);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out,
            "ok      test_dprg32\nok      test_riduduzor1\n-- 2 self-tests ran\n-- every output as expected\n");
  const run_result late = run(selftest_exe + " test_dprg32 --check", dir_);
  EXPECT_EQ(late.status, 2);
  EXPECT_NE(late.err.find("'--check' comes first"), std::string::npos) << late.err;
}

// {x} takes any finite number, {0} a zero of either sign, and {1} a number within 0.001 of one:
// 0.999 and 1.001 match, 0.998 does not. A placeholder needs at least one digit and must not leave
// text over, so "1.5x" fails.
TEST(SelftestCheck, LinesMatchWithPlaceholders) {
  struct match_case {
    const char* expected;
    const char* got;
    bool matches;
  } const cases[] = {
      {"pi = 3.14", "pi = 3.14", true},    {"pi = 3.14", "pi = 3.141", false},
      {"pi = 3.14", "pi = 3.1", false},    {"t: {x} msec", "t: 27.269 msec", true},
      {"t: {x} msec", "t: -3 msec", true}, {"t: {x} msec", "t: nan msec", false},
      {"t: {x} msec", "t:  msec", false},  {"t: {x}", "t: 1.5x", false},
      {"m = {0}", "m = 0.000", true},      {"m = {0}", "m = -0.000", true},
      {"m = {0}", "m = 0.001", false},     {"b = {1}", "b = 0.999", true},
      {"b = {1}", "b = 1.001", true},      {"b = {1}", "b = 0.998", false},
      {"b = {1}", "b = -1.000", false},
  };
  for (const match_case& c : cases)
    EXPECT_EQ(zivirad::apps::line_matches(c.expected, c.got), c.matches) << c.expected << " | " << c.got;

  // An empty result means no difference. Otherwise the first differing line is named, counting
  // from 1, and output that ends early or runs on counts as a difference.
  EXPECT_EQ(zivirad::apps::first_difference("a\nb {x}\n", "a\nb 2\n"), "");
  EXPECT_EQ(zivirad::apps::first_difference("a\nb\n", "a\nc\n"), "line 2: expected \"b\", got \"c\"");
  EXPECT_EQ(zivirad::apps::first_difference("a\nb\n", "a\n"), "line 2: expected \"b\", got the end of the output");
  EXPECT_EQ(zivirad::apps::first_difference("a\n", "a\nerror: x\n"),
            "line 2: expected no more output, got \"error: x\"");
  EXPECT_NE(zivirad::apps::first_difference("a\n", "a"), "") << "the last newline is part of the output";
  EXPECT_EQ(zivirad::apps::first_difference("", ""), "");
}

// ---- the runner with routines of its own ----

std::FILE* routine_out = nullptr;
// The routines are plain functions without arguments, so they reach the stream, folder and
// counters through these globals, which Runner sets.
fs::path routine_folder;
int routine_calls = 0;
bool writer_found_folder = false;

void routine_a() {
  ++routine_calls;
  std::fprintf(routine_out, "a\n");
}
void routine_b() {
  ++routine_calls;
  std::fprintf(routine_out, "b\n");
}
void routine_writer() {
  ++routine_calls;
  // Noted before the write, to show that the runner made the folder ahead of the call.
  writer_found_folder = fs::is_directory(routine_folder);
  std::ofstream(routine_folder / "out.bin") << "x";
  std::fprintf(routine_out, "w\n");
}

// w2 prints "w" but expects "x", a planned mismatch for --check, and b has no expected output at
// all.
const zivirad::apps::selftest fake_tests[] = {
    {"a", routine_a, "a\n"}, {"w", routine_writer, "w\n"}, {"w2", routine_writer, "x\n"}, {"b", routine_b}};
// The routines that need the folder; the runner knows them by name only.
const char* const fake_writers[] = {"w", "w2"};

class Runner : public Apps {
 protected:
  void SetUp() override {
    // Comes first because folder_ is built from dir_. The folder itself is not created, since that
    // is the runner's task.
    Apps::SetUp();
    folder_ = (dir_ / "test_scripts").string();
    routine_folder = folder_;
    routine_calls = 0;
    writer_found_folder = false;
  }
  void TearDown() override {
    // Closes only the streams of the latest run_main, so a test that calls it twice closes the
    // first pair itself.
    if (out_ != nullptr) std::fclose(out_);
    if (err_ != nullptr) std::fclose(err_);
    routine_out = nullptr;
    Apps::TearDown();
  }

  // Runs the runner on the fake table with the arguments after the program name.
  int run_main(std::vector<std::string> args, std::FILE* out = nullptr) {
    // A stream passed in belongs to the fixture from here on and is closed in TearDown.
    out_ = out != nullptr ? out : std::tmpfile();
    err_ = std::tmpfile();
    routine_out = out_;
    args.insert(args.begin(), "selftest");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // Ends argv with a null pointer, as for a real main; the count passed below leaves it out. The
    // pointers lead into args, which lives until the call returns.
    argv.push_back(nullptr);
    zivirad::apps::selftest_runner r{fake_tests, std::size(fake_tests), fake_writers, std::size(fake_writers),
                                     folder_.c_str()};
    r.out = out_;
    r.err = err_;
    r.banner_program = banner_program_;
    r.banner = "VURERARU2: Cuda Library Tests.\n";
    return r.main(static_cast<int>(args.size()), argv.data());
  }
  static std::string text(std::FILE* f) {
    std::string s;
    // Needed between writing and reading the same stream; it also flushes what is still buffered.
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }
  std::string out() { return text(out_); }
  std::string err() { return text(err_); }

  std::string folder_;
  std::string banner_program_ = ZIVIRAD_BANNER_EXE;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

TEST_F(Runner, MakesTheFolderOnlyBeforeARoutineThatWritesFiles) {
  EXPECT_EQ(run_main({"b", "a"}), 0) << err();
  // The routines run in the order of the arguments, not of the table.
  EXPECT_EQ(out(), "== b\nb\n== a\na\n-- 2 self-tests ran\n");
  EXPECT_FALSE(fs::exists(folder_));
  std::fclose(out_);
  std::fclose(err_);

  EXPECT_EQ(run_main({}), 0) << err();
  // w2 shares its routine with w and so prints "w" as well; a plain run does not compare output.
  EXPECT_EQ(out(), "== a\na\n== w\nw\n== w2\nw\n== b\nb\n-- 4 self-tests ran\n");
  EXPECT_TRUE(writer_found_folder);
  EXPECT_TRUE(fs::is_regular_file(fs::path(folder_) / "out.bin"));
}

TEST_F(Runner, RunsTheOthersAndNamesThoseThatCouldNotRunWhenTheFolderCannotBeMade) {
  // A regular file under the folder's name makes creating the folder fail, even for root.
  std::ofstream(folder_) << "a file where the folder belongs";
  EXPECT_EQ(run_main({}), 1);
  EXPECT_EQ(out(), "== a\na\n== b\nb\n-- 2 of 4 self-tests ran; not run, for want of " + folder_ + ": w, w2\n");
  EXPECT_EQ(routine_calls, 2);
  const std::string e = err();
  EXPECT_NE(e.find("cannot create " + folder_ + ": "), std::string::npos) << e;
  // The second search starts one character after the first hit, so a message repeated for w2 would
  // be found.
  EXPECT_EQ(e.find("cannot create", e.find("cannot create") + 1), std::string::npos) << "said once: " << e;
}

TEST_F(Runner, RunsNothingWhenItsOutputIsClosed) {
  // A descriptor far above the ones in use, so that no file opened meanwhile
  // takes its number.
  std::FILE* scratch = std::tmpfile();
  ASSERT_NE(scratch, nullptr);
  // F_DUPFD gives the lowest free descriptor from 500 up.
  const int fd = ::fcntl(::fileno(scratch), F_DUPFD, 500);
  std::fclose(scratch);
  ASSERT_GE(fd, 500);
  // fdopen needs an open descriptor, so it is closed only afterwards, which leaves a stream whose
  // writes fail.
  std::FILE* closed = ::fdopen(fd, "w");
  ASSERT_NE(closed, nullptr);
  ::close(fd);
  EXPECT_EQ(run_main({}, closed), 1);
  // The closed output has to be noticed before the first routine, not at its first failed write.
  EXPECT_EQ(routine_calls, 0);
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_NE(err().find("standard output is closed"), std::string::npos) << err();
}

TEST_F(Runner, StopsAtTheFirstRoutineWhoseOutputIsLost) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(run_main({"a", "b"}, full), 1);
  // a runs and its output is lost; b must not run, so the failure has to be detected between
  // routines and not only at the end.
  EXPECT_EQ(routine_calls, 1);
  EXPECT_NE(err().find("cannot write standard output: "), std::string::npos) << err();
}

TEST_F(Runner, CheckComparesEachRoutineAndTheBannerAndFailsOnADifference) {
  EXPECT_EQ(run_main({"--check", "a", "w"}), 0) << err();
  EXPECT_EQ(out(), "ok      a\nok      w\n-- 2 self-tests ran\n-- every output as expected\n");
  std::fclose(out_);
  std::fclose(err_);

  // A program that prints something else, for the banner.
  banner_program_ = (dir_ / "banner.sh").string();
  // The text lacks only the final full stop. The temporary stream closes at the end of the
  // statement, so the script is complete before it is run.
  std::ofstream(banner_program_) << "#!/bin/sh\necho 'VURERARU2: Cuda Library Tests'\n";
  fs::permissions(banner_program_, fs::perms::owner_all);
  EXPECT_EQ(run_main({"--check"}), 1);
  // b is reported as run but is not a difference, so only w2 and the banner make up the 2. The
  // banner line carries the program's file name, the summary just "banner".
  EXPECT_EQ(out(),
            "ok      a\nok      w\nDIFFERS w2: line 1: expected \"x\", got \"w\"\n"
            "ran     b: no expected output to compare with\n"
            "DIFFERS banner.sh (banner): line 1: expected \"VURERARU2: Cuda Library Tests.\", got \"VURERARU2: Cuda "
            "Library Tests\"\n"
            "-- 4 self-tests ran\n-- 2 differ from the expected output: w2, banner\n");
  // run_main does not reset the counter: two routines from the first run and four from the second.
  EXPECT_EQ(routine_calls, 2 + 4);
}

}  // namespace
