// Array records: the writer's bytes, the reader's round trip, damaged files.
#include "zivirad/riduririru_didi.hpp"

#include "bits.hpp"
#include "array_new_hooks.hpp"
#include "capture.hpp"
#include "cuarray_values.hpp"
#include "stream_source.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using zivirad::cuarray;
using zivirad::test::make_array;
using zivirad::test::values_of;

// Raw native-order bytes of 32-bit values, as a record holds them.
template <class T>
std::string raw(const std::vector<T>& values) {
  // Only 4-byte types compile here, because every part of a record in these tests (count, sizes,
  // elements) is a 32-bit word. A double would otherwise give expected bytes that no record holds.
  static_assert(sizeof(T) == 4);
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}
// Builds record headers as well as int elements: ints({2, 2, 3}) is 12 bytes, a dimension count of
// 2 followed by the sizes 2 and 3.
std::string ints(const std::vector<std::int32_t>& v) { return raw(v); }
std::string floats(const std::vector<float>& v) { return raw(v); }

// Returns the whole file from its start, whatever the current position. The flush comes first so
// that bytes still in the stream's buffer are counted. The loop stops at end of file, which leaves
// the stream positioned there, so a caller may go on writing and the new record is appended.
std::string contents(FILE* fp) {
  std::fflush(fp);
  std::rewind(fp);
  std::string s;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, fp)) > 0;) s.append(buf, n);
  return s;
}

using source = zivirad::test::stream_source;

// ---- writer ----

struct write_case {
  const char* name;
  std::vector<int> shape;
  std::vector<float> elements;
  int result;
  // The complete file after the call, not just what was added. It is empty for a refused shape, so
  // a refusal must come before even the dimension count is written.
  std::string bytes;
  // Exact text on stdout with its newline; an empty string requires that the call prints nothing.
  std::string message;
};

// Pins how a shape becomes an element count. A size of zero or less makes the count 0, even after
// sizes whose product would overflow, yet the sizes are stored unchanged, so -1 is written as -1.
// A shape without dimensions counts as one element, but only the 0 header is written and the
// element is dropped.
TEST(RecordWriter, WritesTheFormatAndRefusesBadShapes) {
  // Three factors of this value are needed to pass 64 bits: two give about 4.6e18, which still
  // fits below 9.2e18.
  const int big = 0x7fffffff;
  const write_case cases[] = {
      {"2 x 3", {2, 3}, {1, 2, 3, 4, 5, 6}, 1, ints({2, 2, 3}) + floats({1, 2, 3, 4, 5, 6}), ""},
      {"4 x 0, empty", {4, 0}, {}, 1, ints({2, 4, 0}), ""},
      {"3 x -1, empty", {3, -1}, {}, 1, ints({2, 3, -1}), ""},
      {"no dimensions, one element", {}, {7}, 1, ints({0}), ""},
      {"zero after an overflowing prefix", {big, big, big, 0}, {}, 1, ints({4, big, big, big, 0}), ""},
      {"3 x -1 with elements",
       {3, -1},
       {1, 2, 3},
       zivirad::ndarray_size_mismatch,
       "",
       "fwrite_ndarray: buffer is size 3, while shape is size 0\n"},
      {"no dimensions, two elements",
       {},
       {1, 2},
       zivirad::ndarray_size_mismatch,
       "",
       "fwrite_ndarray: buffer is size 2, while shape is size 1\n"},
      {"5000 x 5000, 1000 elements",
       {5000, 5000},
       std::vector<float>(1000),
       zivirad::ndarray_size_mismatch,
       "",
       "fwrite_ndarray: buffer is size 1000, while shape is size 25000000\n"},
      {"count beyond 64 bits",
       {big, big, big},
       {},
       zivirad::ndarray_shape_overflow,
       "",
       "fwrite_ndarray: shape size overflows 64 bits\n"},
  };
  // Each case through both forms: from cuarray objects and from plain memory.
  for (const bool plain : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (plain ? ", plain memory" : ", cuarray"));
      FILE* fp = std::tmpfile();
      ASSERT_NE(fp, nullptr);
      const cuarray<int> shape = make_array(c.shape);
      const cuarray<float> buffer = make_array(c.elements);
      int r = 0;
      // The call runs inside the capture, so its result comes out through r while the captured
      // text is the return value.
      const std::string out = zivirad::test::capture_stdout([&] {
        r = plain ? zivirad::fwrite_ndarray(fp, c.elements.data(), static_cast<long long>(c.elements.size()),
                                            c.shape.data(), static_cast<int>(c.shape.size()))
                  : zivirad::fwrite_ndarray(fp, &shape, &buffer);
      });
      EXPECT_EQ(out, c.message);
      EXPECT_EQ(r, c.result);
      // Checked for refused cases too, where any leftover header bytes would show up as a
      // difference from the empty string.
      EXPECT_EQ(contents(fp), c.bytes);
      std::fclose(fp);
    }
  }
}

