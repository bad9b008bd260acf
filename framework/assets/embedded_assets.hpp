// The pages and pictures that a program carries inside its executable, stored Brotli-compressed
// at build time (see embed.cmake) and decompressed when they are served.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::assets {

// One file of a generated asset table: its absolute path ("/index.html") and its bytes
// compressed with Brotli. Both views point at static data.
struct CompressedFile {
  std::string_view path;
  std::span<const unsigned char> brotli;
};

// A content hash in the policy's source form ("'sha256-…'"), and which kind of inline
// element it admits.
struct ContentHash {
  enum class Kind { kScript, kStyle };
  Kind kind;
  std::string source;
};

// Page path -> hashes that only that page's policy carries.
using PageHashes = std::map<std::string, std::vector<ContentHash>, std::less<>>;

// A constant table of packaged files with exact-match look-up.
// Immutable after construction; safe to use from any thread.
class EmbeddedAssets {
 public:
  // The files need not be in any order; the views must outlive this object (generated tables
  // are static). A path that appears twice keeps its first entry.
  explicit EmbeddedAssets(std::span<const CompressedFile> files,
                          std::vector<ContentHash> global_hashes = {},
                          PageHashes page_hashes = {});

  // The decompressed bytes of the file whose path equals `path` byte for byte, or nothing.
  // No normalisation: "index.html", "/INDEX.HTML" and "/./index.html" are all absent. A
  // stored stream that does not decode also yields nothing.
  std::optional<std::vector<unsigned char>> get(std::string_view path) const;

  bool contains(std::string_view path) const;

  // The stored paths, in ascending byte order.
  std::vector<std::string_view> paths() const;

  // Hashes added to the policy of every page served from this table.
  std::span<const ContentHash> global_hashes() const { return global_hashes_; }

  // Hashes added to the policy of the page at `path` only (empty when it has none).
  std::span<const ContentHash> page_hashes(std::string_view path) const;

 private:
  const CompressedFile* find(std::string_view path) const;

  std::vector<CompressedFile> files_;  // sorted by path bytes
  std::vector<ContentHash> global_hashes_;
  PageHashes page_hashes_;
};

// Decompresses one Brotli stream; nothing when the stream is corrupt or incomplete.
std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> compressed);

// The media type to serve a file with, from its extension (case-insensitive); text types carry
// "; charset=utf-8". Unknown extensions are "application/octet-stream".
std::string_view mime_type(std::string_view path);

}  // namespace fw::assets
