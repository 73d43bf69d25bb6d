// The record reader on damaged files: record files mutated at random (a fixed
// seed, a fixed number of cases), read whole and in pieces, from a seekable
// file and from a pipe, against what an independent parse of the bytes says.
#include "zivirad/riduririru_didi.hpp"

#include "array_new_hooks.hpp"
#include "cuarray_values.hpp"
#include "stream_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using zivirad::cuarray;
using zivirad::test::stream_source;
using zivirad::test::values_of;

constexpr int cases_per_mode = 3000;

// Raw engine output only: the distributions of <random> differ between
// standard libraries, the engines do not.
class rng {
 public:
  explicit rng(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t below(std::uint64_t n) { return engine_() % n; }
  bool one_in(std::uint64_t n) { return below(n) == 0; }

 private:
  std::mt19937_64 engine_;
};

void put32(std::string* s, std::int32_t v) { s->append(reinterpret_cast<const char*>(&v), 4); }

// A few well-formed records, then damage: words overwritten with values that
// matter to the format, bits flipped, the end cut or extended.
std::string make_case(rng& r) {
  std::string s;
  const int records = static_cast<int>(r.below(5));
  for (int k = 0; k < records; ++k) {
    const int d = static_cast<int>(r.below(6)) - 1;  // -1 .. 4
    put32(&s, d);
    std::int64_t n = 1;
    for (int i = 0; i < d; ++i) {
      const int size = r.one_in(8) ? static_cast<int>(r.below(3)) - 1 : 1 + static_cast<int>(r.below(5));
      put32(&s, size);
      n = size > 0 ? n * size : 0;
    }
    if (d == 1 && r.one_in(20)) {  // a record past the reader's 64 KiB of small claims
      s.resize(s.size() - 4);
      n = 20000 + static_cast<int>(r.below(10000));
      put32(&s, static_cast<std::int32_t>(n));
    }
    if (d <= 0) n = 0;
    for (std::int64_t i = 0; i < n; ++i) put32(&s, static_cast<std::int32_t>(r.below(1u << 31)));
  }
  static const std::int32_t telling[] = {0,     1,     -1,      2,          3,         7,         16384,
                                         16385, 65536, 1 << 20, 0x7fffffff, INT32_MIN, 0x4000000, 46341};
  const int damage = static_cast<int>(r.below(4));
  for (int k = 0; k < damage && !s.empty(); ++k) {
    const std::size_t at = r.below(s.size());
    switch (r.below(4)) {
      case 0:
        if (s.size() >= 4) {
          const std::int32_t v = telling[r.below(std::size(telling))];
          std::memcpy(&s[at / 4 * 4 < s.size() - 3 ? at / 4 * 4 : s.size() - 4], &v, 4);
        }
        break;
      case 1: s[at] = static_cast<char>(s[at] ^ (1 << r.below(8))); break;
      case 2: s.resize(at); break;
      default:
        for (int i = static_cast<int>(r.below(8)); i > 0; --i) s += static_cast<char>(r.below(256));
    }
  }
  return s;
}

template <class T>
struct parsed_record {
  std::vector<int> shape;
  std::vector<T> elements;
};

// What the bytes hold, read as the format says: the whole records, and the
// result for what follows them (ndarray_end, ndarray_truncated or
// ndarray_too_large).
template <class T>
int parse(const std::string& s, std::vector<parsed_record<T>>* out) {
  std::size_t at = 0;
  auto left = [&] { return s.size() - at; };
  auto get32 = [&] {
    std::int32_t v;
    std::memcpy(&v, &s[at], 4);
    at += 4;
    return v;
  };
  for (;;) {
    if (left() == 0) return zivirad::ndarray_end;
    if (left() < 4) return zivirad::ndarray_truncated;
    const std::int32_t d = get32();
    parsed_record<T> rec;
    if (d > 0) {
      if (left() / 4 < static_cast<std::size_t>(d)) return zivirad::ndarray_truncated;
      std::int64_t n = 1;
      bool too_large = false;
      for (std::int32_t i = 0; i < d; ++i) {
        const std::int32_t size = get32();
        rec.shape.push_back(size);
        if (size <= 0) n = 0;
        if (n > 0) {
          n *= size;
          if (n > 0x7fffffff) too_large = true, n = 1;  // stays too large whatever follows, unless a 0 comes
        }
      }
      if (too_large && n > 0) return zivirad::ndarray_too_large;
      if (left() / sizeof(T) < static_cast<std::size_t>(n)) return zivirad::ndarray_truncated;
      rec.elements.resize(static_cast<std::size_t>(n));
      if (n > 0) std::memcpy(rec.elements.data(), &s[at], static_cast<std::size_t>(n) * sizeof(T));
      at += static_cast<std::size_t>(n) * sizeof(T);
    }
    out->push_back(std::move(rec));
  }
}

// The reader's bound on its allocations: 64 KiB of small claims, or what the
// file holds; from a pipe, chunks of 1 MiB at first, then at most twice what
// arrived.
std::size_t allocation_limit(bool pipe, std::size_t bytes) {
  return pipe ? std::max(std::size_t(1) << 20, 2 * bytes) : std::max(std::size_t(64) << 10, bytes);
}

template <class T>
std::string bits(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Reads every record of src whole, or header first and the elements in
// pieces of random sizes; returns the result that ended the reading.
template <class T>
int read_all(FILE* fp, bool pieces, rng& r, std::vector<parsed_record<T>>* out) {
  for (;;) {
    parsed_record<T> rec;
    if (!pieces) {
      cuarray<int> shape;
      cuarray<T> buffer;
      const int rc = zivirad::fread_ndarray(fp, &shape, &buffer);
      if (rc != zivirad::ndarray_ok) return rc;
      rec.shape = values_of(shape);
      rec.elements = values_of(buffer);
    } else {
      cuarray<int> shape;
      int count = -1;
      int rc = zivirad::fread_ndarray_shape<T>(fp, &shape, &count);
      if (rc != zivirad::ndarray_ok) return rc;
      rec.shape = values_of(shape);
      // From a pipe the count is what the sizes claim: the elements are kept
      // as they arrive.
      std::vector<T> piece(std::size_t(1) << 15);
      for (int at = 0; at < count;) {
        const int most = r.one_in(2) ? 9 : static_cast<int>(piece.size());
        const int n = std::min(count - at, 1 + static_cast<int>(r.below(static_cast<std::uint64_t>(most))));
        rc = zivirad::fread_ndarray_elements(fp, piece.data(), n);
        if (rc != zivirad::ndarray_ok) return rc;
        rec.elements.insert(rec.elements.end(), piece.begin(), piece.begin() + n);
        at += n;
      }
    }
    out->push_back(std::move(rec));
  }
}

enum class mode { file, pipe, pieces };

template <class T>
void fuzz(mode m, std::uint64_t seed) {
  rng r(seed);
  int damaged = 0;
  for (int c = 0; c < cases_per_mode; ++c) {
    const std::string bytes = make_case(r);
    std::vector<parsed_record<T>> expected;
    const int expected_rc = parse(bytes, &expected);
    damaged += expected_rc != zivirad::ndarray_end;
    const bool pipe = m == mode::pipe || (m == mode::pieces && r.one_in(2));
    stream_source src(bytes, pipe);
    ASSERT_NE(src.get(), nullptr);
    std::vector<parsed_record<T>> got;
    zivirad::test::reset_largest_array_new();
    const int rc = read_all<T>(src.get(), m == mode::pieces, r, &got);
    SCOPED_TRACE("case " + std::to_string(c) + ", " + std::to_string(bytes.size()) + " bytes");
    ASSERT_EQ(rc, expected_rc);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].shape, expected[k].shape) << "record " << k;
      ASSERT_TRUE(bits(got[k].elements) == bits(expected[k].elements)) << "record " << k;
    }
    ASSERT_LE(zivirad::test::largest_array_new(), allocation_limit(pipe, bytes.size()));
  }
  // The cases are damaged more often than not, and not always.
  EXPECT_GT(damaged, cases_per_mode / 3);
  EXPECT_LT(damaged, cases_per_mode);
}

TEST(RecordReaderFuzz, SeekableFileWholeRecords) { fuzz<float>(mode::file, 1); }
TEST(RecordReaderFuzz, PipeWholeRecords) { fuzz<float>(mode::pipe, 2); }
TEST(RecordReaderFuzz, FileOrPipeInPieces) { fuzz<float>(mode::pieces, 3); }
TEST(RecordReaderFuzz, IntElementsInPieces) { fuzz<int>(mode::pieces, 4); }

}  // namespace
