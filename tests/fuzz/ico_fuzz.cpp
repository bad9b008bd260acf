// The .ico decoder, two ways. (1) Byte 0 picks the size asked for (1 to 256) and the rest is
// the file: the decoder agrees with a reference reader written here from the file format
// (directory, deepest entry of the size, BITMAPINFOHEADER, bottom-up rows padded to four
// bytes, the AND mask), and whatever it accepts is size x size with four bytes a pixel.
// (2) The input also describes a well-formed icon (size, depth, pixels, mask, other entries
// around it): the icon is built, and decoding gives back exactly the pixels put in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "framework/assets/ico.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

std::uint64_t le(std::span<const unsigned char> d, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | d[at + static_cast<std::size_t>(i)];
  return v;
}

struct Image {
  std::uint32_t size;
  std::vector<std::uint8_t> rgba;
};

std::optional<Image> reference_decode(std::span<const unsigned char> file, std::uint32_t size) {
  if (file.size() < 6 || le(file, 0, 2) != 0 || le(file, 2, 2) != 1) return std::nullopt;
  std::uint64_t count = le(file, 4, 2);
  if (file.size() < 6 + 16 * count) return std::nullopt;
  std::optional<std::size_t> best;  // directory entry offset
  for (std::uint64_t i = 0; i < count; ++i) {
    std::size_t at = static_cast<std::size_t>(6 + 16 * i);
    std::uint32_t w = file[at] ? file[at] : 256;
    std::uint32_t h = file[at + 1] ? file[at + 1] : 256;
    if (w != size || h != size) continue;
    if (!best || le(file, at + 6, 2) > le(file, *best + 6, 2)) best = at;
  }
  if (!best) return std::nullopt;
  std::uint64_t length = le(file, *best + 8, 4);
  std::uint64_t offset = le(file, *best + 12, 4);
  if (offset + length > file.size()) return std::nullopt;
  auto dib = file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (dib.size() >= 8 && std::equal(kPng, kPng + 8, dib.begin())) return std::nullopt;
  if (dib.size() < 40) return std::nullopt;
  std::uint64_t header = le(dib, 0, 4);
  auto width = static_cast<std::int32_t>(le(dib, 4, 4));
  auto height = static_cast<std::int32_t>(le(dib, 8, 4));
  std::uint64_t bits = le(dib, 14, 2);
  if (header < 40 || header > dib.size()) return std::nullopt;
  if (width != static_cast<std::int64_t>(size) || height != 2 * static_cast<std::int64_t>(size)) return std::nullopt;
  if (le(dib, 16, 4) != 0 || (bits != 24 && bits != 32)) return std::nullopt;
  std::uint64_t row_bytes = (size * bits + 31) / 32 * 4;
  std::uint64_t mask_row_bytes = (size + 31) / 32 * 4;
  if (header + (row_bytes + mask_row_bytes) * size > dib.size()) return std::nullopt;

  Image image{size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
  bool alpha_seen = false;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::size_t at = static_cast<std::size_t>(header + (size - 1 - y) * row_bytes + x * bits / 8);
      std::uint8_t* px = &image.rgba[(std::size_t{y} * size + x) * 4];
      px[0] = dib[at + 2];
      px[1] = dib[at + 1];
      px[2] = dib[at];
      px[3] = bits == 32 ? dib[at + 3] : 255;
      alpha_seen = alpha_seen || (bits == 32 && px[3] != 0);
    }
  }
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::size_t at = static_cast<std::size_t>(header + row_bytes * size + (size - 1 - y) * mask_row_bytes + x / 8);
      bool transparent = dib[at] & (0x80 >> (x % 8));
      std::uint8_t& alpha = image.rgba[(std::size_t{y} * size + x) * 4 + 3];
      if (transparent) {
        alpha = 0;
      } else if (bits == 32 && !alpha_seen) {
        alpha = 255;
      }
    }
  }
  return image;
}

// ---- Building a well-formed icon ----

// Reads the input as a stream; past its end it gives zeros.
struct Stream {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  std::uint8_t next() { return at < data.size() ? data[at++] : 0; }
};

