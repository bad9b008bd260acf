// Lossy UTF-8 decoding of outside text (server output, paths, environment values) against an
// independent decoder written from the WHATWG Encoding Standard's UTF-8 decoder algorithm:
// each maximal subpart of an invalid sequence becomes one U+FFFD, and the rest is kept. The
// same reference gives the validity check, the cut-short tail a chunked reader must hold back
// and the trailing white space a line loses. The server-output line decoder, fed the line in
// pieces, gives exactly the text of the whole line (save for trailing white space of more runs
// than it holds back) and notices its marker.
//
// Input: byte 0 picks the marker length (low two bits) and seeds the piece lengths; then the
// marker; the rest (its first 1536 bytes) is the output, its lines separated by "\n".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "src/server/server_output.hpp"
#include "src/server/utf8_text.hpp"

namespace {

struct Decoded {
  std::vector<char32_t> code_points;
  bool had_error = false;
  std::size_t pending = 0;  // bytes of a sequence still open when the input ended
};

// The WHATWG UTF-8 decoder, step by step: a byte outside the expected range ends the open
// sequence with an error and is then processed again on its own.
Decoded whatwg_decode(std::string_view input) {
  Decoded out;
  out.code_points.reserve(input.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  auto error = [&] {
    out.code_points.push_back(0xFFFD);
    out.had_error = true;
  };
  for (std::size_t i = 0; i < input.size();) {
    unsigned byte = static_cast<unsigned char>(input[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.code_points.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x7;
      } else {
        error();
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      error();  // the byte is not consumed: it is looked at again from the start state
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen != needed) continue;
    out.code_points.push_back(code_point);
    code_point = 0;
    needed = seen = 0;
  }
  if (needed != 0) {
    out.pending = static_cast<std::size_t>(seen) + 1;
    error();
  }
  return out;
}

std::string encode(const std::vector<char32_t>& code_points) {
  std::string out(code_points.size() * 4, '\0');
  char* at = out.data();
  auto put = [&at](char32_t byte) { *at++ = static_cast<char>(byte); };
  for (char32_t c : code_points) {
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | c >> 6);
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | c >> 12);
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | c >> 18);
      put(0x80 | (c >> 12 & 0x3F));
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

// The Unicode White_Space property (PropList.txt).
bool white_space(char32_t c) {
  static constexpr char32_t kList[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                       0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                       0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                       0x3000};
  for (char32_t w : kList) {
    if (c == w) return true;
  }
  return false;
}

std::vector<char32_t> without_trailing_white_space(std::vector<char32_t> text) {
  while (!text.empty() && white_space(text.back())) text.pop_back();
  return text;
}

// How many runs of one white-space character the text of `bytes` ends in.
std::size_t trailing_white_space_runs(std::string_view bytes) {
  std::vector<char32_t> text = whatwg_decode(bytes).code_points;
  std::size_t runs = 0;
  for (std::size_t i = text.size(); i > 0 && white_space(text[i - 1]); --i) {
    if (i == text.size() || text[i - 1] != text[i]) ++runs;
  }
  return runs;
}

constexpr std::size_t kHeldRunsAtMost = 1024;

// Checks the text functions on `bytes`; returns the text of `bytes` as a line.
std::string check_text(std::string_view bytes) {
  Decoded reference = whatwg_decode(bytes);
  std::string text = brivel::utf8_lossy(bytes);
  FUZZ_CHECK(text == encode(reference.code_points));
  FUZZ_CHECK(brivel::is_valid_utf8(bytes) == !reference.had_error);
  FUZZ_CHECK(brivel::is_valid_utf8(text));
  FUZZ_CHECK(brivel::incomplete_utf8_tail(bytes) == reference.pending);
  std::string line = encode(without_trailing_white_space(std::move(reference.code_points)));
  FUZZ_CHECK(brivel::trim_trailing_unicode_whitespace(text) == line);
  // Holding the cut-short tail back and decoding it with the rest changes nothing.
  if (reference.pending != 0) {
    std::size_t cut = bytes.size() - reference.pending;
    FUZZ_CHECK(brivel::utf8_lossy(bytes.substr(0, cut)) + brivel::utf8_lossy(bytes.substr(cut)) == text);
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint8_t control = data[0];
  input.remove_prefix(1);
  std::string_view marker = input.substr(0, control & 3);
  input.remove_prefix(marker.size());
  // Enough for every path (a line ending in more runs of white space than the decoder holds
  // back needs just over a thousand bytes); more only slows the run down.
  input = input.substr(0, 1536);

  // The output as a server prints it: lines, each arriving in pieces of 0 to 15 bytes.
  brivel::OutputLineDecoder decoder(marker);
  std::uint32_t random = control | 1u;
  while (true) {
    std::size_t newline = input.find('\n');
    std::string_view line = input.substr(0, newline);
    std::string given;
    auto sink = [&given](std::string_view part) { given.append(part); };
    for (std::string_view rest = line; !rest.empty();) {
      random = random * 1103515245u + 12345u;
      std::size_t piece = std::min<std::size_t>(rest.size(), random >> 16 & 15);
      decoder.feed(rest.substr(0, piece), sink);
      rest.remove_prefix(piece);
    }
    FUZZ_CHECK(decoder.marker_found() == (!marker.empty() && given.find(marker) != std::string::npos));
    std::string kept = decoder.end_line(sink);
    const std::string whole = brivel::decode_output_line(line);
    FUZZ_CHECK(whole == check_text(line));
    // A line that ends in very many runs of white space (more than the decoder holds back)
    // gets that white space as text: only then may the pieces carry more than the line's text.
    if (given != whole) {
      FUZZ_CHECK(trailing_white_space_runs(line) > kHeldRunsAtMost);
      FUZZ_CHECK(given.starts_with(whole) && brivel::trim_trailing_unicode_whitespace(given) == whole);
    }
    FUZZ_CHECK(kept == given);
    if (newline == std::string_view::npos) break;
    input.remove_prefix(newline + 1);
  }
  return 0;
}
