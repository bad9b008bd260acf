// Opening a web or mail link with the desktop's default handler (xdg-open).
// Safe from any thread; returns once the handler has been started, not when it finishes.
#pragma once

#include <string_view>

#include "framework/base/result.hpp"

namespace fw::process {

// Opens an http:, https: or mailto: link (scheme case-insensitive); anything else is
// refused, so no caller can have a file or a program opened through here. The link reaches
// xdg-open as one argument, with no shell in between; the handler is reaped in the
// background.
fw::Status open_with_default_handler(std::string_view url);

}  // namespace fw::process
