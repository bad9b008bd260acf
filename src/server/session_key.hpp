// The session key of one launch: 32 bytes from the system's secure random source, written
// as 64 lower-case hexadecimal digits. It reaches the server only through its environment,
// the session file and the session URL, and is never printed. Safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "framework/base/result.hpp"

namespace brivel {

inline constexpr std::size_t kSessionKeyBytes = 32;

// Each byte as two lower-case hexadecimal digits, in order; empty for no bytes.
std::string hex_encode(std::span<const unsigned char> bytes);

// A fresh key, or the error of the random source.
fw::Result<std::string> make_session_key();

}  // namespace brivel
