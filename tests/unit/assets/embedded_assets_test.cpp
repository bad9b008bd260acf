/*
 * Checks the embedded asset table: exact path lookup, Brotli decompression of each entry, the
 * sorted path list, failure on bad streams, the content hashes it carries, and the MIME type
 * picked by file extension. The helpers compress test text with the Brotli encoder. One Table,
 * built once in static storage, holds the compressed entries that the tests share through table().
 * Each EmbeddedAssets test builds its own instance over those entries and then queries it.
 */
#include "framework/assets/embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw::assets {
namespace {

using namespace std::literals;

// Copies the text's bytes unchanged, so expected results compare element by element with what get
// returns.
std::vector<unsigned char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Compresses the text in one call at the given quality, 11 when none is given, and fails the
// current test if the encoder reports an error.
std::vector<unsigned char> brotli(std::string_view text, int quality = 11) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  // A zero bound still gets a 64-byte buffer. size is then reset to the buffer's real length,
  // because the encoder reads it as the room available and writes back the bytes it used.
  std::vector<unsigned char> out(size == 0 ? 64 : size);
  size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  // Trims the buffer to the length the encoder wrote back through size.
  out.resize(size);
  return out;
}

// A table shaped like a generated one: static storage, built once.
struct Table {
  std::vector<unsigned char> html = brotli("<!doctype html><title>x</title>");
  std::string big_text = [] {
    std::string s;
    // Incompressible enough that the decoder has to grow its buffer several times.
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
      // Each of the 200000 steps updates x with wrapping 32-bit arithmetic and appends its top
      // byte. The fixed seed makes the text the same on every run, so failures repeat.
      x = x * 1664525u + 1013904223u;
      s.push_back(static_cast<char>(x >> 24));
    }
    return s;
  }();
  // The large entry uses a lower quality than the default 11, and the decoder must still return
  // the exact text.
  std::vector<unsigned char> big = brotli(big_text, 5);
  // An empty input still gives a stream, and it must decompress to an empty file rather than to no
  // value.
  std::vector<unsigned char> empty = brotli("");
  // Given out of order on purpose: the table must not rely on its input being sorted.
  std::vector<CompressedFile> files{
      {"/picture.jpg", big},
      {"/index.html", html},
      {"/empty.css", empty},
  };
};

// Built on the first call and kept for the rest of the run, so the large text is compressed only
// once however many tests use it.
const Table& table() {
  static const Table t;
  return t;
}

TEST(EmbeddedAssets, LookUpIsAnExactByteMatch) {
  EmbeddedAssets assets(table().files);
  struct Case {
    std::string_view path;
    bool found;
  };
  // The misses differ from a real path only by a dropped leading slash, letter case, dot segments,
  // a doubled or trailing slash, a trailing space, a dropped letter, or an embedded NUL. The sv
  // suffix keeps the NUL, which a plain literal converted to string_view would cut off.
  const Case cases[] = {
      {"/index.html", true},   {"/picture.jpg", true},  {"/empty.css", true},    {"index.html", false},
      {"/INDEX.HTML", false},  {"/Index.html", false},  {"/../index.html", false}, {"/./index.html", false},
      {"//index.html", false}, {"/index.html/", false}, {"/index.html ", false}, {"/index.htm", false},
      {"/", false},            {"", false},             {"/index.html\0"sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(assets.get(c.path).has_value(), c.found);
    EXPECT_EQ(assets.contains(c.path), c.found);
  }
}

TEST(EmbeddedAssets, ReturnsTheDecompressedBytes) {
  EmbeddedAssets assets(table().files);
  EXPECT_EQ(assets.get("/index.html"), bytes("<!doctype html><title>x</title>"));
  EXPECT_EQ(assets.get("/picture.jpg"), bytes(table().big_text));
  // An empty stored file gives an empty vector, unlike the nullopt that a miss or a bad stream
  // gives.
  EXPECT_EQ(assets.get("/empty.css"), std::vector<unsigned char>{});
}

TEST(EmbeddedAssets, ListsPathsInByteOrder) {
  EmbeddedAssets assets(table().files);
  // Expected in byte order, although the table lists picture, index, empty.
  EXPECT_EQ(assets.paths(), (std::vector<std::string_view>{"/empty.css", "/index.html", "/picture.jpg"}));
}

TEST(EmbeddedAssets, CorruptOrTruncatedStreamYieldsNothing) {
  std::vector<unsigned char> good = brotli("a page that is long enough to be cut in half, a page that is long");
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<unsigned char> trailing = good;
  // One extra byte after a complete stream must also make get fail, so the decoder has to check
  // that the whole input was used.
  trailing.push_back(0);
  std::vector<unsigned char> garbage{0xff, 0xff, 0xff, 0xff};
  // /n holds no bytes at all, not even an empty stream.
  std::vector<CompressedFile> files{{"/t", truncated}, {"/x", trailing}, {"/g", garbage}, {"/n", {}}};
  EmbeddedAssets assets(files);
  for (std::string_view p : {"/t", "/x", "/g", "/n"}) {
    SCOPED_TRACE(std::string(p));
    // Each path is still listed; only reading its contents fails.
    EXPECT_TRUE(assets.contains(p));
    EXPECT_FALSE(assets.get(p).has_value());
  }
}

TEST(EmbeddedAssets, CarriesGlobalAndPageHashes) {
  std::vector<ContentHash> global{{ContentHash::Kind::kScript, "'sha256-AAAA'"}};
  PageHashes pages;
  pages["/index.html"] = {{ContentHash::Kind::kStyle, "'sha256-BBBB'"}};
  EmbeddedAssets assets(table().files, global, pages);
  ASSERT_EQ(assets.global_hashes().size(), 1u);
  EXPECT_EQ(assets.global_hashes()[0].source, "'sha256-AAAA'");
  ASSERT_EQ(assets.page_hashes("/index.html").size(), 1u);
  EXPECT_EQ(assets.page_hashes("/index.html")[0].source, "'sha256-BBBB'");
  // Page hashes are keyed by the exact asset path. A path with no entry, or one missing its slash,
  // gives an empty list rather than an error.
  EXPECT_TRUE(assets.page_hashes("/picture.jpg").empty());
  EXPECT_TRUE(assets.page_hashes("index.html").empty());
}

TEST(MimeType, ByExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // Extensions match regardless of case, and only the last one counts, so .tar.gz is unknown. A
  // dot in a directory name is not an extension. Unknown or missing extensions fall back to
  // application/octet-stream, and text types carry a UTF-8 charset.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a/b/page.HTML", "text/html; charset=utf-8"},
      {"/brivel-lockup.svg", "image/svg+xml"},
      {"/glow.jpg", "image/jpeg"},
      {"/glow.JPEG", "image/jpeg"},
      {"/icon.png", "image/png"},
      {"/site.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(mime_type(c.path), c.type);
  }
}

}  // namespace
}  // namespace fw::assets
