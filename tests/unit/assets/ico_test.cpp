/*
 * Checks decode_ico against icon files that the helpers build byte by byte. make_dib writes one
 * bitmap entry, make_ico wraps entries in a 6-byte header plus one 16-byte directory record each,
 * and at reads one pixel of the decoded image. The tests cover row order and padding, alpha taken
 * from the channel or from the AND mask, choosing an entry by size, the error text for each
 * unsupported or malformed input, and failure at every truncation length.
 */
#include "framework/assets/ico.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace fw::assets {
namespace {

using Bytes = std::vector<unsigned char>;
using Rgba = std::array<uint8_t, 4>;

// Writes little-endian, low byte first, as the icon format stores its fields. put32 is two put16
// calls, low half first.
void put16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// A bitmap entry as an icon stores it: header with the doubled height, colour rows bottom-up
// (padded to 4 bytes), then the 1-bit AND mask rows bottom-up (padded to 4 bytes).
// `pixel(x, y)` and `masked(x, y)` use top-down coordinates.
Bytes make_dib(uint32_t size, int bits, const std::function<Rgba(uint32_t, uint32_t)>& pixel,
               const std::function<bool(uint32_t, uint32_t)>& masked, uint32_t compression = 0) {
  Bytes b;
  // The header fields come to 40 bytes: 4+4+4+2+2+4 here, plus the five zero words below. That
  // matches the length written first.
  put32(b, 40);
  put32(b, size);
  put32(b, size * 2);
  put16(b, 1);
  // The bits per pixel sit at byte 14. The tests vary this value between 24 and 32, and patch it
  // to 8.
  put16(b, bits);
  // 0 means uncompressed; the rle case passes 1 to reach the decoder's refusal.
  put32(b, compression);
  for (int i = 0; i < 5; ++i) put32(b, 0);
  // Each colour row is rounded up to whole 32-bit words. For 3 pixels at 24 bits, (72 + 31) / 32 *
  // 4 = 12 bytes, of which 9 hold colour.
  const uint32_t stride = (size * bits + 31) / 32 * 4;
  for (uint32_t row = 0; row < size; ++row) {
    uint32_t y = size - 1 - row;
    Bytes line;
    for (uint32_t x = 0; x < size; ++x) {
      Rgba p = pixel(x, y);
      // Pixels are stored blue, green, red, with alpha last only at 32 bits; a 24-bit entry has no
      // alpha channel at all.
      line.insert(line.end(), {p[2], p[1], p[0]});
      if (bits == 32) line.push_back(p[3]);
    }
    line.resize(stride, 0);
    b.insert(b.end(), line.begin(), line.end());
  }
  // The mask has one bit per pixel and is padded the same way. 33 pixels need (33 + 31) / 32 * 4 =
  // 8 bytes per row, which the size-33 cases exercise.
  const uint32_t mask_stride = (size + 31) / 32 * 4;
  for (uint32_t row = 0; row < size; ++row) {
    uint32_t y = size - 1 - row;
    Bytes line(mask_stride, 0);
    for (uint32_t x = 0; x < size; ++x) {
      // The leftmost pixel is each byte's high bit, so x = 9 sets 0x40 in byte 1.
      if (masked(x, y)) line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
    b.insert(b.end(), line.begin(), line.end());
  }
  return b;
}

struct Entry {
  uint32_t size;
  int bits;
  Bytes data;
};

Bytes make_ico(const std::vector<Entry>& entries) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, entries.size());
  // Image data starts after the 6-byte header and the 16-byte records, so with one entry it starts
  // at 22.
  uint32_t offset = 6 + 16 * entries.size();
  for (const Entry& e : entries) {
    // A one-byte width or height cannot hold 256, so 256 and above are written as 0.
    b.push_back(e.size >= 256 ? 0 : e.size);
    b.push_back(e.size >= 256 ? 0 : e.size);
    // The palette count and a reserved byte are both zero. Then come the planes, the bits, the
    // entry's byte length and its offset.
    b.push_back(0);
    b.push_back(0);
    put16(b, 1);
    put16(b, e.bits);
    put32(b, e.data.size());
    put32(b, offset);
    offset += e.data.size();
  }
  // Entry data follows the directory in the same order, matching the offsets summed above.
  for (const Entry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

Rgba at(const RgbaImage& img, uint32_t x, uint32_t y) {
  // Decoded pixels are RGBA, four bytes each, in top-down rows with no padding.
  const uint8_t* p = img.rgba.data() + (y * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Distinct colour per position so that a flipped or shifted row shows.
Rgba gradient(uint32_t x, uint32_t y, uint8_t alpha) {
  // Red tracks x and green tracks y. At the sizes used here, up to 33, both stay within a byte.
  return {static_cast<uint8_t>(10 + x), static_cast<uint8_t>(100 + y), 200, alpha};
}

bool corner_masked(uint32_t x, uint32_t y) { return x == 0 && y == 0; }

TEST(DecodeIco, ThirtyTwoBitRowsComeOutTopFirstWithAlphaAndMask) {
  const uint32_t s = 5;
  // Alpha grows by row from 128, so a flipped image would show in alpha too. The corner's mask bit
  // must still force alpha 0 there, even though the channel is not empty.
  Bytes ico = make_ico({{s, 32, make_dib(s, 32, [](uint32_t x, uint32_t y) { return gradient(x, y, 128 + y); },
                                         corner_masked)}});
  auto img = decode_ico(ico, s);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->width, s);
  EXPECT_EQ(img->height, s);
  ASSERT_EQ(img->rgba.size(), s * s * 4);
  for (uint32_t y = 0; y < s; ++y) {
    for (uint32_t x = 0; x < s; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      Rgba want = gradient(x, y, corner_masked(x, y) ? 0 : 128 + y);
      EXPECT_EQ(at(*img, x, y), want);
    }
  }
}

TEST(DecodeIco, AlphaComesFromTheMaskWhenTheChannelIsEmpty) {
  struct Case {
    int bits;
    uint32_t size;  // 3 and 33 exercise row padding of colour and mask
  };
  // With the alpha channel all zero, or absent at 24 bits, opacity must come from the mask: a set
  // bit gives alpha 0 and a clear bit gives 255.
  for (Case c : {Case{32, 3}, Case{24, 3}, Case{24, 33}, Case{32, 33}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.size) + " px");
    auto masked = [](uint32_t x, uint32_t y) { return (x + y) % 3 == 0; };
    Bytes ico = make_ico({{c.size, c.bits, make_dib(c.size, c.bits,
                                                    [](uint32_t x, uint32_t y) { return gradient(x, y, 0); }, masked)}});
    auto img = decode_ico(ico, c.size);
    ASSERT_TRUE(img.has_value()) << img.error();
    for (uint32_t y = 0; y < c.size; ++y) {
      for (uint32_t x = 0; x < c.size; ++x) {
        Rgba got = at(*img, x, y);
        Rgba want = gradient(x, y, masked(x, y) ? 0 : 255);
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
  }
}

TEST(DecodeIco, PicksTheEntryOfTheRequestedSize) {
  auto solid = [](uint8_t r) { return [r](uint32_t, uint32_t) { return Rgba{r, 0, 0, 255}; }; };
  auto none = [](uint32_t, uint32_t) { return false; };
  // The two 48 entries differ only in depth, so red 48 rather than 47 shows that the 32-bit one is
  // chosen. The 256 entry's directory size bytes are 0, yet it must still answer a request for
  // 256.
  Bytes ico = make_ico({{32, 32, make_dib(32, 32, solid(32), none)},
                        {16, 32, make_dib(16, 32, solid(16), none)},
                        {48, 24, make_dib(48, 24, solid(47), none)},
                        {48, 32, make_dib(48, 32, solid(48), none)},
                        {256, 32, make_dib(256, 32, solid(255), none)}});
  struct Case {
    uint32_t size;
    uint8_t red;  // which entry answered
  };
  for (Case c : {Case{32, 32}, Case{16, 16}, Case{48, 48}, Case{256, 255}}) {
    SCOPED_TRACE(c.size);
    auto img = decode_ico(ico, c.size);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->width, c.size);
    EXPECT_EQ(at(*img, c.size - 1, c.size - 1)[0], c.red);
  }
  // 24 matches no entry, and no nearby size is used in its place.
  auto missing = decode_ico(ico, 24);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "the icon has no 24x24 image");
}

TEST(DecodeIco, RejectsWhatItDoesNotRead) {
  auto px = [](uint32_t x, uint32_t y) { return gradient(x, y, 255); };
  auto none = [](uint32_t, uint32_t) { return false; };
  // Only the PNG signature and the start of its first chunk, enough for a PNG entry to be seen and
  // refused.
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // The directory says 8 while the bitmap header says 4, so the two sizes must be compared.
  Bytes wrong_size = make_ico({{8, 32, make_dib(4, 32, px, none)}});
  Bytes eight_bit = make_dib(8, 32, px, none);
  // 4 + 4 + 4 + 2 bytes precede the bits-per-pixel field, so byte 14 is its low byte.
  eight_bit[14] = 8;
  Bytes bad_type = make_ico({{8, 32, make_dib(8, 32, px, none)}});
  // Byte 2 is the low byte of the type field, which make_ico writes as 1.
  bad_type[2] = 2;  // a cursor file
  struct Case {
    std::string name;
    Bytes ico;
    std::string error;
  };
  const Case cases[] = {
      {"png entry", make_ico({{8, 32, png}}), "png icon entries are not supported"},
      {"rle entry", make_ico({{8, 32, make_dib(8, 32, px, none, 1)}}), "compressed icon images are not supported"},
      {"8-bit entry", make_ico({{8, 8, eight_bit}}), "icon images of 8 bits per pixel are not supported"},
      {"entry disagrees with directory", wrong_size, "icon image is not 8x8 as its directory says"},
      {"not an icon", bad_type, "not an icon file"},
      {"empty", {}, "icon file is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_ico(c.ico, 8);
    ASSERT_FALSE(img.has_value());
    EXPECT_EQ(img.error(), c.error);
  }
}

TEST(DecodeIco, EveryTruncationIsAnError) {
  Bytes ico = make_ico({{4, 32, make_dib(4, 32, [](uint32_t x, uint32_t y) { return gradient(x, y, 255); },
                                         corner_masked)}});
  ASSERT_TRUE(decode_ico(ico, 4).has_value());
  // Every prefix shorter than the whole file must fail, from the empty one through the header, the
  // directory and the data.
  for (std::size_t len = 0; len < ico.size(); ++len) {
    Bytes cut(ico.begin(), ico.begin() + len);
    EXPECT_FALSE(decode_ico(cut, 4).has_value()) << "cut at " << len;
  }
  // An entry whose offset points past the end is as bad as a short file.
  Bytes far = ico;
  // The first record's offset field starts 12 bytes into the record, after the 6-byte header.
  // Setting its two low bytes to 0xff turns offset 22 into 65535, far past the 142-byte file.
  far[6 + 12] = 0xff;
  far[6 + 13] = 0xff;
  EXPECT_EQ(decode_ico(far, 4).error(), "icon image data is truncated");
}

}  // namespace
}  // namespace fw::assets