// Records follow each other without separator or padding: the second header begins right after the
// last element of the first, so the file is exactly the two byte strings joined.
TEST(RecordWriter, IntElementsAndRecordsBackToBack) {
  FILE* fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  const cuarray<int> s1 = make_array<int>({2, 1});
  const cuarray<int> e1 = make_array<int>({7, -8});
  const cuarray<int> s2 = make_array<int>({1});
  const cuarray<int> e2 = make_array<int>({0x12345678});
  EXPECT_EQ(zivirad::fwrite_ndarray(fp, &s1, &e1), 1);
  EXPECT_EQ(zivirad::fwrite_ndarray(fp, &s2, &e2), 1);
  EXPECT_EQ(contents(fp), ints({2, 2, 1, 7, -8}) + ints({1, 1, 0x12345678}));
  std::fclose(fp);
}

TEST(RecordWriter, NullArgumentsWriteNothing) {
  FILE* fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  const cuarray<int> shape = make_array<int>({2});
  const cuarray<float> buffer = make_array<float>({1, 2});
  cuarray<float> no_data;
  // The length is set by hand to build a state that passes a size check against the shape {2} and
  // can only be refused by looking at the data pointer.
  no_data.length = 2;  // elements claimed, none there
  int r = 0;
  EXPECT_EQ(zivirad::test::capture_stdout([&] { r = zivirad::fwrite_ndarray<float>(nullptr, &shape, &buffer); }),
            "fwrite_ndarray: fp=NULL\n");
  EXPECT_EQ(r, zivirad::ndarray_null_file);
  const std::string null_message = "fwrite_ndarray: shape or buffer is NULL\n";
  EXPECT_EQ(zivirad::test::capture_stdout([&] { r = zivirad::fwrite_ndarray<float>(fp, nullptr, &buffer); }),
            null_message);
  EXPECT_EQ(r, zivirad::ndarray_null_array);
  // The element type has to be spelled out, since a bare nullptr gives the compiler nothing to
  // deduce it from.
  EXPECT_EQ(zivirad::test::capture_stdout([&] { r = zivirad::fwrite_ndarray<float>(fp, &shape, nullptr); }),
            null_message);
  EXPECT_EQ(r, zivirad::ndarray_null_array);
  EXPECT_EQ(zivirad::test::capture_stdout([&] { r = zivirad::fwrite_ndarray(fp, &shape, &no_data); }), null_message);
  EXPECT_EQ(r, zivirad::ndarray_null_array);
  // Length and null data agree again before the array goes out of scope.
  no_data.length = 0;

  // From plain memory: missing data or sizes, and a negative count.
  const float two[] = {1, 2};
  const int sizes[] = {2};
  // Each row spoils one argument of an otherwise valid call (two elements, shape {2}), so the
  // result shows which check answered. The negative count is reported as a size mismatch and
  // printed with its sign.
  const struct {
    const float* data;
    long long count;
    const int* shape;
    int ndims;
    FILE* fp;
    int result;
    std::string message;
  } plain[] = {
      {two, 2, sizes, 1, nullptr, zivirad::ndarray_null_file, "fwrite_ndarray: fp=NULL\n"},
      {nullptr, 2, sizes, 1, fp, zivirad::ndarray_null_array, null_message},
      {two, 2, nullptr, 1, fp, zivirad::ndarray_null_array, null_message},
      {two, -2, sizes, 1, fp, zivirad::ndarray_size_mismatch,
       "fwrite_ndarray: buffer is size -2, while shape is size 2\n"},
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(
        zivirad::test::capture_stdout([&] { r = zivirad::fwrite_ndarray(c.fp, c.data, c.count, c.shape, c.ndims); }),
        c.message);
    EXPECT_EQ(r, c.result);
  }
  // One check covers all the refusals above, since they share this file. It also leaves the empty
  // file at its end, ready for the write below.
  EXPECT_EQ(contents(fp), "");

  // No elements need no data pointer (an empty std::vector's may be null).
  const int empty_shape[] = {4, 0};
  // The shape 4 x 0 claims no elements, which matches the count of 0, so the null pointer is
  // accepted and the 12 header bytes are written.
  EXPECT_EQ(zivirad::fwrite_ndarray<float>(fp, nullptr, 0, empty_shape, 2), zivirad::ndarray_ok);
  EXPECT_EQ(contents(fp), ints({2, 4, 0}));
  std::fclose(fp);
}

