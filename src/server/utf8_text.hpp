// Text from outside the shell (server output, environment values, file paths) arrives as
// bytes; these turn it into valid UTF-8 the way every browser does. Pure functions; safe
// from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brivel {

// Decodes `bytes` as UTF-8, replacing every maximal invalid subpart with U+FFFD (the WHATWG
// decoder's rule, so one bad byte never swallows the valid text after it).
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length (0 to 3) of a sequence at the end of `bytes` that is cut short but valid so
// far, so that bytes yet to come may complete it. Decoding the bytes before it now and the
// rest together with what follows gives the same text as decoding everything at once.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// Where the character of valid text that holds byte `at` starts: `at` itself, or the lead
// byte before it when `at` falls inside a character. A cut there never splits one.
std::size_t character_start(std::string_view text, std::size_t at);

// The length in bytes of the first character of valid, non-empty text.
std::size_t first_character_length(std::string_view text);

// Removes every trailing character with the Unicode White_Space property from valid UTF-8
// text; leading white space is kept.
std::string_view trim_trailing_unicode_whitespace(std::string_view text);

}  // namespace brivel
