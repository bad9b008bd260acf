/*
 * Holds the packaged files as brotli-compressed entries sorted by path, and decompresses one when
 * asked. The constructor copies the table, sorts it and drops repeated paths. find is a binary
 * search over that order, and get and contains depend on it. Content hashes are stored as given
 * and looked up by page path. brotli_decompress and mime_type work on their arguments alone.
 */
#include "framework/assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace fw::assets {

namespace {

// The constructor's sort and find's lower_bound both use this ordering; if the two disagreed,
// lookups would miss entries.
bool path_less(const CompressedFile& a, const CompressedFile& b) { return a.path < b.path; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The comparison ignores case only for ASCII letters, so "PNG" equals "png"; strings of different
// lengths are never equal.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

EmbeddedAssets::EmbeddedAssets(std::span<const CompressedFile> files, std::vector<ContentHash> global_hashes,
                               PageHashes page_hashes)
    : files_(files.begin(), files.end()),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {
  // Stable, so that of two entries with one path the first one given is the one kept.
  std::stable_sort(files_.begin(), files_.end(), path_less);
  // unique keeps the first entry of each run of equal paths, and the stable sort left that run in
  // the order given.
  files_.erase(std::unique(files_.begin(), files_.end(),
                           [](const CompressedFile& a, const CompressedFile& b) { return a.path == b.path; }),
               files_.end());
}

const CompressedFile* EmbeddedAssets::find(std::string_view path) const {
  // The probe carries only a path. lower_bound finds the first entry not less than it, and the
  // exact comparison then rejects a neighbour. Lookup is case-sensitive.
  auto it = std::lower_bound(files_.begin(), files_.end(), CompressedFile{path, {}}, path_less);
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::vector<unsigned char>> EmbeddedAssets::get(std::string_view path) const {
  const CompressedFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  // The file is decompressed again on every call, since nothing is cached. A corrupt stream gives
  // the same nullopt as a missing path.
  return brotli_decompress(file->brotli);
}

bool EmbeddedAssets::contains(std::string_view path) const { return find(path) != nullptr; }

// The paths come out in sorted order, one per distinct path.
std::vector<std::string_view> EmbeddedAssets::paths() const {
  std::vector<std::string_view> out;
  out.reserve(files_.size());
  for (const CompressedFile& f : files_) out.push_back(f.path);
  return out;
}

std::span<const ContentHash> EmbeddedAssets::page_hashes(std::string_view path) const {
  auto it = page_hashes_.find(path);
  // An unknown path gives an empty span, not an error.
  if (it == page_hashes_.end()) return {};
  return it->second;
}

std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // If the decoder cannot be created, the result is nullopt.
  if (!decoder) return std::nullopt;

  std::vector<unsigned char> out;
  // Packaged files compress to roughly a third of their size or less; start from there and let
  // the buffer double as the decoder asks for room.
  out.resize(std::max<std::size_t>(compressed.size() * 3, 4096));
  std::size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  std::size_t produced = 0;
  for (;;) {
    // Each pass offers only the unused tail of the buffer, so decoding continues where the last
    // call stopped.
    std::size_t available_out = out.size() - produced;
    uint8_t* next_out = out.data() + produced;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // produced is taken from the space left before any resize, so it counts every byte written so
    // far.
    produced = out.size() - available_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the table holds something other than one stream.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The buffer doubles, for example from 4096 to 8192. The decoder keeps its state, so the
        // next call writes on at produced.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was given at once
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::string_view mime_type(std::string_view path) {
  // Only the last path segment's extension counts: "a.d/file" has none and gets the octet-stream
  // type. "file." has an empty extension, which matches no entry.
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);

  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
  };
  for (const Entry& e : kTypes) {
    // Matching ignores case, so "INDEX.HTML" gets the HTML type; an extension not in the table
    // falls through to the octet-stream type.
    if (iequals(ext, e.ext)) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace fw::assets
