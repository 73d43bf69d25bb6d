// The PNG decoder of png.hpp, on zlib's inflate.
#include "png.hpp"

#include <zlib.h>

#include <cstdlib>

namespace zivirad::test {
namespace {

std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

bool decode_png(const std::string& png, image* img, std::string* why) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return *why = "no PNG signature", false;
  std::string idat;
  int depth = 0, color = 0, interlace = 0;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + len > png.size()) return *why = "chunk past the end", false;
    if (type == "IHDR") {
      img->width = static_cast<int>(be32(png, at + 8));
      img->height = static_cast<int>(be32(png, at + 12));
      depth = static_cast<std::uint8_t>(png[at + 16]);
      color = static_cast<std::uint8_t>(png[at + 17]);
      interlace = static_cast<std::uint8_t>(png[at + 20]);
    } else if (type == "IDAT") {
      idat += png.substr(at + 8, len);
    }
    at += 12 + len;
  }
  if (depth != 8 || (color != 2 && color != 6) || interlace != 0) return *why = "not 8-bit RGB(A)", false;
  const int channels = color == 6 ? 4 : 3;
  const std::size_t stride = static_cast<std::size_t>(img->width) * channels;
  std::vector<std::uint8_t> raw((stride + 1) * img->height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size()) {
    return *why = "bad image data", false;
  }
  std::vector<std::uint8_t> pix(stride * img->height);
  for (int y = 0; y < img->height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &pix[y * stride];
    const std::uint8_t* up = y > 0 ? &pix[(y - 1) * stride] : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= static_cast<std::size_t>(channels) ? out[i - channels] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = up != nullptr && i >= static_cast<std::size_t>(channels) ? up[i - channels] : 0;
      int v = in[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += paeth(a, b, c); break;
        default: return *why = "unknown row filter", false;
      }
      out[i] = static_cast<std::uint8_t>(v);
    }
  }
  img->rgba.resize(static_cast<std::size_t>(img->width) * img->height * 4);
  for (std::size_t p = 0; p < static_cast<std::size_t>(img->width) * img->height; ++p) {
    for (int k = 0; k < 4; ++k) img->rgba[p * 4 + k] = k < channels ? pix[p * channels + k] : 255;
  }
  return true;
}

}  // namespace zivirad::test
