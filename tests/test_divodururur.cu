// curarray: host and device sides, device binding, and every failure of its
// allocations and copies.
#include "zivirad/zivirad.hpp"

#include "capture.hpp"
#include "device.hpp"
#include "selftest_expected.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// ---- nothrow new that a test can make fail ----
//
// The library allocates every host array of a curarray with the nothrow new;
// this test program replaces that form so that the k-th next call on the
// arming thread returns null. Fresh arrays come filled with a non-zero
// pattern, as reused heap memory can be, so elements left unset show.
namespace {
thread_local int nothrow_fail_in = 0;  // countdown; 0: none pending
thread_local bool nothrow_fired = false;

bool nothrow_fails_now() {
  if (nothrow_fail_in <= 0 || --nothrow_fail_in > 0) return false;
  nothrow_fired = true;
  return true;
}
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (nothrow_fails_now()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (nothrow_fails_now()) return nullptr;
  try {
    return std::memset(::operator new[](size), 0xA5, size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using zivirad::curarray;
using zivirad::test::capture_stdout;

// Runs f with the k-th nothrow new failing; tells whether that failure happened.
template <class F>
bool with_failing_nothrow_new(int k, F&& f) {
  nothrow_fired = false;
  nothrow_fail_in = k;
  f();
  nothrow_fail_in = 0;
  return nothrow_fired;
}

std::vector<std::vector<int>> host_data(const curarray<int>* q) {
  std::vector<std::vector<int>> d(q->narrays);
  for (int i = 0; i < q->narrays; ++i) {
    if (q->hostarrays[i] != nullptr) d[i].assign(q->hostarrays[i], q->hostarrays[i] + q->lengths[i]);
  }
  return d;
}

std::vector<int> host_lengths(const curarray<int>* q) { return std::vector<int>(q->lengths, q->lengths + q->narrays); }

// Storage exactly for the non-empty sub-arrays.
testing::AssertionResult host_invariant(const curarray<int>* q) {
  for (int i = 0; i < q->narrays; ++i) {
    if (q->lengths[i] < 0) return testing::AssertionFailure() << "length " << i << " is " << q->lengths[i];
    if ((q->hostarrays[i] == nullptr) != (q->lengths[i] == 0)) {
      return testing::AssertionFailure() << "sub-array " << i << " of length " << q->lengths[i]
                                         << (q->hostarrays[i] == nullptr ? " has no storage" : " has storage");
    }
  }
  return testing::AssertionSuccess();
}

// What the device-side record names, read through devptr.
struct device_side {
  int narrays = 0;
  std::vector<int> lengths;
  std::vector<int*> pointers;
  std::vector<std::vector<int>> data;
};

// Reads the device side; fails unless every list and every sub-array (of its
// device length) lies in live device memory and a sub-array has an address
// exactly when its length is above 0.
testing::AssertionResult read_device(const curarray<int>* q, device_side* out) {
  if (q->devptr == nullptr) return testing::AssertionFailure() << "no device copy";
  curarray<int> rec;
  if (cudaMemcpy(&rec, q->devptr, sizeof rec, cudaMemcpyDeviceToHost) != cudaSuccess) {
    return testing::AssertionFailure() << "device record unreadable";
  }
  out->narrays = rec.narrays;
  out->lengths.assign(rec.narrays, -1);
  out->pointers.assign(rec.narrays, nullptr);
  out->data.assign(rec.narrays, {});
  const std::size_t n = static_cast<std::size_t>(rec.narrays);
  if (cudaMemcpy(out->lengths.data(), rec.lengths, n * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess ||
      cudaMemcpy(out->pointers.data(), rec.devarrays, n * sizeof(int*), cudaMemcpyDeviceToHost) != cudaSuccess) {
    return testing::AssertionFailure() << "device lists unreadable";
  }
  for (int i = 0; i < rec.narrays; ++i) {
    const int len = out->lengths[i];
    if (len < 0 || (out->pointers[i] == nullptr) != (len == 0)) {
      return testing::AssertionFailure() << "device sub-array " << i << ": length " << len << ", address "
                                         << out->pointers[i];
    }
    out->data[i].resize(len);
    if (cudaMemcpy(out->data[i].data(), out->pointers[i], len * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) {
      return testing::AssertionFailure() << "device sub-array " << i << " is not " << len << " live elements";
    }
  }
  cudaGetLastError();
  return testing::AssertionSuccess();
}

// The device side is sound and the host list of device addresses is its list.
testing::AssertionResult device_consistent(const curarray<int>* q) {
  device_side d;
  testing::AssertionResult r = read_device(q, &d);
  if (!r) return r;
  if (d.narrays != q->narrays) return testing::AssertionFailure() << "device count " << d.narrays;
  for (int i = 0; i < q->narrays; ++i) {
    if (d.pointers[i] != q->devarrays[i]) {
      return testing::AssertionFailure() << "device list entry " << i << " differs from the host's";
    }
  }
  return testing::AssertionSuccess();
}

// Both sides hold the same sub-arrays.
testing::AssertionResult mirrored(const curarray<int>* q) {
  testing::AssertionResult r = device_consistent(q);
  if (!r) return r;
  device_side d;
  read_device(q, &d);
  if (d.lengths != host_lengths(q)) return testing::AssertionFailure() << "device lengths differ";
  if (d.data != host_data(q)) return testing::AssertionFailure() << "device contents differ";
  return testing::AssertionSuccess();
}

int current_device() {
  int d = -1;
  cudaGetDevice(&d);
  return d;
}

void fill(curarray<int>* q, int i, int length, int base) {
  ASSERT_EQ(zivirad::curarray_resize_array(q, i, length), zivirad::curarray_ok);
  for (int j = 0; j < length; ++j) q->hostarrays[i][j] = base + j;
}

TEST(Curarray, NewMakesEmptySubArraysAndTheirDeviceCopy) {
  curarray<int>* q = nullptr;
  ASSERT_EQ(zivirad::curarray_new(&q, 3), zivirad::curarray_ok);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->device, current_device());
  EXPECT_EQ(q->narrays, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q->lengths[i], 0);
    EXPECT_EQ(q->hostarrays[i], nullptr);
    EXPECT_EQ(q->devarrays[i], nullptr);
  }
  curarray<int> rec;
  ASSERT_EQ(cudaMemcpy(&rec, q->devptr, sizeof rec, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(rec.devptr, nullptr);
  EXPECT_EQ(rec.hostarrays, nullptr);
  EXPECT_TRUE(mirrored(q));
  zivirad::curarray_delete(&q);
  EXPECT_EQ(q, nullptr);
  zivirad::curarray_delete(&q);  // a null object is accepted
}

TEST(Curarray, ResizeKeepsThePrefixZeroesTheRestAndRefusesBadArguments) {
  curarray<int>* q = nullptr;
  ASSERT_EQ(zivirad::curarray_new(&q, 2), zivirad::curarray_ok);
  fill(q, 0, 3, 7);
  int* const storage = q->hostarrays[0];

  struct row {
    int index, length, rc;
    std::vector<int> expect;  // sub-array 0 afterwards
  };
  const row rows[] = {
      {0, 3, zivirad::curarray_ok, {7, 8, 9}},  // same length: nothing changes
      {-1, 1, zivirad::curarray_error_argument, {7, 8, 9}},
      {2, 1, zivirad::curarray_error_argument, {7, 8, 9}},  // index == narrays
      {0, -1, zivirad::curarray_error_argument, {7, 8, 9}},
      {0, 5, zivirad::curarray_ok, {7, 8, 9, 0, 0}},
      {0, 2, zivirad::curarray_ok, {7, 8}},
      {0, 0, zivirad::curarray_ok, {}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(zivirad::curarray_resize_array(q, r.index, r.length), r.rc) << r.index << ", " << r.length;
    EXPECT_EQ(host_data(q)[0], r.expect) << r.index << ", " << r.length;
    EXPECT_EQ(q->lengths[1], 0);
    EXPECT_TRUE(host_invariant(q));
    if (r.expect.size() == 3) {
      EXPECT_EQ(q->hostarrays[0], storage);
    }
  }
  EXPECT_EQ(q->hostarrays[0], nullptr);

  fill(q, 0, 2, 1);
  int rc = 0;
  EXPECT_TRUE(with_failing_nothrow_new(1, [&] { rc = zivirad::curarray_resize_array(q, 0, 4); }));
  EXPECT_EQ(rc, zivirad::curarray_error_host_memory);
  EXPECT_EQ(host_data(q)[0], (std::vector<int>{1, 2}));
  zivirad::curarray_delete(&q);
}

#if !ZIVIRAD_BACKEND_CUDA
TEST(Curarray, NegativeCountCreatesNothing) {
  const std::size_t before = zivirad::hostrt::live_allocations();
  curarray<int>* q = reinterpret_cast<curarray<int>*>(&q);  // anything but null
  EXPECT_EQ(zivirad::curarray_new(&q, -1), zivirad::curarray_error_argument);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(zivirad::hostrt::live_allocations(), before);
}

// Adds k to every device element, one GPU thread per sub-array.
ZIVIRAD_KERNEL void add_kf(curarray<int>* q, int k) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  for (int i = g; i < q->narrays; i += blockDim.x * gridDim.x) {
    for (int j = 0; j < q->lengths[i]; ++j) q->devarrays[i][j] += k;
  }
}

// An object of four sub-arrays, pushed, bound to device 1 while the caller
// works on device 0.
class CurarrayOnDevice1 : public testing::Test {
 protected:
  void SetUp() override {
    zivirad::hostrt::set_device_count(2);
    baseline_ = zivirad::hostrt::live_allocations();
    make();
  }
  void TearDown() override {
    zivirad::curarray_delete(&q_);
    EXPECT_EQ(q_, nullptr);
    EXPECT_EQ(zivirad::hostrt::live_allocations(), baseline_);
    EXPECT_EQ(zivirad::hostrt::live_bytes(1), 0u);
  }

  // (Re)creates the object: lengths 3, 0, 2, 4.
  void make() {
    zivirad::curarray_delete(&q_);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(zivirad::curarray_new(&q_, 4), zivirad::curarray_ok);
    fill(q_, 0, 3, 10);
    fill(q_, 2, 2, 20);
    fill(q_, 3, 4, 30);
    ASSERT_EQ(zivirad::curarray_push(q_), zivirad::curarray_ok);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_TRUE(mirrored(q_));
  }

  // Device and host changes for the next pull: the device adds 1000, the
  // host shortens 0 (a new host sub-array on pull) and fills 1 (none on the device).
  void change_both() {
    zivirad::launch_kernel(add_kf, 1, 1, q_->devptr, 1000);
    ASSERT_TRUE(zivirad::test::kernel_succeeded());
    fill(q_, 0, 1, 70);
    fill(q_, 1, 2, 80);
  }

  // Host changes for the next push: 0 grows, 1 gets storage, 2 empties, 3 is kept.
  void change_host() {
    fill(q_, 0, 5, 40);
    fill(q_, 1, 1, 50);
    ASSERT_EQ(zivirad::curarray_resize_array(q_, 2, 0), zivirad::curarray_ok);
    q_->hostarrays[3][0] = 60;
  }

  curarray<int>* q_ = nullptr;
  std::size_t baseline_ = 0;
};

TEST_F(CurarrayOnDevice1, PushReallocatesOnlyWhatChangedAndPullBringsKernelResults) {
  int* const kept = q_->devarrays[3];
  const std::size_t allocations = zivirad::hostrt::live_allocations();
  change_host();
  EXPECT_EQ(capture_stdout([&] { ASSERT_EQ(zivirad::curarray_push(q_), zivirad::curarray_ok); }), "");
  EXPECT_EQ(q_->devarrays[3], kept);
  EXPECT_EQ(q_->devarrays[2], nullptr);
  EXPECT_EQ(zivirad::hostrt::live_allocations(), allocations);  // one new (1), one replaced (0), one freed (2)
  EXPECT_TRUE(mirrored(q_));

  const std::vector<std::vector<int>> before = host_data(q_);
  zivirad::launch_kernel(add_kf, 2, 2, q_->devptr, 1000);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  EXPECT_EQ(capture_stdout([&] { ASSERT_EQ(zivirad::curarray_pull(q_), zivirad::curarray_ok); }), "");
  std::vector<std::vector<int>> expect = before;
  for (auto& a : expect)
    for (int& x : a) x += 1000;
  EXPECT_EQ(host_data(q_), expect);
  EXPECT_TRUE(mirrored(q_));

  // No device work between push and pull: the host keeps its data and storage.
  int* const storage = q_->hostarrays[0];
  ASSERT_EQ(zivirad::curarray_push(q_), zivirad::curarray_ok);
  ASSERT_EQ(zivirad::curarray_pull(q_), zivirad::curarray_ok);
  EXPECT_EQ(host_data(q_), expect);
  EXPECT_EQ(q_->hostarrays[0], storage);
  EXPECT_EQ(current_device(), 0);
}

TEST_F(CurarrayOnDevice1, PullTakesTheDeviceLengths) {
  fill(q_, 0, 1, 70);  // the device still has 3
  fill(q_, 1, 2, 80);  // the device has none
  ASSERT_EQ(zivirad::curarray_pull(q_), zivirad::curarray_ok);
  EXPECT_EQ(host_lengths(q_), (std::vector<int>{3, 0, 2, 4}));
  EXPECT_EQ(host_data(q_)[0], (std::vector<int>{10, 11, 12}));
  EXPECT_TRUE(host_invariant(q_));
  EXPECT_TRUE(mirrored(q_));
}

TEST_F(CurarrayOnDevice1, EveryOperationWorksOnTheObjectsDeviceAndRestoresTheCallers) {
  const std::size_t on1 = zivirad::hostrt::live_bytes(1);
  EXPECT_GT(on1, 0u);
  EXPECT_EQ(zivirad::hostrt::live_bytes(0), 0u);
  change_host();
  ASSERT_EQ(zivirad::curarray_push(q_), zivirad::curarray_ok);
  EXPECT_EQ(current_device(), 0);
  EXPECT_EQ(zivirad::hostrt::live_bytes(0), 0u);
  EXPECT_EQ(zivirad::hostrt::live_bytes(1), on1 + (5 - 3 + 1 - 2) * sizeof(int));
  EXPECT_EQ(q_->device, 1);
  ASSERT_EQ(zivirad::curarray_pull(q_), zivirad::curarray_ok);
  EXPECT_EQ(current_device(), 0);

  const std::vector<std::vector<int>> data = host_data(q_);
  ASSERT_EQ(zivirad::curarray_device_delete(q_), zivirad::curarray_ok);
  EXPECT_EQ(current_device(), 0);
  EXPECT_EQ(q_->device, -1);
  EXPECT_EQ(q_->devptr, nullptr);
  EXPECT_EQ(zivirad::hostrt::live_allocations(), baseline_);
  EXPECT_EQ(host_data(q_), data);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q_->devarrays[i], nullptr);

  // A new device copy goes to the device current now.
  ASSERT_EQ(zivirad::curarray_device_new(q_), zivirad::curarray_ok);
  EXPECT_EQ(q_->device, 0);
  EXPECT_EQ(zivirad::hostrt::live_bytes(1), 0u);
  EXPECT_GT(zivirad::hostrt::live_bytes(0), 0u);
  EXPECT_TRUE(mirrored(q_));

  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  zivirad::curarray_delete(&q_);
  EXPECT_EQ(current_device(), 1);
  EXPECT_EQ(zivirad::hostrt::live_bytes(0), 0u);
}

TEST_F(CurarrayOnDevice1, ADeviceThatIsGoneIsReportedAndTouchesNothing) {
  change_host();
  const std::vector<std::vector<int>> data = host_data(q_);
  zivirad::hostrt::set_device_count(1);
  int rc = 0;
  std::string out = capture_stdout([&] { rc = zivirad::curarray_push(q_); });
  EXPECT_EQ(rc, zivirad::curarray_error_bind);
  EXPECT_EQ(out, std::string("curarray_push cuda error: :") + cudaGetErrorString(cudaErrorInvalidDevice) + "\n");
  out = capture_stdout([&] { rc = zivirad::curarray_pull(q_); });
  EXPECT_EQ(rc, zivirad::curarray_error_bind);
  EXPECT_EQ(out, std::string("dbg1 :") + cudaGetErrorString(cudaErrorInvalidDevice) + "\n");
  EXPECT_EQ(current_device(), 0);
  EXPECT_EQ(host_data(q_), data);
  zivirad::hostrt::set_device_count(2);
  EXPECT_TRUE(device_consistent(q_));
}

TEST_F(CurarrayOnDevice1, WithoutADeviceCopyPushPullAndDeviceDeleteChangeNothing) {
  ASSERT_EQ(zivirad::curarray_device_delete(q_), zivirad::curarray_ok);
  change_host();
  const std::vector<std::vector<int>> data = host_data(q_);
  const std::string out = capture_stdout([&] {
    EXPECT_EQ(zivirad::curarray_push(q_), zivirad::curarray_error_no_device_copy);
    EXPECT_EQ(zivirad::curarray_pull(q_), zivirad::curarray_error_no_device_copy);
    EXPECT_EQ(zivirad::curarray_device_delete(q_), zivirad::curarray_error_no_device_copy);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(host_data(q_), data);
  EXPECT_EQ(q_->device, -1);
  EXPECT_EQ(zivirad::hostrt::live_allocations(), baseline_);
  EXPECT_EQ(zivirad::curarray_push<int>(nullptr), zivirad::curarray_error_null);
  EXPECT_EQ(zivirad::curarray_pull<int>(nullptr), zivirad::curarray_error_null);
}

// Each device allocation and each copy of a push fails in turn. The device
// keeps a sound layout that the host's list of addresses describes, the host
// is untouched, the trap reports it, and the next push mends everything.
TEST_F(CurarrayOnDevice1, EveryFailureInAPushLeavesBothSidesSound) {
  change_host();
  const std::vector<std::vector<int>> data = host_data(q_);
  const std::vector<int> lengths = host_lengths(q_);
  struct kind {
    const char* name;
    void (*arm)(int);
    int rc;
    cudaError_t error;
    std::vector<bool> keeps_layout;  // for each step of a push with these changes
  };
  const kind kinds[] = {
      // sub-arrays 0 and 1
      {"allocation",
       zivirad::hostrt::fail_nth_allocation,
       zivirad::curarray_error_device_memory,
       cudaErrorMemoryAllocation,
       {true, true}},
      // record, 2 lists, 3 sub-arrays, 2 lists, record
      {"copy",
       [](int k) { zivirad::hostrt::fail_nth_copy(k); },
       zivirad::curarray_error_copy,
       cudaErrorInvalidValue,
       {true, true, true, false, false, false, true, true, false}},
  };
  for (const kind& f : kinds) {
    int k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << f.name << " " << k);
      const std::vector<int*> layout(q_->devarrays, q_->devarrays + 4);
      int rc = 0;
      const std::string out = capture_stdout([&] {
        f.arm(k);
        rc = zivirad::curarray_push(q_);
        f.arm(0);
      });
      if (rc == zivirad::curarray_ok) break;
      ASSERT_LE(k, static_cast<int>(f.keeps_layout.size()));
      if (f.keeps_layout[k - 1]) {
        EXPECT_EQ(std::vector<int*>(q_->devarrays, q_->devarrays + 4), layout);
      }
      EXPECT_EQ(rc, f.rc);
      EXPECT_EQ(out, std::string("curarray_push cuda error: :") + cudaGetErrorString(f.error) + "\n");
      EXPECT_EQ(current_device(), 0);
      EXPECT_EQ(host_data(q_), data);
      EXPECT_EQ(host_lengths(q_), lengths);
      EXPECT_TRUE(host_invariant(q_));
      EXPECT_TRUE(device_consistent(q_));
      ASSERT_EQ(zivirad::curarray_push(q_), zivirad::curarray_ok);
      EXPECT_TRUE(mirrored(q_));
      make();
      change_host();
    }
    EXPECT_EQ(k - 1, static_cast<int>(f.keeps_layout.size())) << f.name;
    EXPECT_TRUE(mirrored(q_));
  }
}

TEST_F(CurarrayOnDevice1, FailedScratchInAPushChangesNothing) {
  change_host();
  device_side before;
  ASSERT_TRUE(read_device(q_, &before));
  int k = 1;
  for (int rc = 0;; ++k) {
    if (!with_failing_nothrow_new(k, [&] { rc = zivirad::curarray_push(q_); })) break;
    EXPECT_EQ(rc, zivirad::curarray_error_host_memory) << k;
    device_side after;
    ASSERT_TRUE(read_device(q_, &after));
    EXPECT_EQ(after.pointers, before.pointers) << k;
    EXPECT_EQ(after.data, before.data) << k;
    EXPECT_EQ(current_device(), 0);
  }
  EXPECT_EQ(k - 1, 2);  // the two scratch arrays
  EXPECT_TRUE(mirrored(q_));
}

// Each copy of a pull fails in turn: a failed read of the record or of the
// lists changes nothing, a failed sub-array copy only that sub-array's
// contents; the trap after the failed step reports it.
TEST_F(CurarrayOnDevice1, EveryFailedCopyInAPullIsReportedAndLeavesTheHostSound) {
  change_both();
  const std::vector<std::vector<int>> data = host_data(q_);
  const std::string invalid = std::string(" :") + cudaGetErrorString(cudaErrorInvalidValue) + "\n";
  const struct {
    const char* trap;  // its label
    bool host_unchanged;
  } rows[] = {
      {"dbg2", true},      // record
      {"dbg3", true},      // pointer list
      {"dbg3", true},      // length list
      {"0 dbg 3", false},  // the sub-arrays
      {"2 dbg 2", false}, {"3 dbg 4", false},
  };
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE(testing::Message() << "copy " << k);
    int rc = 0;
    const std::string out = capture_stdout([&] {
      zivirad::hostrt::fail_nth_copy(k);
      rc = zivirad::curarray_pull(q_);
      zivirad::hostrt::fail_nth_copy(0);
    });
    if (rc == zivirad::curarray_ok) break;
    ASSERT_LE(k, 6);
    EXPECT_EQ(rc, zivirad::curarray_error_copy);
    EXPECT_EQ(out, rows[k - 1].trap + invalid);
    EXPECT_TRUE(host_invariant(q_));
    if (rows[k - 1].host_unchanged) {
      EXPECT_EQ(host_data(q_), data);
    } else {
      EXPECT_EQ(host_lengths(q_), (std::vector<int>{3, 0, 2, 4}));
    }
    EXPECT_EQ(current_device(), 0);
    EXPECT_TRUE(device_consistent(q_));
    make();
    change_both();
  }
  EXPECT_EQ(k - 1, 6);
  EXPECT_EQ(host_data(q_),
            (std::vector<std::vector<int>>{{1010, 1011, 1012}, {}, {1020, 1021}, {1030, 1031, 1032, 1033}}));
  EXPECT_TRUE(mirrored(q_));
}

// A host allocation of a pull fails in turn: the scratch arrays (nothing
// changes), then the new storage of sub-array 0, which keeps its old length
// and contents while the others are pulled.
TEST_F(CurarrayOnDevice1, FailedHostAllocationsInAPullKeepEverySubArrayWhole) {
  int k = 1;
  for (int rc = 0;; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k);
    make();
    change_both();
    if (!with_failing_nothrow_new(k, [&] { rc = zivirad::curarray_pull(q_); })) break;
    EXPECT_EQ(rc, zivirad::curarray_error_host_memory);
    EXPECT_TRUE(host_invariant(q_));
    EXPECT_EQ(host_data(q_)[0], std::vector<int>{70});
    EXPECT_EQ(host_data(q_)[3],
              k <= 2 ? (std::vector<int>{30, 31, 32, 33}) : (std::vector<int>{1030, 1031, 1032, 1033}));
    EXPECT_EQ(current_device(), 0);
  }
  EXPECT_EQ(k - 1, 3);
  EXPECT_TRUE(mirrored(q_));
}

// Each device allocation and copy of a new device copy fails in turn: what
// was made is released, the object is left unbound without a device copy.
TEST_F(CurarrayOnDevice1, EveryFailureInANewDeviceCopyReleasesWhatItMade) {
  ASSERT_EQ(zivirad::curarray_device_delete(q_), zivirad::curarray_ok);
  const std::vector<std::vector<int>> data = host_data(q_);
  const struct {
    const char* name;
    void (*arm)(int);
    int rc;
  } kinds[] = {
      {"allocation", zivirad::hostrt::fail_nth_allocation, zivirad::curarray_error_device_memory},
      {"copy", [](int k) { zivirad::hostrt::fail_nth_copy(k); }, zivirad::curarray_error_copy},
  };
  for (const auto& f : kinds) {
    int k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << f.name << " " << k);
      f.arm(k);
      const int rc = zivirad::curarray_device_new(q_);
      f.arm(0);
      if (rc == zivirad::curarray_ok) break;
      EXPECT_EQ(rc, f.rc);
      EXPECT_EQ(q_->devptr, nullptr);
      EXPECT_EQ(q_->device, -1);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(q_->devarrays[i], nullptr);
      EXPECT_EQ(zivirad::hostrt::live_allocations(), baseline_);
      EXPECT_EQ(host_data(q_), data);
      EXPECT_EQ(zivirad::curarray_push(q_), zivirad::curarray_error_no_device_copy);
    }
    EXPECT_EQ(k - 1, 6) << f.name;  // length list, 3 sub-arrays, pointer list, record
    EXPECT_TRUE(mirrored(q_));
    ASSERT_EQ(zivirad::curarray_device_delete(q_), zivirad::curarray_ok);
  }
  cudaGetLastError();
}

TEST(Curarray, FailedHostAllocationsInNewLeaveNoObject) {
  const std::size_t before = zivirad::hostrt::live_allocations();
  int k = 1;
  for (;; ++k) {
    curarray<int>* q = reinterpret_cast<curarray<int>*>(&q);  // anything but null
    int rc = 0;
    if (!with_failing_nothrow_new(k, [&] { rc = zivirad::curarray_new(&q, 3); })) {
      EXPECT_EQ(rc, zivirad::curarray_ok);
      zivirad::curarray_delete(&q);
      break;
    }
    EXPECT_EQ(rc, zivirad::curarray_error_host_memory) << k;
    EXPECT_EQ(q, nullptr) << k;
    EXPECT_EQ(zivirad::hostrt::live_allocations(), before) << k;
  }
  EXPECT_EQ(k - 1, 4);  // the record and its three lists
}

TEST(Curarray, FailedDeviceCopyInNewLeavesAnUnboundObject) {
  const std::size_t before = zivirad::hostrt::live_allocations();
  curarray<int>* q = nullptr;
  zivirad::hostrt::fail_nth_allocation(3);  // the record, after the two lists
  EXPECT_EQ(zivirad::curarray_new(&q, 3), zivirad::curarray_error_device_memory);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->devptr, nullptr);
  EXPECT_EQ(q->device, -1);
  EXPECT_EQ(zivirad::hostrt::live_allocations(), before);
  EXPECT_EQ(zivirad::curarray_pull(q), zivirad::curarray_error_no_device_copy);
  EXPECT_EQ(zivirad::curarray_device_new(q), zivirad::curarray_ok);
  EXPECT_TRUE(mirrored(q));
  zivirad::curarray_delete(&q);
  cudaGetLastError();
}