// Writes to /dev/full fail as on a disk without space. When the caller learns of it depends on
// when stdio hands the bytes to the device, so the three parts vary the record size and the
// buffering.
TEST(RecordWriter, FullDeviceIsNotReportedAsWritten) {
  FILE* fp = std::fopen("/dev/full", "wb");
  if (fp == nullptr) GTEST_SKIP() << "no /dev/full";
  // Elements beyond the stream's buffer reach the device inside the call.
  const cuarray<int> big_shape = make_array<int>({1 << 16});
  // 65536 floats are 256 KiB.
  const cuarray<float> big = make_array(std::vector<float>(1 << 16, 1.0f));
  EXPECT_EQ(zivirad::fwrite_ndarray(fp, &big_shape, &big), zivirad::ndarray_write_failed);
  std::fclose(fp);

  // Unbuffered, even a small record fails inside the call.
  const cuarray<int> shape = make_array<int>({2});
  const cuarray<float> small = make_array<float>({1, 2});
  fp = std::fopen("/dev/full", "wb");
  ASSERT_NE(fp, nullptr);
  // setvbuf has to come before any other operation on the stream, hence directly after the open.
  ASSERT_EQ(std::setvbuf(fp, nullptr, _IONBF, 0), 0);
  EXPECT_EQ(zivirad::fwrite_ndarray(fp, &shape, &small), zivirad::ndarray_write_failed);
  std::fclose(fp);

  // Buffered, a small record fits the buffer: stdio reports the failure at the
  // caller's flush, which the writer leaves to the caller.
  fp = std::fopen("/dev/full", "wb");
  ASSERT_NE(fp, nullptr);
  // The whole record is 16 bytes: count, one size and two floats. A result of ndarray_ok therefore
  // means stdio took the bytes, not that the device did; callers have to check their own flush or
  // close.
  EXPECT_EQ(zivirad::fwrite_ndarray(fp, &shape, &small), zivirad::ndarray_ok);
  EXPECT_EQ(std::fflush(fp), EOF);
  EXPECT_TRUE(std::ferror(fp));
  std::fclose(fp);
}

// ---- reader ----

struct record {
  std::vector<int> shape;
  std::vector<float> elements;
  std::vector<int> shape_read;  // what reading it gives back
  // Differs from elements only for the record without dimensions, whose single element is never
  // stored.
  std::vector<float> elements_read;
};

// Multiples of 0.25 are exact in float at the lengths used here, so all elements are distinct and
// a lost, repeated or misplaced one changes the comparison.
std::vector<float> ramp(int n) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0.25f - 3.0f;
  return v;
}

class RecordReader : public testing::TestWithParam<bool> {};  // true: read from a pipe

