/*
 * Decodes one square image of an ICO file into top-down RGBA pixels. decode_ico reads the
 * little-endian icon directory and picks the deepest entry whose width and height both equal the
 * requested size. It checks that the entry's byte range lies inside the file and hands that slice
 * to decode_dib. decode_dib validates the BITMAPINFOHEADER, converts the bottom-up BGR(A) colour
 * rows, then applies the 1-bit AND mask as transparency.
 */
#include "framework/assets/ico.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

namespace fw::assets {

namespace {

// Reads two bytes at `at` as a little-endian value; the caller must have checked that both bytes
// exist.
uint16_t u16(std::span<const unsigned char> d, std::size_t at) {
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

// Little-endian 32-bit read, each byte widened first so the top byte's shift stays unsigned.
uint32_t u32(std::span<const unsigned char> d, std::size_t at) {
  return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
         (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

constexpr std::size_t kIconDirSize = 6;
constexpr std::size_t kDirEntrySize = 16;
constexpr std::size_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The directory fields used for choosing and locating an entry; width and height are already
// widened so 256 fits.
struct DirEntry {
  uint32_t width;
  uint32_t height;
  uint16_t bit_count;
  uint32_t bytes;
  uint32_t offset;
};

std::string size_text(uint32_t size) { return std::to_string(size) + "x" + std::to_string(size); }

// `dib` is exactly the entry's bytes, so every bounds check below is against the entry rather than
// the whole file.
fw::Result<RgbaImage> decode_dib(std::span<const unsigned char> dib, uint32_t size) {
  if (dib.size() >= sizeof kPngSignature &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), dib.begin())) {
    return fw::fail("png icon entries are not supported");
  }
  if (dib.size() < kInfoHeaderSize) return fw::fail("icon image header is truncated");
  uint32_t header_size = u32(dib, 0);
  // A header larger than the minimum is allowed, and the colour rows start right after it,
  // wherever that falls.
  if (header_size < kInfoHeaderSize || header_size > dib.size()) return fw::fail("icon image header is invalid");
  int32_t width = static_cast<int32_t>(u32(dib, 4));
  // The height counts the colour rows and the mask rows together.
  int32_t double_height = static_cast<int32_t>(u32(dib, 8));
  uint16_t bit_count = u16(dib, 14);
  uint32_t compression = u32(dib, 16);

  if (width <= 0 || double_height <= 0 || double_height % 2 != 0) {
    return fw::fail("icon image has invalid dimensions");
  }
  // For 32x32 the stored height must be 64, because the colour and mask halves are counted
  // together.
  if (static_cast<uint32_t>(width) != size || static_cast<uint32_t>(double_height / 2) != size) {
    return fw::fail("icon image is not " + size_text(size) + " as its directory says");
  }
  if (compression != 0) return fw::fail("compressed icon images are not supported");
  if (bit_count != 32 && bit_count != 24) {
    return fw::fail("icon images of " + std::to_string(bit_count) + " bits per pixel are not supported");
  }

  const std::size_t w = size;
  const std::size_t h = size;
  const std::size_t bytes_per_pixel = bit_count / 8;
  // Rows are padded to 4 bytes: a 16-pixel 24-bit row is (384+31)/32*4 = 48 bytes, a 16-pixel mask
  // row is (16+31)/32*4 = 4 bytes.
  const std::size_t color_stride = (w * bit_count + 31) / 32 * 4;
  const std::size_t mask_stride = (w + 31) / 32 * 4;
  const std::size_t color_at = header_size;
  const std::size_t mask_at = color_at + color_stride * h;
  // One check covers both the colour block and the mask block, since the mask follows the colour
  // rows directly.
  if (mask_at + mask_stride * h > dib.size()) return fw::fail("icon image data is truncated");

  RgbaImage image{size, size, std::vector<uint8_t>(w * h * 4)};
  bool any_alpha = false;
  // Bitmap rows are stored bottom-up; the result is top row first.
  for (std::size_t row = 0; row < h; ++row) {
    const unsigned char* src = dib.data() + color_at + (h - 1 - row) * color_stride;
    uint8_t* dst = image.rgba.data() + row * w * 4;
    for (std::size_t x = 0; x < w; ++x, src += bytes_per_pixel, dst += 4) {
      // Bitmap pixels are stored B, G, R(, A), so the first and third bytes swap places; 24-bit
      // pixels become fully opaque.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = bytes_per_pixel == 4 ? src[3] : 0xff;
      any_alpha = any_alpha || (bytes_per_pixel == 4 && src[3] != 0);
    }
  }
  // Set only when a 32-bit entry's alpha channel is zero everywhere, so that the mask alone
  // decides which pixels are visible.
  const bool alpha_from_mask_only = bytes_per_pixel == 4 && !any_alpha;
  for (std::size_t row = 0; row < h; ++row) {
    const unsigned char* mask = dib.data() + mask_at + (h - 1 - row) * mask_stride;
    uint8_t* dst = image.rgba.data() + row * w * 4;
    for (std::size_t x = 0; x < w; ++x) {
      // Mask bits run most significant first: pixel 0 is bit 7 of byte 0, pixel 9 is bit 6 of byte
      // 1.
      bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
      if (transparent) {
        dst[x * 4 + 3] = 0;
      } else if (alpha_from_mask_only) {
        dst[x * 4 + 3] = 0xff;
      }
    }
  }
  return image;
}

}  // namespace

// The file must begin with a zero reserved word and then type 1; the third word counts the 16-byte
// entries after the 6-byte header.
fw::Result<RgbaImage> decode_ico(std::span<const unsigned char> ico, uint32_t size) {
  if (ico.size() < kIconDirSize) return fw::fail("icon file is truncated");
  if (u16(ico, 0) != 0 || u16(ico, 2) != 1) return fw::fail("not an icon file");
  const std::size_t count = u16(ico, 4);
  if (ico.size() < kIconDirSize + count * kDirEntrySize) return fw::fail("icon directory is truncated");

  std::optional<DirEntry> chosen;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = kIconDirSize + i * kDirEntrySize;
    // A stored 0 means 256: the field is one byte.
    DirEntry e{ico[at] == 0 ? 256u : ico[at], ico[at + 1] == 0 ? 256u : ico[at + 1], u16(ico, at + 6),
               u32(ico, at + 8), u32(ico, at + 12)};
    if (e.width != size || e.height != size) continue;
    // The comparison is strict, so among entries of equal depth the first one listed wins.
    if (!chosen || e.bit_count > chosen->bit_count) chosen = e;
  }
  if (!chosen) return fw::fail("the icon has no " + size_text(size) + " image");
  // Comparing against the space left after the offset keeps offset plus length from wrapping
  // around in 32 bits.
  if (chosen->offset > ico.size() || chosen->bytes > ico.size() - chosen->offset) {
    return fw::fail("icon image data is truncated");
  }
  return decode_dib(ico.subspan(chosen->offset, chosen->bytes), size);
}

}  // namespace fw::assets
