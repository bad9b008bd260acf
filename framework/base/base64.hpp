// Standard base64 (RFC 4648 alphabet, with padding), read strictly: the whole text must be
// base64, nothing before or after. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "framework/base/result.hpp"

namespace fw {

// The decoded bytes; fails with "invalid base64 text" on anything else.
Result<std::string> decode_base64(std::string_view text);

}  // namespace fw
