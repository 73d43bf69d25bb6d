// Decoding the PNG pictures an SVG renderer writes, to look at their pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zivirad::test {

struct image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// A PNG of 8-bit RGB or RGBA, not interlaced, as rsvg-convert writes them,
// into RGBA pixels. False with the reason when it is not one (needs zlib:
// png.cpp is built where zlib is found).
bool decode_png(const std::string& png, image* img, std::string* why);

}  // namespace zivirad::test
