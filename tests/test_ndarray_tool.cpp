// The array-record tool vureraru2-ndarray, run as a program on record files
// written by the library; its .npy files loaded by NumPy, its pictures
// rendered by a real SVG renderer.
#include <gtest/gtest.h>

#include "zivirad/riduririru_didi.hpp"
#include "zivirad/vuvod_azerud.hpp"

#include "png.hpp"
#include "process.hpp"
#include "tool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using zivirad::test::image;
using zivirad::test::quote;
using zivirad::test::run_result;
using zivirad::test::run_shell;
using zivirad::test::slurp;

// Counts as success when the command exits with 0; a missing program gives a non-zero status and
// so false. The redirection is appended as text, so in a command made of several parts it would
// apply to the last part alone.
bool shell_ok(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The first interpreter that has NumPy, or empty.
std::string python_with_numpy() {
  std::vector<std::string> candidates;
  // The environment variable is tried before the two fixed names, so a caller can choose the
  // interpreter. An unset variable adds no candidate.
  if (const char* p = std::getenv("ZIVIRAD_PYTHON")) candidates.push_back(p);
  candidates.insert(candidates.end(), {"python3", "/usr/bin/python3"});
  for (const std::string& c : candidates) {
    // The candidate is quoted as one word, so it has to be a program name or path without
    // arguments. Importing numpy is the whole test: an interpreter that runs but lacks the module
    // is passed over and the next one is tried.
    if (shell_ok(quote(c) + " -c 'import numpy'")) return c;
  }
  return std::string();
}

// One record as a test states it. The two vectors need not agree: an empty shape with the value 42
// gives a record that holds just its dimension count, and the info test expects 0 elements for it.
template <class T>
struct rec {
  std::vector<int> shape;
  std::vector<T> values;
};

// Appends records with the library's writer.
template <class T>
void write_records(const fs::path& path, const std::vector<rec<T>>& records, const char* mode = "wb") {
  // The default mode truncates, so a loop that reuses a name starts with a new file and adds its
  // damaged tail afterwards with append_bytes.
  FILE* fp = std::fopen(path.c_str(), mode);
  // An ASSERT here returns from this function and not from the calling test, which goes on after
  // recording the failure.
  ASSERT_NE(fp, nullptr) << path;
  for (const rec<T>& r : records) {
    zivirad::cuarray<int> shape;
    zivirad::cuarray<T> buffer;
    shape.resize(static_cast<int>(r.shape.size()));
    buffer.resize(static_cast<int>(r.values.size()));
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes, hence both guards.
    if (!r.shape.empty()) std::memcpy(shape.data, r.shape.data(), r.shape.size() * sizeof(int));
    if (!r.values.empty()) std::memcpy(buffer.data, r.values.data(), r.values.size() * sizeof(T));
    ASSERT_EQ(zivirad::fwrite_ndarray(fp, &shape, &buffer), zivirad::ndarray_ok);
  }
  ASSERT_EQ(std::fclose(fp), 0);
}

// Puts raw 32-bit words, in the machine's byte order, after the records already in the file. Tests
// use it for headers and cut-off records: {1, 4, 0, 0} is one dimension of size 4 followed by two
// of its four elements. The stream closes on return, so the bytes are in the file before the tool
// starts.
void append_bytes(const fs::path& path, const std::vector<std::int32_t>& words) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
}

// A final newline adds no empty line, and empty text gives an empty vector. Comparing through this
// function therefore does not tell whether the last line was ended; tests that care compare the
// whole output string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory is iterated in no specified order, so the names are sorted to be comparable with a
  // literal list. Subdirectories, links and leftover temporaries are listed too, which is how the
  // tests prove that nothing extra was written.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a directory of its own and runs the tool as a child process, so the tests see
