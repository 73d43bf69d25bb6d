// Module riduririru_didi: the self-test of the random fills and records.
#include "zivirad/riduririru_didi.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace zivirad {

namespace {

constexpr char selftest_file[] = "test_dbuff_rand_dpr32.bin";  // in selftest_folder
constexpr int selftest_side = 5000;
constexpr int selftest_elements = selftest_side * selftest_side;

// clock() ticks are taken as one million a second, as XSI fixes CLOCKS_PER_SEC.
static_assert(CLOCKS_PER_SEC == 1000000, "the self-test's times assume one million clock ticks a second");

struct file_closer {
  void operator()(FILE* fp) const { std::fclose(fp); }
};

// A step of the self-test that failed, with the runtime's or the writer's text.
void selftest_failed(const char* text) { std::printf("test_dbuff_rand_dpr32 error: %s\n", text); }

// One fill of the device buffer timed, its copy to the host timed, and the
// array appended to fp as a record. False, after a message, if a step failed.
bool fill_copy_write(void (*fill)(float*, int, int*, int, int), const char* name, float* d_buffer, int* seed,
                     cuarray<float>& values, const cuarray<int>& shape, FILE* fp) {
  const std::clock_t t0 = std::clock();
  fill(d_buffer, selftest_elements, seed, davad_defnblocks, davad_defnthreads);
  const std::clock_t t1 = std::clock();
  const cudaError_t copied = cudaMemcpy(
      values.data, d_buffer, sizeof(float) * static_cast<std::size_t>(selftest_elements), cudaMemcpyDeviceToHost);
  const std::clock_t t2 = std::clock();
  std::printf("%s exec time: %1.3f msec\n", name, static_cast<double>(t1 - t0) / CLOCKS_PER_SEC * 1000.0);
  std::printf("copy (%d,%d) to host time: %1.3f msec\n", selftest_side, selftest_side,
              static_cast<double>(t2 - t1) / CLOCKS_PER_SEC * 1000.0);
  if (copied != cudaSuccess) {
    cudaGetLastError();
    selftest_failed(cudaGetErrorString(copied));
    return false;
  }
  const int written = fwrite_ndarray(fp, &shape, &values);
  if (written != ndarray_ok) {
    selftest_failed(ndarray_error_text(written));
    return false;
  }
  return true;
}

}  // namespace

void test_dbuff_rand_dpr32() {
  int seed = 15;
  std::puts("Tests of dbuff_rand_dpr32...");
  char path[sizeof selftest_folder + sizeof selftest_file];
  std::snprintf(path, sizeof path, "%s/%s", selftest_folder, selftest_file);
  std::unique_ptr<FILE, file_closer> fp(std::fopen(path, "w+"));
  if (fp == nullptr) {
    std::printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  cuarray<float> values;
  values.resize(selftest_elements);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = selftest_side;
  shape.data[1] = selftest_side;
  float* d_buffer = nullptr;
  const cudaError_t allocated = cudaMalloc(&d_buffer, sizeof(float) * static_cast<std::size_t>(selftest_elements));
  if (allocated != cudaSuccess) {
    cudaGetLastError();
    selftest_failed(cudaGetErrorString(allocated));
    return;
  }
  if (fill_copy_write(dbuff_rand_dpr32, "dbuff_rand_dpr32", d_buffer, &seed, values, shape, fp.get()))
    fill_copy_write(dbuff_rand_dpr32n, "dbuff_rand_dpr32n", d_buffer, &seed, values, shape, fp.get());
  if (std::fclose(fp.release()) != 0) selftest_failed(std::strerror(errno));
  cudaFree(d_buffer);
}

}  // namespace zivirad
