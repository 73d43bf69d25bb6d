// Plain CUDA, as people write it: a few steps of a small N-body simulation
// (all pairs, shared-memory tiles), checked against the same steps on the CPU.
// Exits with status 1 when they disagree.
//
// Bodies are float4: position in x, y, z, mass in w. Each step, every body's
// acceleration is summed over all bodies, one block-sized tile of positions
// at a time through dynamic shared memory; then velocity and position move
// by one time step.
#include <cuda_runtime.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

struct step_parameters {
  float dt;          // time step
  float softening2;  // added to every squared distance, so close pairs stay finite
};

__constant__ step_parameters params;

__global__ void nbody_step(const float4* pos, float4* vel, float4* next, int n) {
  extern __shared__ float4 tile[];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const float4 p = i < n ? pos[i] : make_float4(0.0f, 0.0f, 0.0f, 0.0f);
  float ax = 0.0f, ay = 0.0f, az = 0.0f;
  for (int base = 0; base < n; base += blockDim.x) {
    const int j = base + threadIdx.x;
    // Past the last body: a body of no mass, which pulls nothing.
    tile[threadIdx.x] = j < n ? pos[j] : make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    __syncthreads();
    for (int k = 0; k < blockDim.x; ++k) {
      const float4 q = tile[k];
      const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
      const float inv = rsqrtf(dx * dx + dy * dy + dz * dz + params.softening2);
      const float s = q.w * inv * inv * inv;
      ax += dx * s;
      ay += dy * s;
      az += dz * s;
    }
    __syncthreads();
  }
  if (i < n) {
    const float dt = params.dt;
    float4 v = vel[i];
    v.x += ax * dt;
    v.y += ay * dt;
    v.z += az * dt;
    vel[i] = v;
    next[i] = make_float4(p.x + v.x * dt, p.y + v.y * dt, p.z + v.z * dt, p.w);
  }
}

namespace {

struct body {
  float x, y, z, m;
};

// The same step on the CPU, in double precision.
void cpu_step(std::vector<body>& pos, std::vector<body>& vel, const step_parameters& sp) {
  const std::size_t n = pos.size();
  std::vector<body> next(n);
  for (std::size_t i = 0; i < n; ++i) {
    double ax = 0, ay = 0, az = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const double dx = double(pos[j].x) - pos[i].x, dy = double(pos[j].y) - pos[i].y, dz = double(pos[j].z) - pos[i].z;
      const double inv = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz + sp.softening2);
      const double s = pos[j].m * inv * inv * inv;
      ax += dx * s;
      ay += dy * s;
      az += dz * s;
    }
    body& v = vel[i];
    v.x = static_cast<float>(v.x + ax * sp.dt);
    v.y = static_cast<float>(v.y + ay * sp.dt);
    v.z = static_cast<float>(v.z + az * sp.dt);
    next[i] = body{pos[i].x + v.x * sp.dt, pos[i].y + v.y * sp.dt, pos[i].z + v.z * sp.dt, pos[i].m};
  }
  pos.swap(next);
}

bool check(cudaError_t e, const char* what) {
  if (e == cudaSuccess) return true;
  std::fprintf(stderr, "%s: %s\n", what, cudaGetErrorString(e));
  return false;
}

// Largest difference between a and b over the components x, y, z, relative
// to the largest magnitude in b.
double relative_difference(const std::vector<body>& a, const std::vector<body>& b) {
  double diff = 0, scale = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = std::fmax(diff, std::fabs(double(a[i].x) - b[i].x));
    diff = std::fmax(diff, std::fabs(double(a[i].y) - b[i].y));
    diff = std::fmax(diff, std::fabs(double(a[i].z) - b[i].z));
    scale = std::fmax(scale, std::fmax(std::fabs(b[i].x), std::fmax(std::fabs(b[i].y), std::fabs(b[i].z))));
  }
  return scale > 0 ? diff / scale : diff;
}

}  // namespace

int main() {
  const int n = 1000, threads = 128, steps = 4;
  const int blocks = (n + threads - 1) / threads;
  const step_parameters sp{0.01f, 0.05f};

  // Bodies in a unit cube from a small generator, at rest.
  std::vector<body> pos(n), vel(n, body{0, 0, 0, 0});
  unsigned state = 12345u;
  const auto next_unit = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (body& b : pos) b = body{next_unit() - 0.5f, next_unit() - 0.5f, next_unit() - 0.5f, 0.5f + next_unit()};

  const std::size_t bytes = n * sizeof(float4);
  float4 *d_pos = nullptr, *d_vel = nullptr, *d_next = nullptr;
  if (!check(cudaMalloc(&d_pos, bytes), "cudaMalloc") || !check(cudaMalloc(&d_vel, bytes), "cudaMalloc") ||
      !check(cudaMalloc(&d_next, bytes), "cudaMalloc"))
    return 1;
  if (!check(cudaMemcpy(d_pos, pos.data(), bytes, cudaMemcpyHostToDevice), "cudaMemcpy") ||
      !check(cudaMemcpy(d_vel, vel.data(), bytes, cudaMemcpyHostToDevice), "cudaMemcpy") ||
      !check(cudaMemcpyToSymbol(params, &sp, sizeof sp), "cudaMemcpyToSymbol"))
    return 1;

  for (int s = 0; s < steps; ++s) {
    nbody_step<<<blocks, threads, threads * sizeof(float4)>>>(d_pos, d_vel, d_next, n);
    if (!check(cudaGetLastError(), "nbody_step")) return 1;
    float4* t = d_pos;
    d_pos = d_next;
    d_next = t;
    cpu_step(pos, vel, sp);
  }
  if (!check(cudaDeviceSynchronize(), "nbody_step")) return 1;

  std::vector<body> gpu_pos(n), gpu_vel(n);
  if (!check(cudaMemcpy(gpu_pos.data(), d_pos, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy") ||
      !check(cudaMemcpy(gpu_vel.data(), d_vel, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy"))
    return 1;
  cudaFree(d_pos);
  cudaFree(d_vel);
  cudaFree(d_next);

  // rsqrtf and the order of the sums are free to round differently.
  const double pos_diff = relative_difference(gpu_pos, pos), vel_diff = relative_difference(gpu_vel, vel);
  const double tolerance = 1e-4;
  std::printf(
      "nbody: %d bodies, %d steps: largest relative difference to the CPU %.2e (positions), %.2e (velocities)\n", n,
      steps, pos_diff, vel_diff);
  if (!(pos_diff <= tolerance && vel_diff <= tolerance)) {
    std::fprintf(stderr, "nbody: the GPU's steps differ from the CPU's by more than %.0e\n", tolerance);
    return 1;
  }
  return 0;
}
