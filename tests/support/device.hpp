// Device memory for test kernels: an owning array and launch error checks.
#pragma once

#include "zivirad/platform.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace zivirad::test {

// Device array of n trivially copyable values; copies report failures to gtest.
template <class T>
class device_array {
 public:
  explicit device_array(std::size_t n) : n_(n) {
    const cudaError_t err = cudaMalloc(&ptr_, n * sizeof(T));
    EXPECT_EQ(err, cudaSuccess) << cudaGetErrorString(err);
  }
  explicit device_array(const std::vector<T>& host) : device_array(host.size()) { upload(host); }
  ~device_array() { cudaFree(ptr_); }
  device_array(const device_array&) = delete;
  device_array& operator=(const device_array&) = delete;

  T* get() const { return ptr_; }
  std::size_t size() const { return n_; }

  void upload(const std::vector<T>& host) {
    ASSERT_EQ(host.size(), n_);
    const cudaError_t err = cudaMemcpy(ptr_, host.data(), n_ * sizeof(T), cudaMemcpyHostToDevice);
    EXPECT_EQ(err, cudaSuccess) << cudaGetErrorString(err);
  }

  std::vector<T> to_host() const {
    std::vector<T> host(n_);
    const cudaError_t err = cudaMemcpy(host.data(), ptr_, n_ * sizeof(T), cudaMemcpyDeviceToHost);
    EXPECT_EQ(err, cudaSuccess) << cudaGetErrorString(err);
    return host;
  }

 private:
  T* ptr_ = nullptr;
  std::size_t n_;
};

// Waits for the device and expects no pending error.
inline testing::AssertionResult kernel_succeeded() {
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "kernel failed: " << cudaGetErrorString(err);
}

}  // namespace zivirad::test
