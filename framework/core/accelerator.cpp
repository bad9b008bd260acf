/*
 * Turns the text form of a menu accelerator into modifier flags plus one X keysym name.
 * parse_accelerator splits the text on "+", reads every token but the last as a modifier, and
 * hands the last to key_name, which maps it to a keysym; any unknown token makes the whole text
 * yield nothing.
 */
#include "framework/core/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace fw {
namespace {

// Converts through unsigned char so that bytes above 127 never reach tolower as negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Punctuation keys by the character on the key.
constexpr std::array<std::pair<char, std::string_view>, 14> kPunctuation{{
    {',', "comma"}, {'.', "period"}, {'-', "minus"}, {'=', "equal"}, {';', "semicolon"}, {'\'', "apostrophe"},
    {'/', "slash"}, {'\\', "backslash"}, {'[', "bracketleft"}, {']', "bracketright"}, {'`', "grave"},
    {'+', "plus"}, {' ', "space"}, {'*', "asterisk"},
}};

// Named keys, lower-case name → keysym name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kNamed{{
    {"enter", "Return"},      {"return", "Return"},       {"escape", "Escape"},    {"esc", "Escape"},
    {"space", "space"},       {"tab", "Tab"},             {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"insert", "Insert"},     {"home", "Home"},           {"end", "End"},          {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"},              {"down", "Down"},        {"left", "Left"},
    {"right", "Right"},       {"arrowup", "Up"},          {"arrowdown", "Down"},   {"arrowleft", "Left"},
    {"arrowright", "Right"},  {"plus", "plus"},           {"comma", "comma"},      {"period", "period"},
    {"minus", "minus"},       {"equal", "equal"},         {"semicolon", "semicolon"}, {"slash", "slash"},
    {"backslash", "backslash"}, {"quote", "apostrophe"},
}};

// A one-character token is a letter or digit, lower-cased so "N" gives "n", or a mark from
// kPunctuation; longer tokens are matched case-insensitively against kNamed, then as function
// keys.
std::optional<std::string> key_name(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    for (auto [mark, name] : kPunctuation) {
      if (mark == token[0]) return std::string(name);
    }
    return std::nullopt;
  }
  std::string name = lower(token);
  for (auto [known, keysym] : kNamed) {
    if (known == name) return std::string(keysym);
  }
  // Accepts "f" with one or two digits from 1 to 24 and no leading zero: "F5" gives "F5", while
  // "F05", "F0" and "F25" give nothing. Only digits reach stoi, so it cannot throw here.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24 && name[1] != '0') return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  // "Ctrl++" names the plus key itself.
  std::string_view rest = text;
  // A trailing "++" is cut off before splitting, and the plus key is added back as the last token:
  // "Ctrl++" gives "Ctrl" then "+", and "++" alone gives just "+".
  bool plus_key = rest.size() >= 2 && rest.ends_with("++");
  if (plus_key) rest.remove_suffix(2);
  std::size_t start = 0;
  // Without a trailing "++" this runs at least once, so empty text gives one empty token, which
  // key_name rejects; "Ctrl+" likewise ends in an empty key.
  while (!plus_key || !rest.empty()) {
    std::size_t plus = rest.find('+', start);
    tokens.push_back(rest.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (plus_key) tokens.push_back("+");
  if (tokens.empty()) return std::nullopt;

  Accelerator parsed;
  // Repeating a modifier only sets its flag again.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string modifier = lower(tokens[i]);
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control") {
      parsed.ctrl = true;
    } else if (modifier == "cmd" || modifier == "command" || modifier == "super" || modifier == "meta") {
      parsed.super = true;
    } else if (modifier == "alt" || modifier == "option") {
      parsed.alt = true;
    } else if (modifier == "shift") {
      parsed.shift = true;
    } else {
      return std::nullopt;
    }
  }
  auto key = key_name(tokens.back());
  if (!key) return std::nullopt;
  parsed.key = std::move(*key);
  return parsed;
}

}  // namespace fw