// Without the device record the addresses of the device lists are unknown:
// device delete keeps everything for a later call; delete reads the record
// once more and releases everything it names, or (when the record stays
// unreadable) all else.
TEST_F(CurarrayOnDevice1, AnUnreadableDeviceRecordAtDeletion) {
  zivirad::hostrt::fail_nth_copy(1);
  EXPECT_EQ(zivirad::curarray_device_delete(q_), zivirad::curarray_error_copy);
  EXPECT_EQ(current_device(), 0);
  EXPECT_EQ(q_->device, 1);
  EXPECT_TRUE(mirrored(q_));

  // Read again by delete: everything is released.
  zivirad::hostrt::fail_nth_copy(1);
  zivirad::curarray_delete(&q_);
  EXPECT_EQ(q_, nullptr);
  EXPECT_EQ(current_device(), 0);
  EXPECT_EQ(zivirad::hostrt::live_allocations(), baseline_);
  cudaGetLastError();

  // Unreadable from the current device too (its own device gone): only the
  // two lists stay.
  make();
  curarray<int> rec;
  ASSERT_EQ(cudaMemcpy(&rec, q_->devptr, sizeof rec, cudaMemcpyDeviceToHost), cudaSuccess);
  zivirad::hostrt::set_device_count(1);
  zivirad::hostrt::fail_nth_copy(1);
  zivirad::curarray_delete(&q_);
  zivirad::hostrt::set_device_count(2);
  EXPECT_EQ(q_, nullptr);
  EXPECT_EQ(zivirad::hostrt::live_allocations(), baseline_ + 2);
  EXPECT_EQ(cudaFree(rec.lengths), cudaSuccess);
  EXPECT_EQ(cudaFree(rec.devarrays), cudaSuccess);
  cudaGetLastError();
}

