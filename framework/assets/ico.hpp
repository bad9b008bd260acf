// Decoding of Windows icon (.ico) files into RGBA pixels, for window icons carried in the binary.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::assets {

// Pixels top row first, four bytes per pixel in the order R, G, B, A, not premultiplied.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes the image of `ico` that is `size` pixels square. Entries stored as uncompressed
// 32-bit or 24-bit bitmaps are supported; their AND mask makes pixels transparent. A 32-bit
// entry whose alpha channel is all zero (an icon written before alpha existed) takes its
// alpha from the mask alone. Of several entries of the size, the deepest is used.
// Errors: no entry of that size, an entry stored as PNG, another depth or compression, and
// any header or pixel data that runs past the end of the file.
fw::Result<RgbaImage> decode_ico(std::span<const unsigned char> ico, uint32_t size);

}  // namespace fw::assets
