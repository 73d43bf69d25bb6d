// Module divodururur: the curarray instantiation, its kernel and its self-test.
#include "zivirad/divodururur.hpp"

#include <cstdio>

namespace zivirad {

template struct curarray<int>;
template int curarray_new<int>(curarray<int>**, int);
template int curarray_device_new<int>(curarray<int>*);
template int curarray_resize_array<int>(curarray<int>*, int, int);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);
template void curarray_delete<int>(curarray<int>**);

ZIVIRAD_KERNEL void test_divodururur1_kf1(curarray<int>* q) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  const int stride = blockDim.x * gridDim.x;
  for (int i = g; i < q->narrays; i += stride) {
    const int n = q->lengths[i];
    int* a = q->devarrays[i];
    for (int j = 0; j < n; ++j) a[j] = j;
  }
}

void test_divodururur1() {
  std::printf("test_divodururur1:\n");
  curarray<int>* q = nullptr;
  curarray_new(&q, 100);
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));
  if (q == nullptr) return;

  for (int i = 0; i < 100; ++i) curarray_resize_array(q, i, 5);
  curarray_push(q);
  curarray_pull(q);
  cuda_errortrap("debug: error trap 2");
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, q->lengths[i]);

  for (int j = 0; j < 100; ++j) {
    curarray_resize_array(q, j, j % 5);
    cuda_errortrap("debug: error trap resize2");
  }
  curarray_push(q);
  curarray_pull(q);

  if (q->devptr != nullptr) launch_kernel(test_divodururur1_kf1, 128, 1, q->devptr);
  cuda_errortrap("debug: error trap kf1");
  curarray_pull(q);
  cuda_errortrap("debug: error trap pull2");
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, q->lengths[i]);

  curarray_delete(&q);
  cuda_errortrap("debug: error trap 3");
}

}  // namespace zivirad
