/*
 * Builds the per-response security pieces: a random nonce, the page text with that nonce written
 * in, and the policy text with the nonce and hashes added. policy_for_page splits the policy into
 * Directive records and gathers the style and script sources. It hands each list to add_sources,
 * which edits the matching directive and its -elem variant in place, and then joins the records
 * again. Directives keep their original order, and one created from default-src is placed last.
 */
#include "framework/assets/content_security.hpp"

#include "framework/base/fatal.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace fw::assets {

namespace {

constexpr std::string_view kSpaces = " \t\n\r\f";

std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(kSpaces);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(kSpaces);
  return s.substr(b, e - b + 1);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Directive names are ASCII case-insensitive.
std::string directive_name(std::string_view directive) {
  // The name ends at the first whitespace and is lower-cased, so "Style-Src" is found as
  // "style-src".
  std::string_view name = directive.substr(0, directive.find_first_of(kSpaces));
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

struct Directive {
  std::string name;
  std::string text;  // the whole directive, name and sources
};

// The pointer goes into the vector, so any later push_back can leave it dangling.
Directive* find(std::vector<Directive>& list, std::string_view name) {
  for (Directive& d : list) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Appends `sources` to directive `name` and to its -elem variant if present; adds `name` from
// default-src's sources when the policy lacks it.
void add_sources(std::vector<Directive>& list, std::string_view name, const std::vector<std::string>& sources) {
  // With no sources to add, the policy is left unchanged and no directive is created from
  // default-src.
  if (sources.empty()) return;
  std::string elem_name = std::string(name) + "-elem";
  Directive* elem = find(list, elem_name);
  Directive* main = find(list, name);
  if (main == nullptr) {
    // default-src's sources are copied so that adding a nonce does not narrow what was allowed.
    // With "default-src 'self'" and a style nonce, "style-src 'self' 'nonce-…'" is appended.
    const Directive* fallback = find(list, "default-src");
    if (fallback != nullptr) {
      std::string text(name);
      std::string_view fallback_sources = trim(std::string_view(fallback->text).substr(fallback->name.size()));
      if (!fallback_sources.empty()) text.append(" ").append(fallback_sources);
      list.push_back(Directive{std::string(name), std::move(text)});
      main = &list.back();
      elem = find(list, elem_name);  // push_back may have moved the elements
    }
  }
  // If neither the directive nor default-src exists, main stays null and only an existing -elem
  // directive receives the sources.
  for (Directive* d : {main, elem}) {
    if (d == nullptr) continue;
    // 'none' must stand alone; with sources after it the list would read as a contradiction.
    std::string_view own = trim(std::string_view(d->text).substr(d->name.size()));
    // directive_name is reused here to lower-case the single word. A source list that is exactly
    // 'none', in any case, is cut back to the bare name, so "default-src 'none'" plus a nonce
    // gives "style-src 'nonce-…'".
    if (own.size() == 6 && directive_name(own) == "'none'") d->text.resize(d->name.size());
    for (const std::string& s : sources) d->text.append(" ").append(s);
  }
}

}  // namespace

std::string make_nonce() {
  // Safe to call repeatedly and from several threads; it only fails when the system offers no
  // randomness at all, and then no nonce can be trusted.
  if (sodium_init() < 0) fatal("no source of random bytes for the page nonce");
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // The libsodium macro's size includes the terminator; 16 bytes give 24 characters with padding.
  std::array<char, sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(text.data());
}

std::string apply_nonce(std::string_view html, std::string_view nonce) {
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  for (;;) {
    // The search resumes after each placeholder in the input, so replacements are made left to
    // right without overlap, and inserted text is never searched again.
    std::size_t hit = html.find(kStyleNoncePlaceholder, pos);
    if (hit == std::string_view::npos) break;
    out.append(html.substr(pos, hit - pos)).append(nonce);
    pos = hit + kStyleNoncePlaceholder.size();
  }
  out.append(html.substr(pos));
  return out;
}

std::string policy_for_page(std::string_view csp, std::optional<std::string_view> style_nonce,
                            std::span<const ContentHash> global_hashes, std::span<const ContentHash> page_hashes) {
  std::vector<Directive> directives;
  std::size_t pos = 0;
  // The "<=" makes sure the text after the last ';' is read. Empty pieces, from an empty csp or
  // from ";;" or a trailing ';', are skipped.
  while (pos <= csp.size()) {
    std::size_t end = csp.find(';', pos);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view d = trim(csp.substr(pos, end - pos));
    if (!d.empty()) directives.push_back(Directive{directive_name(d), std::string(d)});
    pos = end + 1;
  }
  if (directives.empty()) return {};

  std::vector<std::string> style_sources;
  std::vector<std::string> script_sources;
  // The nonce comes first, then the global hashes, then the page's own, each group in the order
  // given.
  if (style_nonce) style_sources.push_back("'nonce-" + std::string(*style_nonce) + "'");
  for (std::span<const ContentHash> hashes : {global_hashes, page_hashes}) {
    for (const ContentHash& h : hashes) {
      (h.kind == ContentHash::Kind::kStyle ? style_sources : script_sources).push_back(h.source);
    }
  }
  add_sources(directives, "style-src", style_sources);
  add_sources(directives, "script-src", script_sources);

  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out.append("; ");
    out.append(d.text);
  }
  return out;
}

}  // namespace fw::assets
