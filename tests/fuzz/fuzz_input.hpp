// Reading a fuzz input made of newline-separated fields.
#pragma once

#include <string_view>

namespace fuzz {

// The text before the first newline (all of `input` when there is none); `input` keeps what
// follows that newline, or nothing.
inline std::string_view take_line(std::string_view& input) {
  std::size_t newline = input.find('\n');
  std::string_view line = input.substr(0, newline);
  input = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  return line;
}

}  // namespace fuzz
