// The data path from the GPU to a file: random fills, their sum, minimum and
// maximum, a cuarray and a curarray through kernels, and array records.
//
// Writes, in the working directory:
//   random_records.bin  two float32 records of shape (1000, 1000): a uniform
//                       and a standard normal fill, the second scaled by 2
//   histograms.bin      two int32 records, of shape (10,) and (16,): the
//                       histograms of both fills
// and exits 0 when every check below holds.
//
// Read them back with the record tool (installed beside the library):
//   vureraru2-ndarray info random_records.bin
//   vureraru2-ndarray info histograms.bin --type int32
//   vureraru2-ndarray to-npy random_records.bin npy
// and in NumPy, from the .npy files or from the records themselves (a 32-bit
// dimension count, the sizes, then the elements, little-endian):
//   python3 -c "import numpy; a = numpy.load('npy/random_records.1.npy'); print(a.shape, a.mean(), a.std())"
//   python3 -c "import numpy as np; b = open('random_records.bin', 'rb').read(); d = int(np.frombuffer(b, '<i4',
//   1)[0]); s = np.frombuffer(b, '<i4', d, 4); print(np.frombuffer(b, '<f4', int(s.prod()), 4 + 4 * d).reshape(s)[0,
//   :3])"
#include <zivirad/zivirad.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int side = 1000;
constexpr int n = side * side;

}  // namespace

// Multiplies every element of a sent cuarray by k (the kernel reads the
// device-side record: its length and its device elements).
ZIVIRAD_KERNEL void scale_kf(zivirad::cuarray<float>* a, float k) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  for (int i = g; i < a->length; i += static_cast<int>(blockDim.x * gridDim.x)) a->data[i] *= k;
}

// Block r counts buffer r (0: uniform in [0, 1], 1: normal over [-4, 4))
// into sub-array r of the curarray, thread b into bin b; values outside the
// range are left out.
ZIVIRAD_KERNEL void histogram_kf(zivirad::curarray<int>* q, const float* uniform, const float* normal, int count) {
  const int r = static_cast<int>(blockIdx.x);
  const int b = static_cast<int>(threadIdx.x);
  if (r >= q->narrays || b >= q->lengths[r]) return;
  const float* buf = r == 0 ? uniform : normal;
  const float lo = r == 0 ? 0.0f : -4.0f;
  const float width = (r == 0 ? 1.0f : 8.0f) / static_cast<float>(q->lengths[r]);
  int hits = 0;
  for (int i = 0; i < count; ++i) {
    const int bin = static_cast<int>(::floorf((buf[i] - lo) / width));
    hits += bin == b || (r == 0 && b == q->lengths[r] - 1 && buf[i] == 1.0f);
  }
  q->devarrays[r][b] = hits;
}

