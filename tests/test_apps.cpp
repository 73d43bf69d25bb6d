// The test executable's banner and the self-test runner, run as programs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct run_result {
  std::string out;
  int status;
};

// Runs a shell command line in dir, capturing standard output.
run_result run(const std::string& command, const fs::path& dir) {
  const std::string line = "cd '" + dir.string() + "' && " + command + " 2>/dev/null";
  run_result r{"", -1};
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class Apps : public testing::Test {
 protected:
  void SetUp() override {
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
  for (const char* args : {"", " --help", " a b c", " -1 ''"}) {
    const run_result r = run(banner_exe + args, dir_);
    EXPECT_EQ(r.out, "VURERARU2: Cuda Library Tests.\n") << "arguments:" << args;
    EXPECT_EQ(r.status, 0) << "arguments:" << args;
  }
}

TEST_F(Apps, SelftestListsAndRunsRoutinesByName) {
  const run_result list = run(selftest_exe + " --list", dir_);
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("test_riduduzor1\n"), std::string::npos) << list.out;

  const run_result one = run(selftest_exe + " test_riduduzor1", dir_);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, "== test_riduduzor1\npi = 3.1415926535897936\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "test_scripts"));
}

TEST_F(Apps, SelftestRunsEveryRoutineInListedOrder) {
  const run_result list = run(selftest_exe + " --list", dir_);
  const run_result all = run(selftest_exe, dir_);
  EXPECT_EQ(all.status, 0);
  std::size_t from = 0;
  std::size_t start = 0;
  for (std::size_t nl; (nl = list.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string header = "== " + list.out.substr(start, nl - start) + "\n";
    const std::size_t at = all.out.find(header, from);
    ASSERT_NE(at, std::string::npos) << header;
    from = at + header.size();
  }
}

TEST_F(Apps, SelftestRefusesUnknownNamesAndRunsNothing) {
  const run_result r = run(selftest_exe + " test_riduduzor1 no_such_test", dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "test_scripts"));
}

}  // namespace
