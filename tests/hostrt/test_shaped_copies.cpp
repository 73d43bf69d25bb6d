// hostrt: pitched memory, 2D and 3D copies and fills, peer and
// stream-ordered copies and allocations.
#include "support.hpp"

#include <cuda_runtime.h>

#include <numeric>

namespace {

using namespace hostrt_test;

std::vector<unsigned char> iota_bytes(std::size_t n) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), static_cast<unsigned char>(1));
  return v;
}

TEST(HostrtShapedCopies, PitchedRowsRoundTrip) {
  constexpr std::size_t width = 100, height = 7;
  void* d = nullptr;
  std::size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(&d, &pitch, width, height), cudaSuccess);
  int align = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&align, cudaDevAttrTexturePitchAlignment, 0), cudaSuccess);
  EXPECT_GE(pitch, width);
  EXPECT_EQ(pitch % static_cast<std::size_t>(align), 0u);
  const auto src = iota_bytes(width * height);
  ASSERT_EQ(cudaMemcpy2D(d, pitch, src.data(), width, width, height, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemset2D(static_cast<char*>(d) + pitch + 10, pitch, 0, 5, 2), cudaSuccess);
  std::vector<unsigned char> back(width * height, 0xAA);
  ASSERT_EQ(cudaMemcpy2D(back.data(), width, d, pitch, width, height, cudaMemcpyDefault), cudaSuccess);
  auto expected = src;
  for (std::size_t r = 1; r <= 2; ++r)
    for (std::size_t c = 10; c < 15; ++c) expected[r * width + c] = 0;
  EXPECT_EQ(back, expected);
  // The padding of each row is not touched: the whole pitched block read back.
  std::vector<unsigned char> raw(pitch * height);
  ASSERT_EQ(cudaMemcpy(raw.data(), d, raw.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(raw[width], 0xFF);  // fresh memory's pattern
  cudaFree(d);
}

TEST(HostrtShapedCopies, BoxOfAVolume) {
  const cudaExtent volume = make_cudaExtent(16, 4, 3);  // bytes, rows, slices
  cudaPitchedPtr d{};
  ASSERT_EQ(cudaMalloc3D(&d, volume), cudaSuccess);
  EXPECT_EQ(d.xsize, 16u);
  EXPECT_EQ(d.ysize, 4u);
  ASSERT_EQ(cudaMemset3D(d, 0, volume), cudaSuccess);
  // A 3 x 2 x 2 box from host bytes to (5, 1, 1) of the volume.
  const auto src = iota_bytes(3 * 2 * 2);
  cudaMemcpy3DParms up{};
  up.srcPtr = make_cudaPitchedPtr(const_cast<unsigned char*>(src.data()), 3, 3, 2);
  up.dstPtr = d;
  up.dstPos = make_cudaPos(5, 1, 1);
  up.extent = make_cudaExtent(3, 2, 2);
  up.kind = cudaMemcpyHostToDevice;
  ASSERT_EQ(cudaMemcpy3D(&up), cudaSuccess);
  std::vector<unsigned char> all(16 * 4 * 3, 0xAA);
  cudaMemcpy3DParms down{};
  down.srcPtr = d;
  down.dstPtr = make_cudaPitchedPtr(all.data(), 16, 16, 4);
  down.extent = volume;
  down.kind = cudaMemcpyDeviceToHost;
  ASSERT_EQ(cudaMemcpy3DAsync(&down, cudaStreamPerThread), cudaSuccess);
  std::vector<unsigned char> expected(all.size(), 0);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) expected[((1 + z) * 4 + 1 + y) * 16 + 5 + x] = src[(z * 2 + y) * 3 + x];
  EXPECT_EQ(all, expected);
  cudaFree(d.ptr);
}

TEST(HostrtShapedCopies, ErrorsWriteNothing) {
  void* d = nullptr;
  std::size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(&d, &pitch, 64, 4), cudaSuccess);
  std::vector<unsigned char> host(pitch * 8, 7);
  cudaMemcpy3DParms array_copy{};
  array_copy.srcArray = reinterpret_cast<cudaArray_t>(&host);
  array_copy.extent = make_cudaExtent(1, 1, 1);
  cudaMemcpy3DParms outside{};
  outside.srcPtr = make_cudaPitchedPtr(host.data(), 16, 16, 2);
  outside.dstPtr = make_cudaPitchedPtr(d, pitch, 64, 4);
  outside.srcPos = make_cudaPos(10, 0, 0);
  outside.extent = make_cudaExtent(8, 1, 1);
  outside.kind = cudaMemcpyHostToDevice;
  const struct {
    const char* what;
    cudaError_t got, expected;
  } cases[] = {
      {"2D, width above dpitch", cudaMemcpy2D(d, 8, host.data(), 16, 16, 2, cudaMemcpyHostToDevice),
       cudaErrorInvalidPitchValue},
      {"2D, one row too many", cudaMemcpy2D(d, pitch, host.data(), pitch, 64, 5, cudaMemcpyHostToDevice),
       cudaErrorInvalidValue},
      {"2D, bad kind", cudaMemcpy2D(d, pitch, host.data(), pitch, 64, 1, static_cast<cudaMemcpyKind>(7)),
       cudaErrorInvalidMemcpyDirection},
      {"2D, null", cudaMemcpy2D(nullptr, pitch, host.data(), pitch, 64, 1, cudaMemcpyHostToHost),
       cudaErrorInvalidValue},
      {"memset 2D, width above pitch", cudaMemset2D(d, 8, 0, 16, 1), cudaErrorInvalidValue},
      {"memset 2D, host memory", cudaMemset2D(host.data(), 16, 0, 16, 1), cudaErrorInvalidValue},
      {"3D, null", cudaMemcpy3D(nullptr), cudaErrorInvalidValue},
      {"3D, array", cudaMemcpy3D(&array_copy), cudaErrorNotSupported},
      {"3D, box past the row", cudaMemcpy3D(&outside), cudaErrorInvalidValue},
      {"pitch, null", cudaMallocPitch(&d, nullptr, 8, 8), cudaErrorInvalidValue},
      {"peer, device 1", cudaMemcpyPeer(d, 1, host.data(), 0, 8), cudaErrorInvalidDevice},
      {"malloc async, null", cudaMallocAsync(static_cast<void**>(nullptr), 8, 0), cudaErrorInvalidValue},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  std::vector<unsigned char> raw(pitch * 4);
  ASSERT_EQ(cudaMemcpy(raw.data(), d, raw.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(raw, std::vector<unsigned char>(raw.size(), 0xFF));
  cudaFree(d);
  cudaGetLastError();
}

TEST(HostrtShapedCopies, StreamOrderedForms) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  int* d = nullptr;
  ASSERT_EQ(cudaMallocAsync(&d, 16 * sizeof(int), s), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d, 0, 16 * sizeof(int), s), cudaSuccess);
  std::vector<int> src(16, 3), back(16, -1);
  ASSERT_EQ(cudaMemcpyAsync(d + 4, src.data(), 4 * sizeof(int), cudaMemcpyHostToDevice, s), cudaSuccess);
  ASSERT_EQ(cudaMemcpyPeerAsync(back.data(), 0, d, 0, 16 * sizeof(int), s), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  std::vector<int> expected(16, 0);
  std::fill(expected.begin() + 4, expected.begin() + 8, 3);
  EXPECT_EQ(back, expected);
  ASSERT_EQ(cudaMemset2DAsync(d, 8 * sizeof(int), 0xFF, 4, 2, s), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2DAsync(back.data(), 8 * sizeof(int), d, 8 * sizeof(int), 4, 2, cudaMemcpyDeviceToHost, s),
            cudaSuccess);
  EXPECT_EQ(back[0], -1);
  EXPECT_EQ(back[8], -1);
  EXPECT_EQ(cudaMemcpyAsync(d, src.data(), 17 * sizeof(int), cudaMemcpyHostToDevice, s), cudaErrorInvalidValue);
  ASSERT_EQ(cudaFreeAsync(d, s), cudaSuccess);
  EXPECT_EQ(cudaFreeAsync(d, s), cudaErrorInvalidValue);  // freed already
  EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);       // the free has run, held or not
  cudaGetLastError();
  cudaStreamDestroy(s);
}

}  // namespace
