/*
 * Tests the conversion of a server's raw output bytes into kept text. decode_output_line turns a
 * whole line into valid UTF-8 without trailing white space, and OutputLineDecoder must give the
 * same text when the line arrives in pieces. push_output_line and ServerOutput::copy_lines keep a
 * bounded ring of such lines. The UTF-8 helpers and the environment reading are checked in small
 * tables of their own.
 */
#include "src/server/server_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "src/server/server_env.hpp"
#include "src/server/utf8_text.hpp"

namespace brivel {
namespace {

// UTF-8 bytes of U+FFFD, which the decoders put in place of each part that cannot be decoded.
const std::string kFffd = "\xEF\xBF\xBD";

// One row: raw line bytes and the text that decode_output_line must make of them.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// Each row tests one rule: which trailing characters count as white space (ASCII and Unicode),
// that leading and inner white space stay, and how many U+FFFD each invalid sequence yields. Bytes
// that can never start a valid character give one U+FFFD each, as C0 AF does. A valid prefix that
// is cut short gives a single one, as F0 90 80 before "A" does.
const std::vector<DecodeCase> kDecodeCases = {
      {"plain", "hello", "hello"},
      {"empty", "", ""},
      {"carriage return before the line end", "ready\r", "ready"},
      {"CR LF left whole", "ready\r\n", "ready"},
      {"trailing blanks and tabs", "x \t \t", "x"},
      {"only white space", " \t\r", ""},
      {"leading white space kept", "  \tindented  ", "  \tindented"},
      {"inner white space kept", "a  b", "a  b"},
      {"trailing no-break space", "x\xC2\xA0", "x"},
      {"trailing next line U+0085", "x\xC2\x85", "x"},
      {"trailing ogham space U+1680", "x\xE1\x9A\x80", "x"},
      {"trailing en quad to hair space", "x\xE2\x80\x80\xE2\x80\x8A", "x"},
      {"trailing line and paragraph separators", "x\xE2\x80\xA8\xE2\x80\xA9", "x"},
      {"trailing narrow no-break and math space", "x\xE2\x80\xAF\xE2\x81\x9F", "x"},
      {"trailing ideographic space", "x\xE3\x80\x80", "x"},
      {"vertical tab and form feed", "x\x0B\x0C", "x"},
      {"zero width space is not white space", "x\xE2\x80\x8B", "x\xE2\x80\x8B"},
      {"U+180E is not white space", "x\xE1\xA0\x8E", "x\xE1\xA0\x8E"},
      {"multibyte text kept", "caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
      {"lone invalid byte", "a\xFF" "b", "a" + kFffd + "b"},
      {"lone continuation byte", "\x80", kFffd},
      {"overlong two-byte form", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte form", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"truncated sequence is one maximal subpart", "\xF0\x90\x80" "A", kFffd + "A"},
      {"truncated at the end", "ok\xE2\x82", "ok" + kFffd},
      {"invalid byte before trailing blanks", "x\xFF  ", "x" + kFffd},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
};

// The whole-line decoder sets the reference that the piecewise decoder below is held to.
TEST(DecodeOutputLine, Table) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_output_line(c.bytes), c.text);
  }
}

// The decoding of a line that arrives in pieces: every way of cutting each line of the table
// in two or three gives the same text as the whole line.
TEST(OutputLineDecoder, PiecesDecodeAsTheWholeLine) {
  // The table's inputs are reused, so every rule above is also tried with cuts at each byte,
  // including inside characters and inside trailing white space.
  std::vector<std::string> lines;
  for (const auto& c : kDecodeCases) lines.push_back(c.bytes);
  for (const std::string& line : lines) {
    for (std::size_t first = 0; first <= line.size(); ++first) {
      for (std::size_t second = first; second <= line.size(); ++second) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(line) << " cut at " << first << ", " << second);
        // A new decoder for each cut, so that nothing held back from an earlier case can leak into
        // this one.
        OutputLineDecoder decoder;
        std::string text;
        auto sink = [&](std::string_view part) { text += part; };
        decoder.feed(line.substr(0, first), sink);
        decoder.feed(line.substr(first, second - first), sink);
        decoder.feed(line.substr(second), sink);
        // end_line flushes whatever the decoder held back and returns the kept copy of the line.
        // For these short lines that copy equals everything the sink received.
        std::string kept = decoder.end_line(sink);
        EXPECT_EQ(text, decode_output_line(line));
        EXPECT_EQ(kept, text);
      }
    }
  }
}

