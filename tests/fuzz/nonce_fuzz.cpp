// The per-response nonce of packaged pages: the page's placeholders are replaced and the
// policy sent with the page names the same nonce. Checked against references written here:
//  - apply_nonce equals a plain left-to-right replacement of every placeholder; the rest of the
//    page is unchanged byte for byte, and with a real nonce no placeholder is left over;
//  - policy_for_page equals a reference rewriting of the directives; read the way a browser
//    reads a policy (first directive of a name wins, names case-insensitive, -elem falling
//    back to the plain directive and then to default-src), the sources that decide over style
//    and script elements include the nonce and every hash of their kind whenever the policy
//    restricted them at all, and no source the policy allowed is lost ('none' aside);
//  - the only nonce sources in the policy are the fresh one and those the policy already had:
//    a nonce attribute the page brings itself is never trusted.
//
// Input: "\0"-separated fields: the page, the policy, then hashes (first byte: 's' a style
// hash, else a script hash; the rest its digest text, global hashes before a field "g").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets/content_security.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using fw::assets::ContentHash;

constexpr std::string_view kWhite = " \t\n\r\f";

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (kWhite.find(c) != std::string_view::npos) {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string reference_apply(std::string_view html, std::string_view nonce) {
  const std::string_view placeholder = fw::assets::kStyleNoncePlaceholder;
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, placeholder.size(), placeholder) == 0) {
      out += nonce;
      i += placeholder.size();
    } else {
      out += html[i++];
    }
  }
  return out;
}

// ---- Policies ----

struct Directive {
  std::string name;  // lower case
  std::vector<std::string> words;  // the name as written, then the sources
};

// The directives as a browser reads them: split at ";", blank ones skipped.
std::vector<Directive> read_policy(std::string_view csp) {
  std::vector<Directive> list;
  for (std::string_view piece : split(csp, ';')) {
    auto words = tokens(piece);
    if (words.empty()) continue;
    list.push_back({lower(words[0]), words});
  }
  return list;
}

const Directive* first(const std::vector<Directive>& list, std::string_view name) {
  for (const Directive& d : list) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// The sources that decide for `chain` (most specific first); nothing: unrestricted.
std::optional<std::vector<std::string>> effective(const std::vector<Directive>& list,
                                                  std::initializer_list<std::string_view> chain) {
  for (std::string_view name : chain) {
    if (const Directive* d = first(list, name)) return std::vector<std::string>(d->words.begin() + 1, d->words.end());
  }
  return std::nullopt;
}

std::string trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kWhite) - b + 1));
}

