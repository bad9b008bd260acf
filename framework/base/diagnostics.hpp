// The process's diagnostic lines. The application names its own tag ("[app] ") once at
// start; every framework line, the fatal path's included, goes out under it. Each line is
// written whole, with one write where the stream allows, so threads never tear a line.
// Safe from any thread; a stream that cannot be written (a GUI program may have none) is
// ignored.
#pragma once

#include <string>
#include <string_view>

namespace fw::diagnostics {

// Sets the tag that begins every diagnostic line. Call before other threads start.
void set_prefix(std::string prefix);
const std::string& prefix();

// Writes "<prefix><text>\n" on standard error.
void line(std::string_view text);

// Writes "<tag><text>\n" on the given descriptor.
void tagged_line(int fd, std::string_view tag, std::string_view text);

}  // namespace fw::diagnostics
