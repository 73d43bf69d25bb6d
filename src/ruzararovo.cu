// Module ruzararovo: the device array's kernel and self-tests.
#include "zivirad/ruzararovo.hpp"

#include <cstdio>

namespace zivirad {

template struct cuarray<float>;
template struct cuarray<int>;

ZIVIRAD_KERNEL void test_cuarray_sum_kf(cuarray<float>* q, float* sum) {
  float total = 0.0f;
  *sum = 0.0f;
  for (int i = 0; i < q->length; ++i) {
    total += q->data[i];
    *sum = total;
  }
}

float test_cuarray_sum(cuarray<float>* q) {
  float r = 0.0f;
  cuarray<float>* d = nullptr;
  float* dsum = nullptr;
  const cudaError_t alloc = cudaMalloc(reinterpret_cast<void**>(&dsum), sizeof(float));
  const int res = q->device_send(&d);
  std::printf("error: res=%d\n", res);
  if (alloc != cudaSuccess) {
    std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(cudaGetLastError()));
  } else if (res == 1) {
    launch_kernel(test_cuarray_sum_kf, 1, 1, d, dsum);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
    cudaMemcpy(&r, dsum, sizeof(float), cudaMemcpyDeviceToHost);
  }
  q->device_free(&d);
  cudaFree(dsum);
  return r;
}

void test_cuarray() {
  cuarray<float> q1;
  q1.resize(100);
  for (int i = 0; i < 100; ++i) q1.data[i] = static_cast<float>(i);
  std::printf("q1.length=%d\n", q1.length);
  const float sum = test_cuarray_sum(&q1);
  std::printf("sum of array: %1.6g\n", static_cast<double>(sum));
}

}  // namespace zivirad
