// cuarray: resizing, deep copies, device copies and their failure codes, the self-test.
#include "zivirad/ruzararovo.hpp"

#include "array_new_hooks.hpp"
#include "bits.hpp"
#include "capture.hpp"
#include "cuarray_values.hpp"
#include "selftest_expected.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using zivirad::cuarray;
using zivirad::test::make_array;
using zivirad::test::values_of;

// The device copy as the device holds it: its record, and its elements.
struct device_view {
  int length = -1;
  bool null_data = false;
  std::vector<float> values;
};

device_view read_device(cuarray<float>* d) {
  zivirad::detail::cuarray_record<float> rec{};
  device_view v;
  if (cudaMemcpy(&rec, d, sizeof rec, cudaMemcpyDeviceToHost) != cudaSuccess) {
    ADD_FAILURE() << "device record not readable";
    return v;
  }
  v.length = rec.length;
  v.null_data = rec.data == nullptr;
  if (rec.data != nullptr && rec.length > 0) {
    v.values.resize(rec.length);
    EXPECT_EQ(cudaMemcpy(v.values.data(), rec.data, rec.length * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  }
  return v;
}

// Device allocations live now; only the host runtime can count them.
#if !ZIVIRAD_BACKEND_CUDA
std::size_t live_allocations() { return zivirad::hostrt::live_allocations(); }
#define EXPECT_LIVE_ALLOCATIONS(n) EXPECT_EQ(live_allocations(), (n))
#else  // ZIVIRAD_BACKEND_CUDA
std::size_t live_allocations() { return 0; }
#define EXPECT_LIVE_ALLOCATIONS(n)
#endif  // !ZIVIRAD_BACKEND_CUDA

struct resize_case {
  const char* name;
  bool fresh;
  std::vector<int> before;
  int n;
  std::vector<int> after;
};

TEST(CuarrayResize, KeepsThePrefixAndZeroesTheRest) {
  const resize_case cases[] = {
      {"fresh to 100", true, {}, 100, std::vector<int>(100, 0)},
      {"shrink", false, {1, 2, 3, 4, 5}, 3, {1, 2, 3}},
      {"grow", false, {1, 2}, 7, {1, 2, 0, 0, 0, 0, 0}},
      {"same length", false, {4, -5, 6}, 3, {4, -5, 6}},
      {"to zero", false, {1, 2}, 0, {}},
      {"to negative", false, {1, 2}, -4, {}},
      {"fresh to zero", true, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cuarray<int> a = c.fresh ? cuarray<int>() : make_array(c.before);
    a.resize(c.n);
    EXPECT_EQ(a.length, static_cast<int>(c.after.size()));
    EXPECT_EQ(a.data == nullptr, c.after.empty());
    EXPECT_EQ(values_of(a), c.after);
  }
}

TEST(CuarrayCopy, CopiesNeverShareElements) {
  cuarray<int> a = make_array<int>({1, 2, 3});
  cuarray<int> b(a);
  ASSERT_NE(b.data, a.data);
  a.data[0] = 9;
  EXPECT_EQ(values_of(b), (std::vector<int>{1, 2, 3}));

  cuarray<int> c = make_array<int>({7});
  c = a;
  ASSERT_NE(c.data, a.data);
  EXPECT_EQ(values_of(c), (std::vector<int>{9, 2, 3}));

  c = c;  // self-assignment keeps the elements
  EXPECT_EQ(values_of(c), (std::vector<int>{9, 2, 3}));

  c = cuarray<int>();  // assigning an empty array empties
  EXPECT_EQ(c.length, 0);
  EXPECT_EQ(c.data, nullptr);
  const cuarray<int> empty_copy(c);
  EXPECT_EQ(empty_copy.data, nullptr);
}

TEST(CuarrayCopy, MovesTakeTheElementsAndEmptyTheSource) {
  cuarray<int> a = make_array<int>({1, 2});
  int* const elements = a.data;
  cuarray<int> b(std::move(a));
  EXPECT_EQ(b.data, elements);
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.data, nullptr);
  cuarray<int> c = make_array<int>({5});
  c = std::move(b);
  EXPECT_EQ(c.data, elements);
  EXPECT_EQ(values_of(c), (std::vector<int>{1, 2}));
  EXPECT_EQ(b.data, nullptr);
  static_assert(std::is_nothrow_move_constructible_v<cuarray<float>>);
  static_assert(std::is_nothrow_move_assignable_v<cuarray<float>>);
}

TEST(CuarrayDevice, SendRefreshAndFree) {
  [[maybe_unused]] const std::size_t base = live_allocations();
  cuarray<float> a = make_array<float>({1.5f, -2.0f, 3.25f, 0.0f, 8.0f});
  cuarray<float>* d = nullptr;
  ASSERT_EQ(a.device_send(&d), 1);
  ASSERT_NE(d, nullptr);
  device_view v = read_device(d);
  EXPECT_EQ(v.length, 5);
  EXPECT_EQ(v.values, values_of(a));
  EXPECT_LIVE_ALLOCATIONS(base + 2);

  // Same length: refreshed in place.
  a.data[1] = 42.0f;
  cuarray<float>* const first = d;
  ASSERT_EQ(a.device_send(&d), 1);
  EXPECT_EQ(d, first);
  EXPECT_EQ(read_device(d).values, values_of(a));
  EXPECT_LIVE_ALLOCATIONS(base + 2);

  // A new length, longer then shorter: the device copy follows it.
  for (int n : {8, 3}) {
    SCOPED_TRACE(n);
    a.resize(n);
    a.data[n - 1] = static_cast<float>(n);
    ASSERT_EQ(a.device_send(&d), 1);
    v = read_device(d);
    EXPECT_EQ(v.length, n);
    EXPECT_EQ(v.values, values_of(a));
    EXPECT_LIVE_ALLOCATIONS(base + 2);
  }

  // Emptied on the host: an empty device record replaces the copy.
  a.resize(0);
  ASSERT_EQ(a.device_send(&d), 1);
  ASSERT_NE(d, nullptr);
  v = read_device(d);
  EXPECT_EQ(v.length, 0);
  EXPECT_TRUE(v.null_data);
  EXPECT_LIVE_ALLOCATIONS(base + 1);

  a.device_free(&d);
  EXPECT_EQ(d, nullptr);
  a.device_free(&d);  // nothing left to free
  EXPECT_LIVE_ALLOCATIONS(base);
}

TEST(CuarrayDevice, EmptyArraysGetAnEmptyRecord) {
  // A negative length counts as empty, also over an existing device copy.
  for (int length : {0, -3}) {
    SCOPED_TRACE(length);
    [[maybe_unused]] const std::size_t base = live_allocations();
    cuarray<float> a;
    a.length = length;
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1);
    ASSERT_NE(d, nullptr);
    device_view v = read_device(d);
    EXPECT_EQ(v.length, 0);
    EXPECT_TRUE(v.null_data);
    EXPECT_LIVE_ALLOCATIONS(base + 1);

    cuarray<float> full = make_array<float>({1.0f, 2.0f});
    ASSERT_EQ(full.device_send(&d), 1);
    ASSERT_EQ(a.device_send(&d), 1);
    v = read_device(d);
    EXPECT_EQ(v.length, 0);
    EXPECT_TRUE(v.null_data);
    EXPECT_LIVE_ALLOCATIONS(base + 1);

    a.device_free(&d);
    EXPECT_EQ(d, nullptr);
    EXPECT_LIVE_ALLOCATIONS(base);
    a.length = 0;
  }
}

// A device copy made by a kernel or an earlier send comes back: the host
// length follows the device's, whatever the host held before.
TEST(CuarrayDevice, ReceiveTakesTheDeviceLengthAndElements) {
  [[maybe_unused]] const std::size_t base = live_allocations();
  cuarray<float> sent = make_array<float>({1.5f, -2.0f, 3.25f, 0.0f, 8.0f});
  cuarray<float>* d = nullptr;
  ASSERT_EQ(sent.device_send(&d), 1);
  const struct {
    const char* name;
    std::vector<float> host;
  } cases[] = {
      {"empty host", {}}, {"same length", {9, 9, 9, 9, 9}}, {"shorter", {7}}, {"longer", {1, 2, 3, 4, 5, 6, 7}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cuarray<float> h = make_array<float>(c.host);
    float* const before = h.data;
    ASSERT_EQ(h.device_receive(d), 1);
    EXPECT_EQ(values_of(h), values_of(sent));
    if (c.host.size() == 5) {
      EXPECT_EQ(h.data, before);  // refreshed in place
    }
    EXPECT_EQ(read_device(d).values, values_of(sent));  // the device copy stays
  }

  // An empty device copy empties the host object.
  cuarray<float> empty;
  ASSERT_EQ(empty.device_send(&d), 1);
  cuarray<float> h = make_array<float>({1, 2});
  ASSERT_EQ(h.device_receive(d), 1);
  EXPECT_EQ(h.length, 0);
  EXPECT_EQ(h.data, nullptr);
  empty.device_free(&d);

  EXPECT_EQ(h.device_receive(nullptr), -1);
  EXPECT_LIVE_ALLOCATIONS(base);
}

#if !ZIVIRAD_BACKEND_CUDA
// Each step that can fail, with the state the code promises.
TEST(CuarrayDevice, ReceiveFailuresKeepTheHostObject) {
  const struct {
    const char* name;
    std::vector<float> host;
    int fail_copy;       // the k-th copy of the receive fails
    int fail_array_new;  // the k-th array new of the receive fails
    int code;
    bool host_kept;  // host length and elements as before (else: length kept)
  } cases[] = {
      {"record read", {4, 5, 6}, 1, 0, -1, true},
      {"record read, new length", {4}, 1, 0, -1, true},
      {"in-place element copy", {4, 5, 6}, 2, 0, -1, false},
      {"new length: host allocation", {4}, 0, 1, -2, true},
      {"new length: element copy", {4}, 2, 0, -3, true},
      {"new length from empty: element copy", {}, 2, 0, -3, true},
  };
  cuarray<float> sent = make_array<float>({1.0f, 2.0f, 3.0f});
  cuarray<float>* d = nullptr;
  ASSERT_EQ(sent.device_send(&d), 1);
  const std::size_t allocations = zivirad::hostrt::live_allocations();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cuarray<float> h = make_array<float>(c.host);
    const float* const before = h.data;
    int code = 0;
    {
      zivirad::test::array_new_failure fail(c.fail_array_new);
      zivirad::hostrt::fail_nth_copy(c.fail_copy);
      code = h.device_receive(d);
    }
    zivirad::hostrt::reset();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(cudaGetLastError(), c.fail_copy > 0 ? cudaErrorInvalidValue : cudaSuccess);
    EXPECT_EQ(h.length, static_cast<int>(c.host.size()));
    EXPECT_EQ(h.data, before);
    if (c.host_kept) {
      EXPECT_EQ(values_of(h), c.host);
    }
    EXPECT_EQ(read_device(d).values, values_of(sent));
    EXPECT_EQ(zivirad::hostrt::live_allocations(), allocations);
    ASSERT_EQ(h.device_receive(d), 1);  // and a later receive succeeds
    EXPECT_EQ(values_of(h), values_of(sent));
  }
  sent.device_free(&d);
}

struct failure_case {
  const char* name;
  bool elements;   // the host array has elements
  bool existing;   // a device copy exists before the failing send
  int resize_to;   // > 0: the host length changes before the failing send
  int fail_alloc;  // the k-th allocation of the send fails
  int fail_copy;   // the k-th copy of the send fails
  int code;
  bool null_after;  // the variable is null after the failure
};

TEST(CuarrayDevice, FailureCodesLeaveAFreeableState) {
  const failure_case cases[] = {
      {"record allocation", true, false, 0, 1, 0, -1, true},
      {"element allocation", true, false, 0, 2, 0, -2, true},
      {"record write", true, false, 0, 0, 1, -1, true},
      {"element copy", true, false, 0, 0, 2, -3, false},
      {"empty record allocation", false, false, 0, 1, 0, -4, true},
      {"empty record write", false, false, 0, 0, 1, -4, true},
      {"refresh: record read", true, true, 0, 0, 1, -1, false},
      {"refresh: element copy", true, true, 0, 0, 2, -1, false},
      {"new length: record allocation", true, true, 6, 1, 0, -1, true},
      // The old copy is released from the record read first: a failure after
      // that (here writing the new record) leaks nothing and is reported.
      {"new length: record write", true, true, 6, 0, 2, -1, true},
      {"new length: element copy", true, true, 6, 0, 3, -3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t allocations = zivirad::hostrt::live_allocations();
    const std::size_t bytes = zivirad::hostrt::live_bytes();
    cuarray<float> a;
    if (c.elements) a = make_array<float>({1.0f, 2.0f, 3.0f});
    cuarray<float>* d = nullptr;
    if (c.existing) {
      ASSERT_EQ(a.device_send(&d), 1);
    }
    cuarray<float>* const before = d;
    if (c.resize_to > 0) a.resize(c.resize_to);
    zivirad::hostrt::fail_nth_allocation(c.fail_alloc);
    zivirad::hostrt::fail_nth_copy(c.fail_copy);
    EXPECT_EQ(a.device_send(&d), c.code);
    zivirad::hostrt::reset();
    cudaGetLastError();
    if (c.null_after) {
      EXPECT_EQ(d, nullptr);
    } else {
      EXPECT_NE(d, nullptr);
      if (c.existing && c.resize_to == 0) {
        EXPECT_EQ(d, before);  // the old copy stays
      }
    }
    a.device_free(&d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(zivirad::hostrt::live_allocations(), allocations);
    EXPECT_EQ(zivirad::hostrt::live_bytes(), bytes);
  }
}

#endif  // !ZIVIRAD_BACKEND_CUDA

TEST(CuarraySelfTest, PrintsLengthSendResultAndSum) {
  EXPECT_EQ(zivirad::test::capture_stdout([] { zivirad::test_cuarray(); }), zivirad::selftest_expected::test_cuarray);
}

TEST(CuarraySelfTest, SumsInIndexOrderInSinglePrecision) {
  cuarray<float> q = make_array<float>({1e8f, 1.0f, -1e8f, 0.5f});
  float r = 0;
  EXPECT_EQ(zivirad::test::capture_stdout([&] { r = zivirad::test_cuarray_sum(&q); }), "error: res=1\n");
  float expected = 0;
  for (float x : values_of(q)) expected += x;
  EXPECT_TRUE(zivirad::test::same_bits(r, expected));
  EXPECT_TRUE(zivirad::test::same_bits(r, 0.5f));
}

#if !ZIVIRAD_BACKEND_CUDA
TEST(CuarraySelfTest, FailedSendSkipsTheKernel) {
  cuarray<float> q = make_array<float>({1.0f, 2.0f});
  float r = -1;
  // The first allocation is the device sum, the second the send's record.
  zivirad::hostrt::fail_nth_allocation(2);
  EXPECT_EQ(zivirad::test::capture_stdout([&] { r = zivirad::test_cuarray_sum(&q); }), "error: res=-1\n");
  EXPECT_EQ(r, 0.0f);
}

TEST(CuarraySelfTest, FailedSumAllocationIsReported) {
  // The sum's allocation fails, alone or before a send that fails for another reason.
  const struct {
    int fail_copy;
    const char* out;
  } cases[] = {
      {0, "error: res=1\ntest_cuarray_sum Error: out of memory\n"},
      {1, "error: res=-1\ntest_cuarray_sum Error: out of memory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_copy);
    cuarray<float> q = make_array<float>({1.0f, 2.0f});
    float r = -1;
    zivirad::hostrt::fail_nth_allocation(1);
    zivirad::hostrt::fail_nth_copy(c.fail_copy);
    EXPECT_EQ(zivirad::test::capture_stdout([&] { r = zivirad::test_cuarray_sum(&q); }), c.out);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}
#endif  // !ZIVIRAD_BACKEND_CUDA

}  // namespace