// The sink receives only bytes that no later piece can change. Trailing white space and a partial
// character stay held back until something settles them.
TEST(OutputLineDecoder, GivesTextAsItComesAndHoldsOnlyWhatMayStillChange) {
  // The decoder is built with this marker text, and marker_found reports it only when a non-white
  // character follows it on the line.
  OutputLineDecoder decoder("Ready in ");
  std::string given;
  auto sink = [&](std::string_view part) { given += part; };
  decoder.feed("Ready in", sink);
  EXPECT_EQ(given, "Ready in");
  EXPECT_FALSE(decoder.marker_found());
  // The two blanks may yet turn out to be trailing white space, and E2 9C may be half of a
  // character. Both are held, so nothing is given and the marker is not yet found.
  decoder.feed("  \xE2\x9C", sink);  // blanks and half a character: nothing certain yet
  EXPECT_EQ(given, "Ready in");
  // The last byte completes the character, so the held blanks and the character are given
  // together, and the marker now counts as found.
  decoder.feed("\x93", sink);
  EXPECT_EQ(given, "Ready in  \xE2\x9C\x93");
  EXPECT_TRUE(decoder.marker_found());
  EXPECT_EQ(decoder.end_line(sink), "Ready in  \xE2\x9C\x93");
  // end_line resets the marker state for the next line.
  EXPECT_FALSE(decoder.marker_found());  // a new line begins
}

TEST(OutputLineDecoder, AHugeRunOfWhiteSpaceIsHeldAsARunNotAsText) {
  // 32 MiB of blanks, then text: given on in parts no larger than the ring's limit.
  OutputLineDecoder decoder;
  std::size_t given = 0;
  std::size_t largest = 0;
  auto sink = [&](std::string_view part) {
    given += part.size();
    largest = std::max(largest, part.size());
  };
  // 1 MiB per feed, 32 feeds in all.
  const std::string blanks(1 << 20, ' ');
  for (int i = 0; i < 32; ++i) decoder.feed(blanks, sink);
  // White space is held as a run and not passed on, so none of it reaches the sink before text
  // follows.
  EXPECT_EQ(given, 0u);
  decoder.feed("x", sink);
  // Once "x" arrives, the held run is known to be inner white space. All 32 MiB of it is given,
  // plus the x.
  EXPECT_EQ(given, (32u << 20) + 1);
  // The run is given out in parts of at most kKeptLineBytes, never as one 32 MiB string.
  EXPECT_LE(largest, kKeptLineBytes);
  for (int i = 0; i < 32; ++i) decoder.feed(blanks, sink);
  std::string kept = decoder.end_line(sink);
  // A second run at the end is trailing, and end_line drops it.
  EXPECT_EQ(given, (32u << 20) + 1);  // the trailing blanks are dropped
  // The kept copy stops one byte past the ring's limit rather than holding 32 MiB. One extra byte
  // is enough for push_output_line to cut it and add the ellipsis.
  EXPECT_EQ(kept.size(), kKeptLineBytes + 1);  // longer than the ring keeps
}

// The tail length counts only a final sequence that could still become valid. Overlong starts (E0
// 80), surrogates (ED A0), values above U+10FFFF (F4 90) and stray bytes give 0.
TEST(Utf8, IncompleteTailTable) {
  struct Case {
    const char* bytes;
    std::size_t tail;
  } cases[] = {
      {"", 0}, {"abc", 0}, {"a\xC3", 1}, {"a\xC3\xA9", 0}, {"\xE2\x82", 2}, {"\xE2", 1}, {"\xF0\x9F\x98", 3},
      {"\xF0\x9F\x98\x80", 0}, {"\xE0\x80", 0}, {"\xED\xA0", 0}, {"\xFF", 0}, {"\x80\x80", 0}, {"\xC0", 0},
      {"\xF4\x90", 0}, {"\xF4\x8F", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.tail);
  }
}

