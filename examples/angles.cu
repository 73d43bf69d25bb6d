// Azimuth of a few directions, computed in a kernel and on the host.
#include <zivirad/zivirad.hpp>

#include <cstdio>

struct direction {
  double x, y;
};

ZIVIRAD_KERNEL void azimuth_kf(const direction* in, double* out, int n) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  for (int i = g; i < n; i += static_cast<int>(blockDim.x * gridDim.x)) out[i] = zivirad::arg(in[i].x, in[i].y);
}

int main() {
  const direction dirs[] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {1, 1}};
  constexpr int n = sizeof dirs / sizeof dirs[0];
  direction* d_in = nullptr;
  double* d_out = nullptr;
  if (cudaMalloc(&d_in, sizeof dirs) != cudaSuccess || cudaMalloc(&d_out, n * sizeof(double)) != cudaSuccess) {
    zivirad::cuda_errortrap("angles: cudaMalloc");
    return 1;
  }
  cudaMemcpy(d_in, dirs, sizeof dirs, cudaMemcpyHostToDevice);
  zivirad::launch_kernel(azimuth_kf, 1, 32, d_in, d_out, n);
  cudaDeviceSynchronize();
  double out[n];
  cudaMemcpy(out, d_out, sizeof out, cudaMemcpyDeviceToHost);
  cudaFree(d_in);
  cudaFree(d_out);
  if (zivirad::cuda_errortrap("angles")) return 1;

  int mismatches = 0;
  for (int i = 0; i < n; ++i) {
    const double host = zivirad::arg(dirs[i].x, dirs[i].y);
    std::printf("(%g, %g): %.6f pi\n", dirs[i].x, dirs[i].y, out[i] / zivirad::pi);
    mismatches += out[i] != host;
  }
  return mismatches == 0 ? 0 : 1;
}