// what a user sees: exit status, the two output streams and the files left behind.
class NdarrayTool : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in different
    // processes out of each other's files.
    dir_ = fs::temp_directory_path() / ("zivirad-ndarray-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so whatever an earlier run left under this name is
    // removed before the directory is made.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Quotes each argument by itself, so that blanks and control characters reach the tool inside
  // one argument, as the tests with " 5" and a newline in a file name need. Standard error goes
  // through a file in dir_, so directory listings in the tests have to expect "stderr.txt".
  run_result tool(const std::vector<std::string>& args) const {
    std::string command = quote(ZIVIRAD_NDARRAY_EXE);
    for (const std::string& a : args) command += " " + quote(a);
    return run_shell(command, dir_ / "stderr.txt");
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float finf = std::numeric_limits<float>::infinity();

// ---- to-npy: a real NumPy loads what the tool writes ----

TEST_F(NdarrayTool, NumpyLoadsEveryRecordBitForBit) {
  const std::string python = python_with_numpy();
  if (python.empty()) GTEST_SKIP() << "no python3 with numpy here (scripts/install-deps.sh installs python3-numpy)";

  float nan_payload;
  const std::uint32_t payload_bits = 0x7fc01234u;
  // Copying the bits keeps this NaN's payload, which differs from the one in qnan. The comparison
  // can then notice a tool that turns any NaN into the usual one; assigning the integer would
  // convert it to an ordinary number instead.
  std::memcpy(&nan_payload, &payload_bits, 4);
  // 25000000 values fill the 5000 x 5000 record, 100 MB of floats. The two later large records
  // take their values from its front and its back, so they hold different data.
  std::vector<float> big(25000000);
  int seed = 12345;
  for (float& v : big) v = zivirad::dpr32_randnf(&seed);
  // The edge shapes of the format: 2-D, sizes of 0 and below, no dimensions,
  // 1-D, unit dimensions, special values; then large records, 5000 x 5000 first.
  write_records<float>(path("floats.bin"), {{{2, 3}, {1, -0.0f, qnan, nan_payload, finf, 1e-45f}},
                                            {{4, 0}, {}},
                                            {{3, -1}, {}},
                                            {{}, {42.0f}},
                                            {{7}, {1, 2, 3, 4, 5, 6, 7}},
                                            {{2, 1, 3, 1}, {6, 5, 4, 3, 2, 1}},
                                            {{5000, 5000}, big},
                                            // Smaller, then larger large records after it: buffers reused or not.
                                            {{1000, 600}, std::vector<float>(big.begin(), big.begin() + 600000)},
                                            {{3, 1000000}, std::vector<float>(big.end() - 3000000, big.end())}});
  append_bytes(path("floats.bin"), {-3});  // a count below 0: nothing follows it
  // The smallest int is written as a subtraction because the literal 2147483648 does not fit an
  // int.
  write_records<int>(path("ints.bin"),
                     {{{3, 2}, {0, -1, 2147483647, -2147483647 - 1, 7, 8}}, {{0, 5}, {}}, {{}, {9}}, {{1}, {-5}}});

  // The output directory is two levels deep and does not exist yet, so the tool has to create
  // both. The int32 run below writes into the same one; the files stay apart because their names
  // begin with the input's name.
  const run_result f = tool({"to-npy", path("floats.bin"), path("npy/out")});
  ASSERT_EQ(f.status, 0) << f.err;
  // One printed line for each file: nine records from the library's writer and the appended one
  // with a negative count.
  EXPECT_EQ(lines_of(f.out).size(), 10u) << f.out;
  const run_result i = tool({"to-npy", path("ints.bin"), path("npy/out"), "--type", "int32"});
  ASSERT_EQ(i.status, 0) << i.err;

  const std::string check = quote(python) + " " + quote(ZIVIRAD_NPY_CHECK) + " ";
  const run_result cf = run_shell(check + quote(path("floats.bin")) + " float32 " + quote(path("npy/out")) + " floats",
                                  dir_ / "check.txt");
  EXPECT_EQ(cf.status, 0) << cf.out << cf.err;
  // The number of records is checked as well as the status, so a checker that stopped early or
  // found nothing to compare cannot pass.
  EXPECT_NE(cf.out.find("checked 10 records"), std::string::npos) << cf.out;
  const run_result ci =
      run_shell(check + quote(path("ints.bin")) + " int32 " + quote(path("npy/out")) + " ints", dir_ / "check.txt");
  EXPECT_EQ(ci.status, 0) << ci.out << ci.err;
  EXPECT_NE(ci.out.find("checked 4 records"), std::string::npos) << ci.out;
}

TEST_F(NdarrayTool, ToNpyKeepsExistingFilesUnlessForced) {
  write_records<float>(path("a.bin"), {{{2}, {1, 2}}, {{1}, {3}}});
  fs::create_directories(dir_ / "out");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool looks at it.
  std::ofstream(dir_ / "out" / "a.1.npy") << "mine";

  // The existing file belongs to the second record. The first one's a.0.npy would be free to
  // write, so its absence afterwards shows that the refusal covers the whole run.
  const run_result kept = tool({"to-npy", path("a.bin"), path("out")});
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.err.find("a.1.npy' exists (use --force"), std::string::npos) << kept.err;
  EXPECT_EQ(slurp(dir_ / "out" / "a.1.npy"), "mine");
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"a.1.npy"}) << "nothing else written, no temporaries";

  const run_result forced = tool({"to-npy", path("a.bin"), path("out"), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"a.0.npy", "a.1.npy"}));
  const std::string npy = slurp(dir_ / "out" / "a.1.npy");
  // 128 bytes of magic, version and padded header, then one float32 of 4 bytes. An ASSERT, because
  // the lines below index into the string.
  ASSERT_EQ(npy.size(), 128u + 4u);
  // The length is given because the version bytes end in a zero, where a string built from the
  // bare literal would stop.
  EXPECT_EQ(npy.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  EXPECT_EQ(npy[127], '\n') << "the header is padded to a multiple of 64 bytes";
  float value = 0;
  std::memcpy(&value, npy.data() + 128, 4);
  EXPECT_EQ(value, 3.0f);
}