TEST_P(RecordReader, ReadsBackWhatTheWriterWrote) {
  const std::vector<float> large = ramp(700000);  // beyond the first chunk of a stream
  const record records[] = {
      {{2, 3}, {1, -2, 3.5f, 0, -0.0f, 6}, {2, 3}, {1, -2, 3.5f, 0, -0.0f, 6}},
      {{4, 0}, {}, {4, 0}, {}},
      {{3, -1}, {}, {3, -1}, {}},
      {{}, {7}, {}, {}},  // a count of 0: no elements follow it
      {{7, 100000}, large, {7, 100000}, large},
      {{1}, {zivirad::fnan}, {1}, {zivirad::fnan}},
  };
  // Collected once as a string, so that the file and the pipe variant read identical bytes.
  std::string file;
  {
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    for (const auto& rec : records) {
      const cuarray<int> shape = make_array(rec.shape);
      const cuarray<float> buffer = make_array(rec.elements);
      ASSERT_EQ(zivirad::fwrite_ndarray(fp, &shape, &buffer), 1);
    }
    file = contents(fp);
    std::fclose(fp);
  }
  source src(file, GetParam());
  ASSERT_NE(src.get(), nullptr);
  // Both arrays start non-empty and are reused for all records, so each read must replace the old
  // contents, including shrinking from 700000 elements to one.
  cuarray<int> shape = make_array<int>({9, 9});
  cuarray<float> buffer = make_array<float>({5});
  for (const auto& rec : records) {
    SCOPED_TRACE(rec.shape.size());
    ASSERT_EQ(zivirad::fread_ndarray(src.get(), &shape, &buffer), zivirad::ndarray_ok);
    EXPECT_EQ(values_of(shape), rec.shape_read);
    // An empty result must have a null data pointer, not a zero-length allocation. The first
    // record after a non-empty one tests that the old memory is let go.
    EXPECT_EQ(shape.data == nullptr, rec.shape_read.empty());
    EXPECT_EQ(buffer.data == nullptr, rec.elements_read.empty());
    EXPECT_EQ(buffer.length, static_cast<int>(rec.elements_read.size()));
    EXPECT_TRUE(floats(values_of(buffer)) == floats(rec.elements_read));  // bits: -0 and NaN included
  }
  EXPECT_EQ(zivirad::fread_ndarray(src.get(), &shape, &buffer), zivirad::ndarray_end);
  // Asking again at the end must give the same answer, so a caller's loop may call once too often.
  EXPECT_EQ(zivirad::fread_ndarray(src.get(), &shape, &buffer), zivirad::ndarray_end);
  EXPECT_EQ(values_of(shape), (std::vector<int>{1}));  // the end leaves the last record
}

struct damaged_case {
  const char* name;
  std::string bytes;
  int result;
};

// Inputs whose first record is already unreadable. The last two are refused for their sizes alone:
// 65536 x 65536 is 2^32, above the largest int. In contrast 40000 x 40000 is 1.6e9, which fits an
// int, so that record counts as truncated. The 100 x 100 case claims 40000 bytes, below the 64 KiB
// of small claims.
std::vector<damaged_case> damaged_cases() {
  const int big = 0x7fffffff;
  return {
      {"partial count", std::string("\x02\x00", 2), zivirad::ndarray_truncated},
      {"missing size", ints({2, 3}), zivirad::ndarray_truncated},
      {"missing element", ints({2, 2, 3}) + floats({1, 2, 3, 4, 5}), zivirad::ndarray_truncated},
      {"huge count, no sizes", ints({big}), zivirad::ndarray_truncated},
      {"huge size, few elements", ints({1, big}) + floats({1, 2}), zivirad::ndarray_truncated},
      {"huge sizes, few elements", ints({2, 40000, 40000}) + floats({1}), zivirad::ndarray_truncated},
      {"small claim beyond the file", ints({2, 100, 100}) + floats({1}), zivirad::ndarray_truncated},
      {"count above int", ints({2, 65536, 65536}), zivirad::ndarray_too_large},
      {"count beyond 64 bits", ints({3, big, big, big}), zivirad::ndarray_too_large},
  };
}

// Claims up to 64 KiB are read as they come; a stream is read in chunks of
// at most 1 MiB before data arrives.
std::size_t allocation_limit(bool pipe, const std::string& bytes) {
  const std::size_t small_claim = std::size_t(64) << 10;
  const std::size_t first_chunk = std::size_t(1) << 20;
  // The damaged inputs are at most 32 bytes long, so the bound is in effect 64 KiB for a file and
  // 1 MiB for a pipe, however many elements the header claims.
  return pipe ? first_chunk : std::max(small_claim, bytes.size());
}