TEST(Utf8, ValidityTable) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("/usr/bin:/bin"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("caf\xC3"));
  // ED BF BF would encode a surrogate, which is not valid UTF-8.
  EXPECT_FALSE(is_valid_utf8("\xED\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xC1\xBF"));
}

// 41 pushes drop exactly the oldest line, and the rest come back oldest first.
TEST(ServerOutput, KeepsTheLastFortyLinesOldestFirst) {
  ServerOutput output;
  for (int i = 1; i <= 41; ++i) push_output_line(output, "line " + std::to_string(i));
  std::vector<std::string> lines = output.copy_lines();
  ASSERT_EQ(lines.size(), kKeptOutputLines);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 41");
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i + 2));
}

// A text over kKeptLineBytes is cut back to the last whole character at or before the limit, and
// "…" is appended. In the fourth case, the two-byte é would end one byte past the limit, so it
// goes.
TEST(ServerOutput, ALongTextIsKeptCutAtACharacterBoundaryWithAnEllipsis) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"at the limit", std::string(kKeptLineBytes, 'a'), std::string(kKeptLineBytes, 'a')},
      {"one byte over", std::string(kKeptLineBytes + 1, 'a'), std::string(kKeptLineBytes, 'a') + ellipsis},
      {"far over", std::string(10 * kKeptLineBytes, 'b'), std::string(kKeptLineBytes, 'b') + ellipsis},
      {"a character across the limit", std::string(kKeptLineBytes - 1, 'c') + "\xC3\xA9" + "d",
       std::string(kKeptLineBytes - 1, 'c') + ellipsis},
      {"a character ending at the limit", std::string(kKeptLineBytes - 2, 'c') + "\xC3\xA9" + "d",
       std::string(kKeptLineBytes - 2, 'c') + "\xC3\xA9" + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOutput output;
    push_output_line(output, c.text);
    EXPECT_EQ(output.copy_lines(), std::vector<std::string>{c.kept});
  }
}

// Empty lines are kept as lines. Pushing text never sets the ready or exited flags.
TEST(ServerOutput, FewerLinesThanTheRingAreAllKept) {
  ServerOutput output;
  push_output_line(output, "a");
  push_output_line(output, "");
  EXPECT_EQ(output.copy_lines(), (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(output.ready.load());
  EXPECT_FALSE(output.exited.load());
}

TEST(ServerEnv, Table) {
  struct Case {
    const char* name;
    const char* path;
    const char* model;
    std::string expected_path;
    std::optional<std::string> expected_model;
  };
  // A missing PATH or one that is not UTF-8 becomes empty text. A model value that is missing,
  // empty or not UTF-8 is left out altogether.
  const std::vector<Case> cases = {
      {"both set", "/usr/bin:/bin", "flux-dev", "/usr/bin:/bin", "flux-dev"},
      {"PATH unset gives empty text", nullptr, nullptr, "", std::nullopt},
      {"PATH not valid UTF-8 gives empty text", "/opt/\xFF/bin", nullptr, "", std::nullopt},
      {"model empty is not passed", "/bin", "", "/bin", std::nullopt},
      {"model not valid UTF-8 is not passed", "/bin", "m\xC3", "/bin", std::nullopt},
      {"model with non-ASCII text", "/bin", "mod\xC3\xA8le", "/bin", "mod\xC3\xA8le"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerEnv env = make_server_env(c.path, c.model);
    EXPECT_EQ(env.path, c.expected_path);
    EXPECT_EQ(env.imagegen_model, c.expected_model);
  }
}

// Both calls return the same object, so the environment is read once and then shared.
TEST(ServerEnv, ReadOnceForTheProcess) {
  const ServerEnv& first = read_server_env();
  const ServerEnv& second = read_server_env();
  EXPECT_EQ(&first, &second);
}

}  // namespace
}  // namespace brivel