void put(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

struct Entry {
  std::uint32_t size;
  std::uint16_t bits;
  Bytes dib;
};

// A bitmap entry; `pixels` is top row first, RGBA; `mask` one flag a pixel.
Bytes make_dib(std::uint32_t size, std::uint16_t bits, const std::vector<std::uint8_t>& pixels,
               const std::vector<bool>& mask, std::uint32_t extra_header) {
  Bytes b;
  put(b, 40 + extra_header, 4);
  put(b, size, 4);
  put(b, size * 2, 4);
  put(b, 1, 2);
  put(b, bits, 2);
  for (int i = 0; i < 6; ++i) put(b, 0, 4);
  b.resize(b.size() + extra_header, 0xAB);
  std::size_t row_bytes = (size * bits + 31) / 32 * 4;
  for (std::uint32_t row = 0; row < size; ++row) {
    std::uint32_t y = size - 1 - row;
    std::size_t start = b.size();
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint8_t* px = &pixels[(std::size_t{y} * size + x) * 4];
      b.push_back(px[2]);
      b.push_back(px[1]);
      b.push_back(px[0]);
      if (bits == 32) b.push_back(px[3]);
    }
    b.resize(start + row_bytes, 0);
  }
  std::size_t mask_row_bytes = (size + 31) / 32 * 4;
  for (std::uint32_t row = 0; row < size; ++row) {
    std::uint32_t y = size - 1 - row;
    Bytes bits_row(mask_row_bytes, 0);
    for (std::uint32_t x = 0; x < size; ++x) {
      if (mask[std::size_t{y} * size + x]) bits_row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
    b.insert(b.end(), bits_row.begin(), bits_row.end());
  }
  return b;
}

Bytes make_ico(const std::vector<Entry>& entries) {
  Bytes b;
  put(b, 0, 2);
  put(b, 1, 2);
  put(b, entries.size(), 2);
  std::size_t offset = 6 + 16 * entries.size();
  for (const Entry& e : entries) {
    put(b, e.size == 256 ? 0 : e.size, 1);
    put(b, e.size == 256 ? 0 : e.size, 1);
    put(b, 0, 2);
    put(b, 1, 2);
    put(b, e.bits, 2);
    put(b, e.dib.size(), 4);
    put(b, offset, 4);
    offset += e.dib.size();
  }
  for (const Entry& e : entries) b.insert(b.end(), e.dib.begin(), e.dib.end());
  return b;
}

void check_round_trip(std::span<const std::uint8_t> data) {
  Stream in{data};
  const std::uint8_t shape = in.next();
  const std::uint32_t size = shape % 40 + 1;
  const std::uint16_t bits = shape & 0x40 ? 32 : 24;
  const bool zero_alpha = bits == 32 && (shape & 0x80);  // an old icon: every alpha zero
  const std::uint8_t decoys = in.next();
  const std::uint32_t extra_header = decoys >> 4 & 7;

  std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
  std::vector<bool> mask(std::size_t{size} * size);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    for (int c = 0; c < 4; ++c) pixels[i * 4 + c] = in.next();
    if (zero_alpha) pixels[i * 4 + 3] = 0;
    mask[i] = (in.next() & 3) == 0;
  }
  // With every alpha zero (chosen so, or as it happened), the mask alone gives the alpha.
  bool alpha_from_mask = bits == 32;
  for (std::size_t i = 0; i < mask.size(); ++i) alpha_from_mask = alpha_from_mask && pixels[i * 4 + 3] == 0;
  std::vector<std::uint8_t> expected = pixels;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    std::uint8_t& alpha = expected[i * 4 + 3];
    if (bits == 24) alpha = 255;
    if (alpha_from_mask) alpha = 255;
    if (mask[i]) alpha = 0;
  }

  // Decoys: an entry of another size, and one of the same size but shallower; neither is used.
  std::vector<Entry> entries;
  std::vector<std::uint8_t> grey(std::size_t{size + 1} * (size + 1) * 4, 0x55);
  std::vector<bool> clear(grey.size() / 4, false);
  if (decoys & 1) entries.push_back({size + 1, 32, make_dib(size + 1, 32, grey, clear, 0)});
  entries.push_back({size, bits, make_dib(size, bits, pixels, mask, extra_header)});
  if ((decoys & 2) && bits == 32) entries.push_back({size, 24, make_dib(size, 24, grey, clear, 0)});
  if (decoys & 4) std::swap(entries.front(), entries.back());
  Bytes ico = make_ico(entries);

  auto image = fw::assets::decode_ico(ico, size);
  FUZZ_CHECK(image.has_value());
  FUZZ_CHECK(image->width == size && image->height == size);
  FUZZ_CHECK(image->rgba == expected);
  // Cut anywhere inside the chosen entry's data, the file is refused.
  if (decoys & 8) {
    Bytes cut(ico.begin(), ico.end() - 1);
    const Entry& last = entries.back();
    bool chosen_last = last.size == size && last.bits == bits;
    if (chosen_last) FUZZ_CHECK(!fw::assets::decode_ico(cut, size).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> input(data, size);
  const std::uint32_t wanted = std::uint32_t{data[0]} + 1;
  // The file in a buffer of its own, so that a read past its end is a read past the buffer.
  std::vector<unsigned char> file(input.begin() + 1, input.end());
  auto image = fw::assets::decode_ico(file, wanted);
  auto reference = reference_decode(file, wanted);
  FUZZ_CHECK(image.has_value() == reference.has_value());
  if (image) {
    FUZZ_CHECK(image->width == wanted && image->height == wanted);
    FUZZ_CHECK(image->rgba.size() == std::size_t{wanted} * wanted * 4);
    FUZZ_CHECK(image->rgba == reference->rgba);
  }
  check_round_trip(input);
  return 0;
}