TEST_P(RecordReader, RefusesDamagedRecordsWithoutLargeAllocations) {
  for (const auto& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    source src(c.bytes, GetParam());
    ASSERT_NE(src.get(), nullptr);
    cuarray<int> shape = make_array<int>({1});
    cuarray<float> buffer = make_array<float>({2.5f});
    // The addresses are kept because equal values would not be enough: a refused read must leave
    // the caller's arrays in place, not reallocate them with the same contents.
    const int* const shape_data = shape.data;
    const float* const buffer_data = buffer.data;
    // Reset after the setup, so that the arrays made above do not count towards the reader's
    // largest allocation.
    zivirad::test::reset_largest_array_new();
    EXPECT_EQ(zivirad::fread_ndarray(src.get(), &shape, &buffer), c.result);
    EXPECT_LE(zivirad::test::largest_array_new(), allocation_limit(GetParam(), c.bytes));
    EXPECT_EQ(shape.data, shape_data);
    EXPECT_EQ(buffer.data, buffer_data);
    EXPECT_EQ(values_of(shape), (std::vector<int>{1}));
    EXPECT_EQ(values_of(buffer), (std::vector<float>{2.5f}));
  }
}

// The same files read header first, then elements in pieces into a small
// buffer: the same result, whether the header or an element read reports it.
TEST_P(RecordReader, PiecewiseReadRefusesTheSameDamagedRecords) {
  for (const auto& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    source src(c.bytes, GetParam());
    ASSERT_NE(src.get(), nullptr);
    cuarray<int> shape = make_array<int>({1});
    // A count no successful read returns, so an untouched value can be told from one that was
    // written.
    int count = -5;
    zivirad::test::reset_largest_array_new();
    int r = zivirad::fread_ndarray_shape<float>(src.get(), &shape, &count);
    EXPECT_LE(zivirad::test::largest_array_new(), allocation_limit(GetParam(), c.bytes));
    if (r != zivirad::ndarray_ok) {
      EXPECT_EQ(values_of(shape), (std::vector<int>{1}));
      EXPECT_EQ(count, -5);
    } else {
      // An accepted header of a damaged record must still claim elements. With a count of 0 the
      // loop below would not run, and the damage would never be reported.
      ASSERT_GT(count, 0);
      float piece[1000];
      // Stops at the first failure, so a claim of 2147483647 elements backed by two floats ends
      // with the first piece of 1000.
      for (int left = count; left > 0 && r == zivirad::ndarray_ok; left -= 1000)
        r = zivirad::fread_ndarray_elements(src.get(), piece, std::min(left, 1000));
    }
    EXPECT_EQ(r, c.result);
  }
}

// Records read whole and read in pieces of odd sizes give the same bytes.
TEST_P(RecordReader, PiecesGiveTheSameBytesAsWholeRecords) {
  std::string file;
  {
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    const std::vector<std::vector<int>> shapes = {{2, 3}, {4, 0}, {}, {7, 100000}, {1}, {3, 5, 7}};
    for (const auto& s : shapes) {
      const cuarray<int> shape = make_array(s);
      int n = 1;
      // Same count rule as the writer's: a size of zero or less gives 0, and no dimensions leave n
      // at 1.
      for (int d : s) n *= d > 0 ? d : 0;
      const cuarray<float> buffer = make_array(ramp(n));  // no dimensions: one element, not written
      ASSERT_EQ(zivirad::fwrite_ndarray(fp, &shape, &buffer), 1);
    }
    file = contents(fp);
    std::fclose(fp);
  }
  // Two sources over the same bytes, because each read moves its stream's position and the two
  // ways of reading advance separately.
  source whole(file, GetParam());
  source pieces(file, GetParam());
  ASSERT_NE(whole.get(), nullptr);
  ASSERT_NE(pieces.get(), nullptr);
  // Used in rotation and capped at what is left: the 105 elements of 3 x 5 x 7 arrive as 1, 7 and
  // 97. The largest piece, 100003 floats, is about 400 KB.
  const int piece_sizes[] = {1, 7, 4096, 100003};
  for (int k = 0;; ++k) {
    SCOPED_TRACE(k);
    cuarray<int> shape;
    cuarray<float> buffer;
    const int r = zivirad::fread_ndarray(whole.get(), &shape, &buffer);
    cuarray<int> piece_shape;
    int count = -1;
    // Compared before the loop can end, so both readers must also reach ndarray_end at the same
    // record.
    ASSERT_EQ(zivirad::fread_ndarray_shape<float>(pieces.get(), &piece_shape, &count), r);
    if (r == zivirad::ndarray_end) break;
    ASSERT_EQ(r, zivirad::ndarray_ok);
    EXPECT_EQ(values_of(piece_shape), values_of(shape));
    ASSERT_EQ(count, buffer.length);
    std::vector<float> got(static_cast<std::size_t>(count));
    for (int at = 0, p = 0; at < count; ++p) {
      const int n = std::min(piece_sizes[p % 4], count - at);
      ASSERT_EQ(zivirad::fread_ndarray_elements(pieces.get(), got.data() + at, n), zivirad::ndarray_ok);
      at += n;
    }
    EXPECT_TRUE(floats(got) == floats(values_of(buffer)));
  }
}

