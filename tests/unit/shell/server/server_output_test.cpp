/*
 * Tests the text helpers behind server output: decode_output_line turns a raw line into valid
 * UTF-8 text, replacing bad bytes with kFffd and trimming only trailing white space, while
 * is_valid_utf8 answers whether bytes are well-formed. ServerOutput keeps the last
 * kKeptOutputLines lines, oldest first. make_server_env turns raw PATH and model values into a
 * ServerEnv, and read_server_env is checked to hand back the same object on every call.
 */
#include "src/server/server_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/server/server_env.hpp"
#include "src/server/utf8_text.hpp"

namespace brivel {
namespace {

// The bytes that each invalid part of a line is replaced with.
const std::string kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

TEST(DecodeOutputLine, Table) {
  // Each byte of an overlong, surrogate or out-of-range sequence gets its own kFffd, while a
  // truncated but well-started sequence becomes one; trimming runs after replacement, so blanks
  // after an invalid byte still go, and only characters with the white-space property are trimmed,
  // so zero width space and U+180E stay.
  const std::vector<DecodeCase> cases = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_output_line(c.bytes), c.text);
  }
}

TEST(Utf8, ValidityTable) {
  // The empty string counts as valid.
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("/usr/bin:/bin"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("caf\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xC1\xBF"));
}

TEST(ServerOutput, KeepsTheLastFortyLinesOldestFirst) {
  ServerOutput output;
  for (int i = 1; i <= 41; ++i) push_output_line(output, "line " + std::to_string(i));
  std::vector<std::string> lines = output.copy_lines();
  ASSERT_EQ(lines.size(), kKeptOutputLines);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 41");
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i + 2));
}

TEST(ServerOutput, FewerLinesThanTheRingAreAllKept) {
  ServerOutput output;
  push_output_line(output, "a");
  // An empty line is kept as an entry of its own.
  push_output_line(output, "");
  EXPECT_EQ(output.copy_lines(), (std::vector<std::string>{"a", ""}));
  // Pushing lines alone sets neither ready nor exited.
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
  // A PATH that is unset or not valid UTF-8 becomes empty text, while a model that is unset, empty
  // or not valid UTF-8 becomes nullopt and is not passed on.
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
    // Raw C strings are passed in, with nullptr standing for an unset variable.
    ServerEnv env = make_server_env(c.path, c.model);
    EXPECT_EQ(env.path, c.expected_path);
    EXPECT_EQ(env.imagegen_model, c.expected_model);
  }
}

// The same address on both calls shows the environment is read once and kept for the life of the
// process.
TEST(ServerEnv, ReadOnceForTheProcess) {
  const ServerEnv& first = read_server_env();
  const ServerEnv& second = read_server_env();
  EXPECT_EQ(&first, &second);
}

}  // namespace
}  // namespace brivel