// A device that is gone cannot be made current, but its memory is still
// named by the record: delete releases all of it, lists included.
TEST_F(CurarrayOnDevice1, DeleteReleasesEverythingWhenTheBoundDeviceIsGone) {
  change_host();
  ASSERT_EQ(zivirad::curarray_push(q_), zivirad::curarray_ok);
  zivirad::hostrt::set_device_count(1);
  zivirad::curarray_delete(&q_);
  EXPECT_EQ(q_, nullptr);
  EXPECT_EQ(current_device(), 0);
  EXPECT_EQ(zivirad::hostrt::live_allocations(), baseline_);
  EXPECT_EQ(zivirad::hostrt::live_bytes(1), 0u);
  cudaGetLastError();
  zivirad::hostrt::set_device_count(2);
}

#endif  // !ZIVIRAD_BACKEND_CUDA

TEST(Curarray, SelfTestPrintsBothRoundsOfSizes) {
  const std::string out = capture_stdout(zivirad::test_divodururur1);
  EXPECT_EQ(out, zivirad::selftest_expected::test_divodururur1);
}

TEST(Curarray, SelfTestKernelCountsUpInEverySubArray) {
  curarray<int>* q = nullptr;
  ASSERT_EQ(zivirad::curarray_new(&q, 7), zivirad::curarray_ok);
  for (int i = 0; i < 7; ++i) fill(q, i, i % 4, -5);
  ASSERT_EQ(zivirad::curarray_push(q), zivirad::curarray_ok);
  zivirad::launch_kernel(zivirad::test_divodururur1_kf1, 2, 2, q->devptr);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  ASSERT_EQ(zivirad::curarray_pull(q), zivirad::curarray_ok);
  for (int i = 0; i < 7; ++i) {
    std::vector<int> expect(i % 4);
    for (int j = 0; j < i % 4; ++j) expect[j] = j;
    EXPECT_EQ(host_data(q)[i], expect) << i;
  }
  zivirad::curarray_delete(&q);
}

}  // namespace