// Every TEST_P above runs twice, and the suffix File or Pipe in the test name tells which source
// failed.
INSTANTIATE_TEST_SUITE_P(Sources, RecordReader, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Pipe" : "File"; });

TEST(RecordReaderArguments, NullsAliasesAndReadErrors) {
  cuarray<int> shape;
  cuarray<float> buffer;
  EXPECT_EQ(zivirad::fread_ndarray<float>(nullptr, &shape, &buffer), zivirad::ndarray_null_file);
  source src(ints({1, 1, 5}), false);
  EXPECT_EQ(zivirad::fread_ndarray<float>(src.get(), nullptr, &buffer), zivirad::ndarray_null_array);
  EXPECT_EQ(zivirad::fread_ndarray<float>(src.get(), &shape, nullptr), zivirad::ndarray_null_array);
  // With int elements the same array could be passed as shape and buffer, where one result would
  // overwrite the other; it is refused with the code for null arrays.
  EXPECT_EQ(zivirad::fread_ndarray<int>(src.get(), &shape, &shape), zivirad::ndarray_null_array);
  // Nothing was consumed by the refusals: the record is still there, as ints.
  cuarray<int> elements;
  EXPECT_EQ(zivirad::fread_ndarray(src.get(), &shape, &elements), zivirad::ndarray_ok);
  EXPECT_EQ(values_of(elements), (std::vector<int>{5}));

  // A writable array, since mkstemp replaces the X characters in place.
  char path[] = "/tmp/zivirad_recordsXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  FILE* wo = std::fopen(path, "wb");  // not readable
  ASSERT_NE(wo, nullptr);
  // A stream that cannot be read also delivers no bytes, but it must be reported as a failure and
  // not mistaken for a clean end of the file.
  EXPECT_EQ(zivirad::fread_ndarray(wo, &shape, &buffer), zivirad::ndarray_read_failed);
  std::fclose(wo);
  std::remove(path);
}

TEST(RecordReaderArguments, PiecewiseReadArgumentsPositionAndShortRead) {
  source src(ints({2, 3, 1}) + ints({10, 20, 30}) + ints({1, 2}) + ints({40}), false);
  ASSERT_NE(src.get(), nullptr);
  cuarray<int> shape;
  int count = 0;
  EXPECT_EQ(zivirad::fread_ndarray_shape<int>(nullptr, &shape, &count), zivirad::ndarray_null_file);
  EXPECT_EQ(zivirad::fread_ndarray_shape<int>(src.get(), nullptr, &count), zivirad::ndarray_null_array);
  EXPECT_EQ(zivirad::fread_ndarray_shape<int>(src.get(), &shape, nullptr), zivirad::ndarray_null_array);
  EXPECT_EQ(std::ftell(src.get()), 0L) << "refusals read nothing";

  ASSERT_EQ(zivirad::fread_ndarray_shape<int>(src.get(), &shape, &count), zivirad::ndarray_ok);
  EXPECT_EQ(values_of(shape), (std::vector<int>{3, 1}));
  EXPECT_EQ(count, 3);
  // Count and two sizes, 4 bytes each.
  EXPECT_EQ(std::ftell(src.get()), 12L) << "at the first element";
  int got[3] = {0, 0, 0};
  EXPECT_EQ(zivirad::fread_ndarray_elements<int>(nullptr, got, 1), zivirad::ndarray_null_file);
  EXPECT_EQ(zivirad::fread_ndarray_elements<int>(src.get(), nullptr, 1), zivirad::ndarray_null_array);
  EXPECT_EQ(zivirad::fread_ndarray_elements(src.get(), got, -1), zivirad::ndarray_size_mismatch);
  // A request for nothing needs no destination, so the null pointer is accepted here, unlike two
  // lines up where one element was asked for.
  EXPECT_EQ(zivirad::fread_ndarray_elements<int>(src.get(), nullptr, 0), zivirad::ndarray_ok);
  EXPECT_EQ(std::ftell(src.get()), 12L);
  // Successive calls continue where the last one stopped; the caller keeps track of how many of
  // the count remain.
  EXPECT_EQ(zivirad::fread_ndarray_elements(src.get(), got, 2), zivirad::ndarray_ok);
  EXPECT_EQ(zivirad::fread_ndarray_elements(src.get(), got + 2, 1), zivirad::ndarray_ok);
  EXPECT_EQ(std::vector<int>(got, got + 3), (std::vector<int>{10, 20, 30}));

  // The second record holds one element fewer than it claims.
  ASSERT_EQ(zivirad::fread_ndarray_shape<int>(src.get(), &shape, &count), zivirad::ndarray_ok);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(zivirad::fread_ndarray_elements(src.get(), got, 2), zivirad::ndarray_truncated);
  // The element that did arrive is in the caller's memory despite the error, and it has been
  // consumed, so the next header read finds the end.
  EXPECT_EQ(got[0], 40);
  EXPECT_EQ(zivirad::fread_ndarray_shape<int>(src.get(), &shape, &count), zivirad::ndarray_end);

  // A seekable file too short for the claimed elements: the header is refused
  // before any element is read, the file left right after the sizes.
  source short_file(ints({2, 40000, 40000}) + floats({1}), false);
  ASSERT_NE(short_file.get(), nullptr);
  EXPECT_EQ(zivirad::fread_ndarray_shape<float>(short_file.get(), &shape, &count), zivirad::ndarray_truncated);
  // Shape and count still describe the last accepted header, that of the record before.
  EXPECT_EQ(values_of(shape), (std::vector<int>{2}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::ftell(short_file.get()), 12L);
}

TEST(RecordReaderArguments, EveryResultHasItsOwnText) {
  std::vector<std::string> texts;
  // Walks the result codes as a continuous range with ndarray_ok at the top; a code added outside
  // these bounds would not be checked here.
  for (int r = zivirad::ndarray_no_memory; r <= zivirad::ndarray_ok; ++r) {
    const std::string t = zivirad::ndarray_error_text(r);
    for (const auto& seen : texts) EXPECT_NE(t, seen) << r;
    texts.push_back(t);
  }
  EXPECT_EQ(std::string(zivirad::ndarray_error_text(-100)), "unknown result");
}

TEST(RecordFile, FullSizeRecordRoundTrip) {
  FILE* fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  const cuarray<int> shape = make_array<int>({5000, 5000});
  cuarray<float> buffer;
  buffer.resize(25000000);
  // The remainder keeps values below 2^24, where float holds every integer exactly; plain i up to
  // 25 million would be rounded. Because 1000003 is odd, data displaced by a power of two elements
  // does not match.
  for (int i = 0; i < buffer.length; ++i) buffer.data[i] = static_cast<float>(i % 1000003);
  ASSERT_EQ(zivirad::fwrite_ndarray(fp, &shape, &buffer), 1);
  EXPECT_EQ(std::ftell(fp), 4 + 8 + 100000000L);
  // Also makes the switch from writing to reading legal on the same stream, which needs a flush or
  // repositioning in between.
  std::rewind(fp);
  cuarray<int> shape_read;
  cuarray<float> buffer_read;
  ASSERT_EQ(zivirad::fread_ndarray(fp, &shape_read, &buffer_read), 1);
  EXPECT_EQ(values_of(shape_read), (std::vector<int>{5000, 5000}));
  ASSERT_EQ(buffer_read.length, buffer.length);
  EXPECT_EQ(std::memcmp(buffer_read.data, buffer.data, 100000000), 0);
  std::fclose(fp);
}

}  // namespace