// The rewriting, written from its contract.
std::string reference_policy(std::string_view csp, std::optional<std::string_view> nonce,
                             const std::vector<ContentHash>& global,
                             const std::vector<ContentHash>& page) {
  struct Text {
    std::string name;
    std::string text;
  };
  std::vector<Text> list;
  for (std::string_view piece : split(csp, ';')) {
    std::string text = trim(piece);
    if (text.empty()) continue;
    list.push_back({lower(text.substr(0, text.find_first_of(kWhite))), text});
  }
  if (list.empty()) return {};
  auto index_of = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].name == name) return i;
    }
    return std::nullopt;
  };
  for (auto kind : {ContentHash::Kind::kStyle, ContentHash::Kind::kScript}) {
    const std::string name = kind == ContentHash::Kind::kStyle ? "style-src" : "script-src";
    std::vector<std::string> sources;
    if (kind == ContentHash::Kind::kStyle && nonce) sources.push_back("'nonce-" + std::string(*nonce) + "'");
    for (const auto* hashes : {&global, &page}) {
      for (const ContentHash& h : *hashes) {
        if (h.kind == kind) sources.push_back(h.source);
      }
    }
    if (sources.empty()) continue;  // nothing to allow: the policy stays as it is
    auto main = index_of(name);
    auto elem = index_of(name + "-elem");
    if (!main) {
      if (auto fallback = index_of("default-src")) {
        std::string rest = trim(std::string_view(list[*fallback].text).substr(list[*fallback].name.size()));
        list.push_back({name, rest.empty() ? name : name + " " + rest});
        main = list.size() - 1;
      }
    }
    for (auto at : {main, elem}) {
      if (!at) continue;
      Text& d = list[*at];
      if (lower(trim(std::string_view(d.text).substr(d.name.size()))) == "'none'") d.text.resize(d.name.size());
      for (const std::string& s : sources) d.text += " " + s;
    }
  }
  std::string out;
  for (const Text& d : list) out += (out.empty() ? "" : "; ") + d.text;
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A nonce in the shape make_nonce gives (24 characters of standard base64), drawn from the input
// so that a run repeats.
std::string nonce_for(std::string_view input) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint64_t h = 1469598103934665603ull;
  for (char c : input) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string nonce;
  for (int i = 0; i < 21; ++i, h = h * 6364136223846793005ull + 1442695040888963407ull) nonce += kAlphabet[h >> 58];
  return nonce + kAlphabet[(h >> 60) << 2] + "==";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto fields = split(input, '\0');
  std::string_view html = fields[0];
  std::string_view csp = fields.size() > 1 ? fields[1] : std::string_view{};
  std::vector<ContentHash> global;
  std::vector<ContentHash> page;
  bool page_part = false;
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (fields[i] == "g") {
      page_part = true;
      continue;
    }
    if (fields[i].empty()) continue;
    // Digests as the hashing gives them: one word, without quotes or separators.
    std::string digest;
    for (char c : fields[i].substr(1)) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '=') {
        digest += c;
      }
    }
    ContentHash hash{fields[i][0] == 's' ? ContentHash::Kind::kStyle : ContentHash::Kind::kScript,
                     "'sha256-" + digest + "'"};
    (page_part ? page : global).push_back(hash);
  }
  const std::string nonce = nonce_for(input);

  // The page.
  std::string served = fw::assets::apply_nonce(html, nonce);
  FUZZ_CHECK(served == reference_apply(html, nonce));
  FUZZ_CHECK(served.find(fw::assets::kStyleNoncePlaceholder) == std::string::npos);
  // The same with a nonce as served: the shape the policy's source needs, nothing left over.
  const std::string fresh = fw::assets::make_nonce();
  FUZZ_CHECK(fresh.size() == 24 && fresh.ends_with("==") &&
             fresh.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
                 std::string::npos);
  FUZZ_CHECK(fw::assets::apply_nonce(html, fresh).find(fw::assets::kStyleNoncePlaceholder) == std::string::npos);

  // The policy.
  std::string policy = fw::assets::policy_for_page(csp, nonce, global, page);
  FUZZ_CHECK(policy == reference_policy(csp, nonce, global, page));
  FUZZ_CHECK(fw::assets::policy_for_page(csp, std::nullopt, global, page) ==
             reference_policy(csp, std::nullopt, global, page));
  const auto before = read_policy(csp);
  const auto after = read_policy(policy);
  FUZZ_CHECK(before.empty() == policy.empty());
  const std::string nonce_source = "'nonce-" + nonce + "'";
  for (auto kind : {ContentHash::Kind::kStyle, ContentHash::Kind::kScript}) {
    const bool style = kind == ContentHash::Kind::kStyle;
    const std::string plain = style ? "style-src" : "script-src";
    const std::string elem = plain + "-elem";
    const auto chain = {std::string_view(elem), std::string_view(plain), std::string_view("default-src")};
    auto was = effective(before, chain);
    auto now = effective(after, chain);
    FUZZ_CHECK(was.has_value() == now.has_value());
    if (!was) continue;
    std::vector<std::string> added;
    if (style) added.push_back(nonce_source);
    for (const auto* hashes : {&global, &page}) {
      for (const ContentHash& h : *hashes) {
        if (h.kind == kind) added.push_back(h.source);
      }
    }
    for (const std::string& source : added) FUZZ_CHECK(contains(*now, source));
    for (const std::string& source : *was) {
      FUZZ_CHECK(contains(*now, source) || (lower(source) == "'none'" && !added.empty()));
    }
  }
  // Directives the rewriting has no business with keep their sources.
  for (const Directive& d : before) {
    if (d.name == "style-src" || d.name == "style-src-elem" || d.name == "script-src" ||
        d.name == "script-src-elem" || first(before, d.name) != &d) {
      continue;
    }
    const Directive* kept = first(after, d.name);
    FUZZ_CHECK(kept != nullptr && kept->words == d.words);
  }
  // Nonce sources: the fresh one, or one the policy named before.
  std::vector<std::string> earlier;
  for (const Directive& d : before) earlier.insert(earlier.end(), d.words.begin(), d.words.end());
  for (const Directive& d : after) {
    for (const std::string& word : d.words) {
      if (lower(word).starts_with("'nonce-")) FUZZ_CHECK(word == nonce_source || contains(earlier, word));
    }
  }
  return 0;
}