int main() {
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::printf("check failed: %s\n", what);
      ++failures;
    }
  };

  // Two device buffers filled with the random fills, from one seed.
  float* d_uniform = nullptr;
  float* d_normal = nullptr;
  if (cudaMalloc(&d_uniform, n * sizeof(float)) != cudaSuccess ||
      cudaMalloc(&d_normal, n * sizeof(float)) != cudaSuccess) {
    zivirad::cuda_errortrap("random_records: cudaMalloc");
    return 1;
  }
  int seed = 15;
  zivirad::dbuff_rand_dpr32(d_uniform, n, &seed, 256, 512);
  zivirad::dbuff_rand_dpr32n(d_normal, n, &seed, 256, 512);

  // Sum, minimum and maximum, on the device.
  float lo = 0, hi = 0;
  const float mean = zivirad::dbuff_sum(d_uniform, n) / n;
  zivirad::dbuff_minmax(d_uniform, n, &lo, &hi);
  std::printf("uniform: mean %.4f, min %.6f, max %.6f\n", mean, lo, hi);
  check(std::fabs(mean - 0.5f) < 0.01f && lo >= 0.0f && hi <= 1.0f && lo < hi, "uniform fill statistics");
  const float normal_mean = zivirad::dbuff_sum(d_normal, n) / n;
  zivirad::dbuff_minmax(d_normal, n, &lo, &hi);
  std::printf("normal:  mean %.4f, min %.3f, max %.3f\n", normal_mean, lo, hi);
  check(std::fabs(normal_mean) < 0.01f && lo < -3.0f && hi > 3.0f, "normal fill statistics");

  // Record 0: the uniform fill from plain memory (a std::vector).
  std::vector<float> values(n);
  cudaMemcpy(values.data(), d_uniform, n * sizeof(float), cudaMemcpyDeviceToHost);
  const int shape[] = {side, side};
  FILE* fp = std::fopen("random_records.bin", "wb");
  if (fp == nullptr) {
    std::printf("random_records: cannot open random_records.bin\n");
    return 1;
  }
  check(zivirad::fwrite_ndarray(fp, values.data(), n, shape, 2) == zivirad::ndarray_ok, "record 0 written");

  // Record 1: the normal fill in a cuarray, sent, doubled by a kernel of ours
  // and received back.
  zivirad::cuarray<float> normal;
  normal.resize(n);
  cudaMemcpy(normal.data, d_normal, n * sizeof(float), cudaMemcpyDeviceToHost);
  const float first = normal.data[0];
  zivirad::cuarray<float>* d_array = nullptr;
  check(normal.device_send(&d_array) == 1, "device_send");
  zivirad::launch_kernel(scale_kf, 64, 256, d_array, 2.0f);
  cudaDeviceSynchronize();
  check(normal.device_receive(d_array) == 1 && normal.length == n, "device_receive");
  check(normal.data[0] == 2.0f * first, "the kernel's result came back");
  normal.device_free(&d_array);
  zivirad::cuarray<int> record_shape;
  record_shape.resize(2);
  record_shape.data[0] = side;
  record_shape.data[1] = side;
  check(zivirad::fwrite_ndarray(fp, &record_shape, &normal) == zivirad::ndarray_ok, "record 1 written");
  check(std::fclose(fp) == 0, "random_records.bin closed");

  // Histograms of both fills in a ragged curarray: 10 and 16 bins.
  zivirad::curarray<int>* q = nullptr;
  check(zivirad::curarray_new(&q, 2) == zivirad::curarray_ok, "curarray_new");
  if (q == nullptr) return 1;
  zivirad::curarray_resize_array(q, 0, 10);
  zivirad::curarray_resize_array(q, 1, 16);
  check(zivirad::curarray_push(q) == zivirad::curarray_ok, "curarray_push");
  zivirad::launch_kernel(histogram_kf, 2, 32, q->devptr, d_uniform, d_normal, n);
  cudaDeviceSynchronize();
  check(zivirad::curarray_pull(q) == zivirad::curarray_ok, "curarray_pull");
  fp = std::fopen("histograms.bin", "wb");
  if (fp == nullptr) {
    std::printf("random_records: cannot open histograms.bin\n");
    return 1;
  }
  for (int r = 0; r < q->narrays; ++r) {
    long counted = 0;
    std::printf("histogram %d:", r);
    for (int b = 0; b < q->lengths[r]; ++b) {
      std::printf(" %d", q->hostarrays[r][b]);
      counted += q->hostarrays[r][b];
    }
    std::printf("\n");
    check(r == 0 ? counted == n : counted > n - 200, "histogram counts");
    check(zivirad::fwrite_ndarray(fp, q->hostarrays[r], q->lengths[r], &q->lengths[r], 1) == zivirad::ndarray_ok,
          "histogram record written");
  }
  check(std::fclose(fp) == 0, "histograms.bin closed");
  zivirad::curarray_delete(&q);

  cudaFree(d_uniform);
  cudaFree(d_normal);
  check(!zivirad::cuda_errortrap("random_records"), "no CUDA error");
  std::printf("%s\n", failures == 0 ? "random_records: all checks passed" : "random_records: checks failed");
  return failures == 0 ? 0 : 1;
}