// Two good records come before the bad one, so a tool that published files as it went would leave
// two behind.
TEST_F(NdarrayTool, ToNpyWritesNothingWhenARecordIsBad) {
  struct bad_case {
    const char* name;
    std::vector<std::int32_t> tail;
    const char* message;
  };
  // 34 words of 1: the first becomes the count 33, the others are 33 sizes of 1. Their product is
  // 1, so a single element completes the record and the number of dimensions is the one thing to
  // object to.
  std::vector<std::int32_t> many_dims(1 + 33, 1);
  many_dims[0] = 33;
  many_dims.push_back(0x3f800000);  // the one element, 1.0f
  const bad_case cases[] = {
      {"truncated elements", {1, 4, 0, 0}, "record 2 at byte offset 28 is damaged"},
      {"more dimensions than NumPy takes", many_dims, "record 2 has 33 dimensions"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_records<float>(path("r.bin"), {{{2}, {1, 2}}, {{1}, {5}}});
    append_bytes(path("r.bin"), c.tail);
    // Removed in each round, so that the directory found below was made by this run.
    fs::remove_all(dir_ / "out");
    const run_result r = tool({"to-npy", path("r.bin"), path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The tool creates the directory even when it then writes nothing into it. This is an ASSERT
    // because names_in throws for a directory that does not exist.
    ASSERT_TRUE(fs::is_directory(dir_ / "out"));
    EXPECT_TRUE(names_in(dir_ / "out").empty()) << "neither the good records' files nor temporaries";
  }
}

// ---- info ----

TEST_F(NdarrayTool, InfoListsShapesOffsetsAndMoments) {
  std::vector<float> ramp(1000000);
  // Each value from 0 to 999 occurs 1000 times, which gives a mean of 499.5 and a standard
  // deviation of sqrt((1000 * 1000 - 1) / 12) = 288.67499.
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k % 1000);
  write_records<float>(path("f.bin"), {{{7}, {1, 2, 3, 4, qnan, finf, -finf}},
                                       {{2, 0}, {}},
                                       {{}, {42}},
                                       {{2}, {qnan, qnan}},
                                       {{4}, {1e7f, 1e7f + 1, 1e7f + 2, 1e7f + 3}},
                                       {{1000, 1000}, ramp},
                                       {{2, 4}, {1, 2, 3, 4, finf, 6, 7, qnan}}});
  const run_result r = tool({"info", path("f.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A record takes 4 bytes for the count, 4 for each size and 4 for each element. Record 0 is 4 +
  // 4 + 28 = 36 bytes; record 2 is its count alone, so record 3 starts at 48 + 4 = 52. The moments
  // cover finite values and divide by their number: 1, 2, 3, 4 give sqrt(5 / 4) = 1.11803399.
  const std::vector<std::string> expected = {
      "0: shape (7,), 7 elements, offset 0, min 1, max 4, mean 2.5, std 1.11803399, nan 1, +inf 1, -inf 1",
      "1: shape (2, 0), 0 elements, offset 36",
      "2: shape (), 0 elements, offset 48",
      "3: shape (2,), 2 elements, offset 52, no finite values, nan 2, +inf 0, -inf 0",
      // Far from zero: a sum of squares in float would lose the spread.
      "4: shape (4,), 4 elements, offset 68, min 10000000, max 10000003, mean 10000001.5, std 1.11803399, nan 0, +inf "
      "0, -inf 0",
      // Many blocks, merged over threads.
      "5: shape (1000, 1000), 1000000 elements, offset 92, min 0, max 999, mean 499.5, std 288.67499, nan 0, +inf 0, "
      "-inf 0",
      // Eight values, one of them infinite and one NaN.
      "6: shape (2, 4), 8 elements, offset 4000104, min 1, max 7, mean 3.83333333, std 2.11476292, nan 1, +inf 1, "
      "-inf 0",
  };
  EXPECT_EQ(lines_of(r.out), expected);

  // From a pipe, the same listing; to a full device, a failure.
  const std::string exe = quote(ZIVIRAD_NDARRAY_EXE);
  // A pipe cannot seek or tell its size, so equal output shows that the offsets are right without
  // either.
  const run_result piped = run_shell("cat " + quote(path("f.bin")) + " | " + exe + " info /dev/stdin", dir_ / "e.txt");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, r.out);
  // Writes to /dev/full fail for lack of space. With buffered output that may surface as late as
  // the final flush, so the tool has to check that as well to exit with 1.
  const run_result full = run_shell(exe + " info " + quote(path("f.bin")) + " >/dev/full", dir_ / "e.txt");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write to standard output"), std::string::npos) << full.err;

  write_records<int>(path("i.bin"), {{{3}, {2147483647, -2147483647 - 1, 0}}});
  const run_result i = tool({"info", path("i.bin"), "--type", "int32"});
  EXPECT_EQ(i.status, 0) << i.err;
  // The largest and smallest int add up to -1, so the mean is -1 / 3. The whole string is compared
  // here, including the final newline.
  EXPECT_EQ(i.out,
            "0: shape (3,), 3 elements, offset 0, min -2147483648, max 2147483647, mean -0.333333333, std "
            "1.75341306e+09\n");
}

TEST_F(NdarrayTool, InfoListsTheGoodRecordsBeforeADamagedOne) {
  // A tail that spoils the third record, and the library's error code for it. The message is
  // compared with the library's own text for that code, so the two cannot drift apart.
  struct damage {
    const char* name;
    std::vector<std::int32_t> tail;
    bool half_word;  // the tail ends two bytes into its last word
    int code;
  };
  // The tails in turn: a count of which two bytes remain; three sizes announced and two present;
  // four elements announced and three present; 70000 * 70000 = 4900000000 elements, more than an
  // int can count.
  const damage cases[] = {
      {"count cut", {2}, true, zivirad::ndarray_truncated},
      {"sizes cut", {3, 2, 2}, false, zivirad::ndarray_truncated},
      {"elements cut", {1, 4, 0, 0, 0}, false, zivirad::ndarray_truncated},
      {"element count beyond an int", {2, 70000, 70000}, false, zivirad::ndarray_too_large},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.name);
    write_records<float>(path("d.bin"), {{{2}, {1, 2}}, {{1}, {5}}});
    append_bytes(path("d.bin"), c.tail);
    // append_bytes writes whole words, so a cut inside a word is made by shortening the file: 28
    // bytes of good records and 4 of tail become 30.
    if (c.half_word) fs::resize_file(dir_ / "d.bin", fs::file_size(dir_ / "d.bin") - 2);
    const run_result r = tool({"info", path("d.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{
                  "0: shape (2,), 2 elements, offset 0, min 1, max 2, mean 1.5, std 0.5, nan 0, +inf 0, -inf 0",
                  "1: shape (1,), 1 elements, offset 16, min 5, max 5, mean 5, std 0, nan 0, +inf 0, -inf 0"}));
    // The good records take 4 + 4 + 8 = 16 and 4 + 4 + 4 = 12 bytes, hence the offset 28 for the
    // damaged one.
    EXPECT_NE(r.err.find("record 2 at byte offset 28 is damaged: " + std::string(zivirad::ndarray_error_text(c.code))),
              std::string::npos)
        << r.err;
  }
}

// ---- the command line ----

TEST_F(NdarrayTool, UsageErrorsExitTwoAndHelpExitsZero) {
  // A valid file, so that a failure below comes from the arguments and not from the input.
  write_records<float>(path("u.bin"), {{{1}, {1}}});
  const std::string f = path("u.bin");
  // Each entry is the full argument list of one run; the first is a run without arguments. Status
  // 2 marks a command line that is wrong in itself, while a correct one that fails on its files
  // gives 1, as the missing file at the end of this test does.
  const std::vector<std::vector<std::string>> usage_errors = {
      {},
      {"frobnicate", f},
      {"info"},
      {"info", f, f},
      {"info", f, "--type", "float64"},
      {"info", f, "--type"},
      {"info", f, "--bins", "3"},
      {"to-npy", f},
      {"to-npy", f, path("o"), "--force", "--force"},
      {"hist", f, "--out", path("h.svg")},
      {"hist", f, "--record", "0"},
      {"hist", f, "--record", "-1", "--out", path("h.svg")},
      {"hist", f, "--record", "x", "--out", path("h.svg")},
      {"hist", f, "--record", "0", "--out", path("h.svg"), "--bins", "0"},
      {"hist", f, "--record", "0", "--out", path("h.svg"), "--range", "1", "1"},
      {"hist", f, "--record", "0", "--out", path("h.svg"), "--range", "0", "inf"},
      {"hist", f, "--record", "0", "--out", path("h.svg"), "--overlay", "cauchy"},
      // Leading white space, which strtol and strtod would skip.
      {"hist", f, "--record", "0", "--out", path("h.svg"), "--bins", " 5"},
      {"hist", f, "--record", " 0", "--out", path("h.svg")},
      {"hist", f, "--record", "0", "--out", path("h.svg"), "--range", "\t0", "1"},
      // A range one unit in the last place wide at 1e20, and one of 2^60 ulps
      // whose 50 bins would each be narrower than 16 ulps of its bounds.
      {"hist", f, "--record", "0", "--out", path("h.svg"), "--range", "1e20", "100000000000000016384"},
      {"hist", f, "--record", "0", "--out", path("h.svg"), "--range", "1e20", "100000000000000800000"},
      {"diff", f},
      {"diff", f, f, f},
      {"diff", f, f, "--ulps", "-1"},
      {"diff", f, f, "--ulps", " 1"},
      {"diff", f, f, "--atol", "nan"},
      {"diff", f, f, "--rtol", "-1e-6"},
  };
  for (const auto& args : usage_errors) {
    const run_result r = tool(args);
    // The arguments are joined to name the failing entry, since the loop gives no other hint to
    // which one it was.
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err.find("Try 'vureraru2-ndarray"), std::string::npos) << shown << "\n" << r.err;
  }
  // The narrowest range with 16 ulps a bin is drawn.
  const run_result narrow = tool(
      {"hist", f, "--record", "0", "--out", path("n.svg"), "--bins", "1", "--range", "1e20", "100000000000000262144"});
  // Neighbouring doubles at 1e20 are 16384 apart, so the range of 262144 is exactly 16 of them,
  // all in the one bin.
  EXPECT_EQ(narrow.status, 0) << narrow.err;
  fs::remove(dir_ / "n.svg");
  // The rejected command lines name h.svg and o as outputs; neither may have been created before
  // the arguments were refused.
  EXPECT_FALSE(fs::exists(dir_ / "h.svg"));
  EXPECT_FALSE(fs::exists(dir_ / "o"));

  // The empty string stands for --help without a command. The prefix expected below then ends
  // after the program's name, while for the others the command has to follow it.
  for (const char* command : {"", "info", "to-npy", "hist", "diff"}) {
    const run_result r =
        tool(*command != '\0' ? std::vector<std::string>{command, "--help"} : std::vector<std::string>{"--help"});
    EXPECT_EQ(r.status, 0) << command;
    // rfind with position 0 can match at the very start or not at all, so comparing it with 0 is a
    // prefix test.
    EXPECT_EQ(r.out.rfind(std::string("Usage: vureraru2-ndarray ") + command, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }

  const run_result missing = tool({"info", path("no-such.bin")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

// ---- hist: the picture, rendered ----

bool near_color(const std::uint8_t* p, int r, int g, int b) {
  return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24 && p[3] > 200;
}
// The colour is the fill #4c72b0 that the test of constant records looks for in the SVG text. If
// the tool's palette changes, both places have to follow.
bool is_bar(const std::uint8_t* p) { return near_color(p, 0x4c, 0x72, 0xb0); }
bool is_curve(const std::uint8_t* p) { return near_color(p, 0xd6, 0x27, 0x28); }

// The plot area of the picture, in pixels: x from 90 to 770, y from 50 to 390.
constexpr int plot_left = 90, plot_right = 770, plot_bottom = 390;
// Maps a value linearly onto the plot: lo gives column 90 and hi 770. For the range -0.25 to 1.75,
// the value 0.5 falls at 90 + 0.375 * 680 = 345.
int column_of(double v, double lo, double hi) {
  return static_cast<int>(plot_left + (v - lo) / (hi - lo) * (plot_right - plot_left));
}
// Counts bar-coloured pixels over the whole column, so an empty bin gives 0. Pixels where the
// curve covers the bar have the curve's colour and are not counted.
int bar_height(const image& img, int x) {
  int h = 0;
  for (int y = 0; y < img.height; ++y) h += is_bar(img.at(x, y)) ? 1 : 0;
  return h;
}
// The curve's topmost pixel in column x, or -1.
int curve_top(const image& img, int x) {
  for (int y = 0; y < img.height; ++y) {
    if (is_curve(img.at(x, y))) return y;
  }
  return -1;
}

class NdarrayHist : public NdarrayTool {
 protected:
  // Draws record `k` of fills.bin (uniform then normal draws) and renders it.
  void render(int k, const std::vector<std::string>& options, image* img) {
    const std::string svg = path("h" + std::to_string(k) + ".svg");
    std::vector<std::string> args = {"hist", path("fills.bin"), "--record", std::to_string(k), "--out", svg};
    args.insert(args.end(), options.begin(), options.end());
    const run_result r = tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = path("h" + std::to_string(k) + ".png");
    const run_result c = run_shell("rsvg-convert -o " + quote(png) + " " + quote(svg), dir_ / "rsvg.txt");
    ASSERT_EQ(c.status, 0) << c.err;
#if ZIVIRAD_HAVE_ZLIB
    std::string why;
    ASSERT_TRUE(zivirad::test::decode_png(slurp(png), img, &why)) << why;
#else
    (void)img;
#endif
  }
  void SetUp() override {
    NdarrayTool::SetUp();
    if (!shell_ok("command -v rsvg-convert")) {
      GTEST_SKIP() << "no rsvg-convert here (scripts/install-deps.sh installs librsvg2-bin)";
    }
#if !ZIVIRAD_HAVE_ZLIB
    GTEST_SKIP() << "built without zlib, which the PNG check needs (scripts/install-deps.sh installs zlib1g-dev)";
#endif
    std::vector<float> uniform(1000000), normal(1000000);
    int seed = 2024;
    for (float& v : uniform) v = zivirad::dpr32_randf(&seed);
    for (float& v : normal) v = zivirad::dpr32_randnf(&seed);
    write_records<float>(path("fills.bin"), {{{1000, 1000}, uniform}, {{1000, 1000}, normal}});
  }
};

TEST_F(NdarrayHist, UniformFillRendersFlatBarsUnderItsDensity) {
  image img;
  // 2 / 40 gives bins 0.05 wide, and 680 / 40 = 17 pixels each. The range reaches past [0, 1] on
  // both sides so that there are bins that must stay empty.
  render(0, {"--range", "-0.25", "1.75", "--bins", "40", "--overlay", "uniform"}, &img);
  ASSERT_EQ(img.width, 800);
  ASSERT_EQ(img.height, 520);
  auto col = [](double v) { return column_of(v, -0.25, 1.75); };
  // Inside [0, 1] every bin holds about 1/20 of the values: flat bars.
  int lo = img.height, hi = 0;
  // Starts at 0.025, the middle of the first bin inside [0, 1]. With 8 pixels to either edge,
  // rounding to a column cannot land in the next bar.
  for (double v = 0.025; v < 1; v += 0.05) {
    lo = std::min(lo, bar_height(img, col(v)));
    hi = std::max(hi, bar_height(img, col(v)));
  }
  EXPECT_GT(lo, 200) << "bars of the uniform fill are tall";
  // A bin expects 50000 values with a random spread of about 220, under half a percent, so a
  // twentieth of the height leaves ample room.
  EXPECT_LT(hi - lo, hi / 20) << "and of one height";
  // The bins just outside [0, 1] are empty (a bar one bin off would show).
  for (double v : {-0.2, -0.025, 1.025, 1.5}) EXPECT_EQ(bar_height(img, col(v)), 0) << "at " << v;
  // The density times count times bin width sits on the bar tops.
  const int top = curve_top(img, col(0.5));
  // curve_top gives -1 when no pixel has the curve's colour.
  ASSERT_GE(top, 0) << "the overlay is drawn";
  // The density 1 times 1000000 values times the bin width 0.05 is 50000, the expected count of a
  // bin. Rows count downwards, so a bar's top is its height subtracted from the bottom row.
  EXPECT_NEAR(top, plot_bottom - bar_height(img, col(0.5)), 4);
}

TEST_F(NdarrayHist, NormalFillRendersABellUnderItsDensity) {
  image img;
  // 8 / 80 gives bins 0.1 wide, 8.5 pixels each, with an edge at 0.
  render(1, {"--range", "-4", "4", "--bins", "80", "--overlay", "normal"}, &img);
  ASSERT_EQ(img.width, 800);
  ASSERT_EQ(img.height, 520);
  auto col = [](double v) { return column_of(v, -4, 4); };
  // 0.05 is the middle of the first bin right of zero, one of the two tallest.
  const double peak = bar_height(img, col(0.05));
  EXPECT_GT(peak, 250);
  for (double v : {-3.0, -2.0, -1.0, 1.0, 2.0, 3.0}) {
    // The normal density at the middle of the sampled bin, relative to that of the peak bin. For v
    // = 1 the bin is centred on 1.05 and the ratio is about 0.577. The factor in front of the
    // density cancels, as do the number of values and the scale of the drawing.
    const double expected =
        std::exp(-0.5 * (std::fabs(v) + 0.05) * (std::fabs(v) + 0.05)) / std::exp(-0.5 * 0.05 * 0.05);
    EXPECT_NEAR(bar_height(img, col(v + (v < 0 ? -0.05 : 0.05))) / peak, expected, 0.04) << "at " << v;
  }
  const int top = curve_top(img, col(0));
  ASSERT_GE(top, 0) << "the overlay is drawn";
  EXPECT_NEAR(top, plot_bottom - peak, 6);

  // Something besides bars and curve: axes and text in black.
  int dark = 0;
  for (int y = 0; y < img.height; ++y) {
    // Each comparison adds 0 or 1, so this counts pixels that are dark in all three colours. Bars
    // and curve are too bright in one of them to be included.
    for (int x = 0; x < img.width; ++x) dark += img.at(x, y)[0] < 60 && img.at(x, y)[1] < 60 && img.at(x, y)[2] < 60;
  }
  EXPECT_GT(dark, 2000) << "axes, ticks, labels and caption";
}

// Covers an index one past the last record, and a record that exists but holds just a NaN and an
// infinity, from which no range can be taken.
TEST_F(NdarrayTool, HistRefusesMissingOrEmptyRecordsAndWritesNothing) {
  write_records<float>(path("h.bin"), {{{2}, {1, 2}}, {{2}, {qnan, finf}}});
  const run_result beyond = tool({"hist", path("h.bin"), "--record", "2", "--out", path("p.svg")});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_NE(beyond.err.find("holds 2 records; there is no record 2"), std::string::npos) << beyond.err;
  const run_result empty = tool({"hist", path("h.bin"), "--record", "1", "--out", path("p.svg")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("no finite values"), std::string::npos) << empty.err;
  // Neither p.svg nor a temporary may be left; stderr.txt is the test's own.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"h.bin", "stderr.txt"}));

  const run_result ok = tool({"hist", path("h.bin"), "--record", "0", "--out", path("p.svg")});
  EXPECT_EQ(ok.status, 0) << ok.err;
  const std::string svg = slurp(dir_ / "p.svg");
  EXPECT_NE(svg.find(">shape (2,), 2 finite values</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">min 1, max 2, mean 1.5, std 0.5</text>"), std::string::npos) << svg;
}

TEST_F(NdarrayTool, HistOfAConstantRecordDrawsOneBarWithFiniteCoordinates) {
  const float big = std::numeric_limits<float>::max();  // a common missing-value marker
  // Equal values span no range, so the tool has to widen it: 7 becomes 6.5 to 7.5, while 1e20 gets
  // a thousandth of itself on each side, since adding 0.5 there would change nothing even in a
  // double. The upper bound for the largest float lies beyond what a float can hold.
  struct constant_case {
    float value;
    const char* range;  // the caption's bins line
  } const cases[] = {
      {big, "50 bins over [3.39942e+38, 3.40623e+38]"},
      {-big, "50 bins over [-3.40623e+38, -3.39942e+38]"},
      {1e20f, "50 bins over [9.99e+19, 1.001e+20]"},
      {7, "50 bins over [6.5, 7.5]"},
  };
  for (const constant_case& c : cases) {
    SCOPED_TRACE(c.value);
    write_records<float>(path("c.bin"), {{{3}, {c.value, c.value, c.value}}});
    const run_result r = tool({"hist", path("c.bin"), "--record", "0", "--out", path("c.svg")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = slurp(dir_ / "c.svg");
    EXPECT_NE(svg.find(c.range + std::string(", 0 values outside")), std::string::npos) << svg;
    const std::string counts = "nan 0, +inf 0, -inf 0";
    ASSERT_NE(svg.find(counts), std::string::npos);
    // The caption names nan and inf for a good reason, so that piece is cut out before the
    // searches that prove no coordinate was printed as either.
    svg.erase(svg.find(counts), counts.size());
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
    // One bar, three high, in the middle bin.
    const std::size_t bars = svg.find("<path fill=\"#4c72b0\" d=\"M");
    ASSERT_NE(bars, std::string::npos) << svg;
    // The searched text is 25 characters long, so the search for a quote starts behind the one
    // that opens the path data and finds the one that closes it.
    const std::string d = svg.substr(bars, svg.find('"', bars + 25) - bars);
    // Each bar is a closed outline ending in Z, so the number of Z is the number of bars drawn.
    EXPECT_EQ(std::count(d.begin(), d.end(), 'Z'), 1) << d;
  }
}

// The obstacle is the second of three files, with old files on both sides. A tool that replaced
// them one after another would have changed t.0.npy by the time it failed.
TEST_F(NdarrayTool, ToNpyForceReplacesEveryFileOrNone) {
  write_records<float>(path("t.bin"), {{{1}, {1}}, {{1}, {2}}, {{1}, {3}}});
  fs::create_directories(dir_ / "out" / "t.1.npy");  // in the way of the second file
  std::ofstream(dir_ / "out" / "t.0.npy") << "old 0";
  std::ofstream(dir_ / "out" / "t.2.npy") << "old 2";
  const run_result r = tool({"to-npy", path("t.bin"), path("out"), "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("t.1.npy' is a directory"), std::string::npos) << r.err;
  // The names are not printed for a run that was refused, so a script reading them is not told of
  // files that were not made.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(dir_ / "out" / "t.0.npy"), "old 0");
  EXPECT_EQ(slurp(dir_ / "out" / "t.2.npy"), "old 2");
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"t.0.npy", "t.1.npy", "t.2.npy"})) << "no temporaries";

  fs::remove(dir_ / "out" / "t.1.npy");
  const run_result forced = tool({"to-npy", path("t.bin"), path("out"), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"t.0.npy", "t.1.npy", "t.2.npy"})) << "no old copies";
  EXPECT_EQ(slurp(dir_ / "out" / "t.2.npy").substr(0, 6), "\x93NUMPY");
}

// The commit step alone, with a failure that only shows there: what was
// replaced before it comes back, what was new goes.
TEST_F(NdarrayTool, CommitAllUndoesTheFilesBeforeAFailure) {
  std::ofstream(dir_ / "a") << "old a";
  std::ofstream(dir_ / "c") << "old c";
  // A deque grows at the end without moving the elements it already holds, which a vector would
  // have to be able to do.
  std::deque<ndarray_tool::output_file> files;
  std::string error;
  for (const char* name : {"a", "b", "c"}) {
    files.emplace_back();
    ASSERT_TRUE(files.back().open(path(name), &error)) << error;
    ASSERT_TRUE(files.back().write("new", 3, &error)) << error;
  }
  // Done after the three files were opened and written, so that the directory is not there yet
  // when open looks at the path. The commit is the first step that can run into it.
  fs::remove(dir_ / "c");
  fs::create_directories(dir_ / "c");
  EXPECT_FALSE(ndarray_tool::commit_all(files, true, &error));
  EXPECT_NE(error.find("'" + path("c") + "' is a directory"), std::string::npos) << error;
  // Destroys the output files before the directory is listed, so the list shows what remains once
  // they are gone: a with its old content, the directory c, and no b.
  files.clear();
  EXPECT_EQ(slurp(dir_ / "a"), "old a");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a", "c"}));

  // The same with nothing in the way: a exists and is replaced, b does not and is created.
  for (const char* name : {"a", "b"}) {
    files.emplace_back();
    ASSERT_TRUE(files.back().open(path(name), &error)) << error;
    ASSERT_TRUE(files.back().write("new", 3, &error)) << error;
  }
  EXPECT_TRUE(ndarray_tool::commit_all(files, true, &error)) << error;
  files.clear();
  EXPECT_EQ(slurp(dir_ / "a"), "new");
  EXPECT_EQ(slurp(dir_ / "b"), "new");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(NdarrayTool, HistOutWritesThroughLinksAndRefusesWhatIsNotAFile) {
  write_records<float>(path("h.bin"), {{{2}, {1, 2}}});
  auto hist = [&](const std::string& out) { return tool({"hist", path("h.bin"), "--record", "0", "--out", out}); };
  const std::string svg_start = "<?xml";

  std::ofstream(dir_ / "target.svg") << "old";
  // Permissions that a new file would not get under the common umask of 022, which gives 0644.
  // Finding 0640 afterwards shows that they were carried over.
  fs::permissions(dir_ / "target.svg", fs::perms(0640));
  // A relative link is resolved from the directory that holds it, so the target is dir_/target.svg
  // whatever the working directory.
  fs::create_symlink("target.svg", dir_ / "link.svg");
  run_result r = hist(path("link.svg"));
  EXPECT_EQ(r.status, 0) << r.err;
  // Renaming a finished file onto the given name would have replaced the link itself. It must
  // still be a link, with the new content in its target.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.svg"));
  EXPECT_EQ(slurp(dir_ / "target.svg").rfind(svg_start, 0), 0u);
  EXPECT_EQ(fs::status(dir_ / "target.svg").permissions(), fs::perms(0640)) << "the replaced file's permissions";

  // A link to a file that does not exist yet: the target has to be created and the link kept.
  fs::create_symlink("made.svg", dir_ / "dangling.svg");
  r = hist(path("dangling.svg"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.svg"));
  EXPECT_EQ(slurp(dir_ / "made.svg").rfind(svg_start, 0), 0u);

  // Opening a FIFO for writing waits until somebody reads it. The tool must recognise it
  // beforehand, or this test would hang.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  fs::create_symlink("fifo", dir_ / "to-fifo");
  for (const char* name : {"fifo", "to-fifo", "folder"}) {
    r = hist(path(name));
    EXPECT_EQ(r.status, 1) << name;
    // The message uses the path as given, so for to-fifo it names the link.
    EXPECT_NE(r.err.find(std::string(name) + "' is "), std::string::npos) << r.err;
  }
  EXPECT_EQ(fs::status(dir_ / "fifo").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));

  r = hist("-");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(svg_start, 0), 0u);
  EXPECT_NE(r.out.find("</svg>\n"), std::string::npos);
  // The complete listing also shows that "-" made no file of that name and that the refused
  // outputs left no temporaries.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dangling.svg", "fifo", "folder", "h.bin", "link.svg", "made.svg",
                                                      "stderr.txt", "target.svg", "to-fifo"}));
}

TEST_F(NdarrayTool, MessagesSayWhatTheFileIs) {
  fs::create_directories(dir_ / "folder");
  run_result r = tool({"info", path("folder")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("folder' is a directory"), std::string::npos) << r.err;

  // A .npy file is named as one.
  write_records<float>(path("n.bin"), {{{2}, {1, 2}}});
  // Lets the tool make its own .npy file, so the input below is a real one.
  ASSERT_EQ(tool({"to-npy", path("n.bin"), path("npy")}).status, 0);
  r = tool({"info", path("npy/n.0.npy")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("n.0.npy' is a NumPy .npy file"), std::string::npos) << r.err;

  // int32 values read as float32: a hint, which the right type does not get.
  write_records<int>(path("i.bin"), {{{4}, {0, 1, 2, 300}}, {{2}, {-1, 5}}});
  r = tool({"info", path("i.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // Small positive ints have the bit patterns of subnormal floats: 300 reads as about 4.2e-43. A
  // record that holds nothing but zeros and such values draws the hint.
  EXPECT_NE(lines[0].find("try --type int32"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("try --type int32"), std::string::npos) << "-1 reads as a NaN: " << lines[1];
  r = tool({"info", path("i.bin"), "--type", "int32"});
  EXPECT_EQ(r.out.find("try --type"), std::string::npos) << r.out;
  // Real floats for the edges of the rule. A zero and a subnormal get the hint, although they are
  // floats; one normal value is enough to suppress it; and a lone zero says nothing either way.
  // The exit status is not affected.
  write_records<float>(path("f.bin"), {{{2}, {0, 1e-40f}}, {{2}, {1e-40f, 1}}, {{1}, {0}}});
  r = tool({"info", path("f.bin")});
  EXPECT_EQ(lines_of(r.out).size(), 3u);
  EXPECT_NE(lines_of(r.out)[0].find("try --type int32"), std::string::npos) << r.out;
  EXPECT_EQ(lines_of(r.out)[1].find("try --type"), std::string::npos) << "a normal value: " << r.out;
  EXPECT_EQ(lines_of(r.out)[2].find("try --type"), std::string::npos) << "only zeros: " << r.out;
}

TEST_F(NdarrayTool, ToNpyPrintsNamesWithControlCharactersEscaped) {
  // A newline and a terminal control sequence. Printed raw, the newline would break one name over
  // two lines and the sequence could clear the user's screen.
  const std::string name = "a\nb\x1b[2Jc.bin";
  write_records<float>(dir_ / name, {{{1}, {1}}, {{1}, {2}}});
  const run_result r = tool({"to-npy", path(name), path("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{path("out") + "/a\\nb\\x1b[2Jc.0.npy", path("out") + "/a\\nb\\x1b[2Jc.1.npy"}));
  // Only the printed form is escaped; the file on disk keeps the raw characters.
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a\nb\x1b[2Jc.1.npy"));
}

// ---- diff ----

float ulps_up(float x, int n) {
  while (n-- > 0) x = std::nextafter(x, finf);
  return x;
}

TEST_F(NdarrayTool, DiffCountsUlpsAndAppliesTolerances) {
  write_records<float>(path("a.bin"), {{{2, 3}, {1, 2, 3, 4, 5, 6}}});
  write_records<float>(path("b.bin"), {{{2, 3}, {1, ulps_up(2, 1), 3, 4, 5, ulps_up(6, 3)}}});
  const std::string largest =
      "; largest difference 3 ulps at [1, 2], abs 1.43051147e-06 at [1, 2], rel 2.38e-07 at [1, 2]";
  struct tolerance_case {
    std::vector<std::string> options;
    std::string verdict;
    int status;
  } const cases[] = {
      {{}, "2 differ", 1},
      {{"--ulps", "2"}, "1 differ", 1},
      {{"--ulps", "3"}, "within tolerance", 0},
      {{"--atol", "1e-6"}, "1 differ", 1},  // 1 ulp at 2 is 2.4e-7, 3 at 6 are 1.4e-6
      {{"--atol", "1.5e-6"}, "within tolerance", 0},
      {{"--rtol", "2.3e-7"}, "1 differ", 1},
      {{"--rtol", "2.4e-7"}, "within tolerance", 0},
      {{"--ulps", "1", "--atol", "1.5e-6"}, "within tolerance", 0},  // either test suffices
      {{"--atol", "1e-400"}, "2 differ", 1},                         // finite, though it underflows to 0
  };
  for (const tolerance_case& c : cases) {
    std::vector<std::string> args = {"diff", path("a.bin"), path("b.bin")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const run_result r = tool(args);
    SCOPED_TRACE(c.verdict + (c.options.empty() ? "" : " with " + c.options[0]));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{"0: shape (2, 3), 6 elements: " + c.verdict + largest,
                                        c.status == 0 ? "-- every record equal" : "-- 1 of 1 records differ"}));
  }

  write_records<int>(path("i.bin"), {{{3}, {7, -5, 2147483647}}});
  write_records<int>(path("j.bin"), {{{3}, {7, 5, -2147483647 - 1}}});
  const run_result ints = tool({"diff", path("i.bin"), path("j.bin"), "--type", "int32", "--ulps", "10"});
  EXPECT_EQ(ints.status, 1);
  EXPECT_EQ(lines_of(ints.out)[0],
            "0: shape (3,), 3 elements: 1 differ; largest difference 4294967295 ulps at [2], abs 4294967295 at [2], "
            "rel 2 at [1]");
}

TEST_F(NdarrayTool, DiffMatchesNanAndInfinitiesByKind) {
  float payload;
  const std::uint32_t bits = 0x7fc01234u;
  std::memcpy(&payload, &bits, 4);
  write_records<float>(path("a.bin"), {{{6}, {qnan, payload, finf, -finf, 0.0f, 1}}});
  write_records<float>(path("b.bin"), {{{6}, {payload, qnan, finf, finf, -0.0f, qnan}}});
  const run_result exact = tool({"diff", path("a.bin"), path("b.bin")});
  EXPECT_EQ(exact.status, 1);
  EXPECT_EQ(lines_of(exact.out)[0],
            "0: shape (6,), 6 elements: 3 differ (2 NaN or infinity against another value, 1 only in the sign of "
            "zero)");
  // -0 and 0 are 0 ulps apart.
  const run_result zero = tool({"diff", path("a.bin"), path("b.bin"), "--ulps", "0"});
  EXPECT_EQ(lines_of(zero.out)[0], "0: shape (6,), 6 elements: 2 differ (2 NaN or infinity against another value)");
}

TEST_F(NdarrayTool, DiffSaysWhenZerosDifferOnlyInSign) {
  write_records<float>(path("a.bin"), {{{4}, {0.0f, -0.0f, 1, 2}}});
  write_records<float>(path("b.bin"), {{{4}, {-0.0f, 0.0f, 1, ulps_up(2, 1)}}});
  const run_result zeros = tool({"diff", path("a.bin"), path("b.bin")});
  EXPECT_EQ(zeros.status, 1);
  EXPECT_EQ(lines_of(zeros.out)[0],
            "0: shape (4,), 4 elements: 3 differ (2 only in the sign of zero); largest difference 1 ulps at [3], abs "
            "2.38418579e-07 at [3], rel 1.19e-07 at [3]");
  write_records<float>(path("c.bin"), {{{2}, {0.0f, 0.0f}}});
  write_records<float>(path("d.bin"), {{{2}, {-0.0f, 0.0f}}});
  EXPECT_EQ(lines_of(tool({"diff", path("c.bin"), path("d.bin")}).out)[0],
            "0: shape (2,), 2 elements: 1 differ (1 only in the sign of zero)");
}

TEST_F(NdarrayTool, DiffNamesShapesAndRecordCountsAndReportsDamageAsInfoDoes) {
  // The first records hold the same values under different shapes, and the second file lacks a
  // third record. Each of these counts as one differing record, hence 2 of 3.
  write_records<float>(path("a.bin"), {{{2, 3}, {1, 2, 3, 4, 5, 6}}, {{1}, {1}}, {{}, {1}}});
  write_records<float>(path("b.bin"), {{{3, 2}, {1, 2, 3, 4, 5, 6}}, {{1}, {1}}});
  run_result r = tool({"diff", path("a.bin"), path("b.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{"0: shapes differ: (2, 3) against (3, 2)", "1: shape (1,), 1 elements: same",
                                      path("a.bin") + " holds 3 records, " + path("b.bin") + " 2",
                                      "-- 2 of 3 records differ"}));
  // A count of 2 followed by one size. The good records before it take 36 and 12 bytes, so the
  // damage is reported at offset 48.
  append_bytes(path("b.bin"), {2, 4});
  r = tool({"diff", path("a.bin"), path("b.bin")});
  EXPECT_EQ(r.status, 1);
  const run_result info = tool({"info", path("b.bin")});
  ASSERT_NE(info.err, "");
  EXPECT_EQ(r.err, info.err);
  EXPECT_NE(r.err.find("record 2 at byte offset 48 is damaged"), std::string::npos) << r.err;
}

TEST_F(NdarrayTool, DiffOfTheSelfTestFileWithItselfAndWithOneUlpChanged) {
  // The self-test runs inside the test's directory, so the file it writes under a relative path is
  // removed with it.
  const run_result made =
      run_shell("cd " + quote(dir_.string()) + " && " + quote(ZIVIRAD_SELFTEST_EXE) + " test_dbuff_rand_dpr32",
                dir_ / "selftest.txt");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string file = path("test_scripts/test_dbuff_rand_dpr32.bin");
  run_result r = tool({"diff", file, file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "0: shape (5000, 5000), 25000000 elements: same\n1: shape (5000, 5000), 25000000 elements: same\n"
            "-- every record equal\n");

  // Element [123, 45] of the normal fill one unit in the last place away.
  fs::copy_file(file, dir_ / "changed.bin");
  {
    std::fstream f(dir_ / "changed.bin", std::ios::in | std::ios::out | std::ios::binary);
    // The first record is 4 + 8 + 100000000 = 100000012 bytes long and the second has a header of
    // 12. Rows are stored one after another, so element [123, 45] is number 5000 * 123 + 45 =
    // 615045, at 4 bytes each.
    const std::streamoff at = 100000012 + 12 + 4 * (5000 * 123 + 45);
    std::int32_t word = 0;
    f.seekg(at);
    f.read(reinterpret_cast<char*>(&word), 4);
    ++word;  // one ulp further from zero, whatever the sign
    // The read moved the position on by 4, and a file stream needs a seek between reading and
    // writing in any case.
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(&word), 4);
  }
  r = tool({"diff", file, path("changed.bin")});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "0: shape (5000, 5000), 25000000 elements: same");
  // Compared as a prefix, because the absolute and relative differences that follow depend on the
  // value the generator drew there.
  EXPECT_EQ(
      lines[1].rfind("1: shape (5000, 5000), 25000000 elements: 1 differ; largest difference 1 ulps at [123, 45], "
                     "abs ",
                     0),
      0u)
      << lines[1];
  EXPECT_EQ(tool({"diff", file, path("changed.bin"), "--ulps", "1"}).status, 0);
}

}  // namespace
