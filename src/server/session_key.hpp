// The session key of one launch: 32 bytes from the system's secure random source, written
// as 64 lower-case hexadecimal digits. It reaches the server only through its environment,
// the session file and the session URL, and is never printed. Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "framework/base/result.hpp"

namespace brivel {

inline constexpr std::size_t kSessionKeyBytes = 32;

// Fills its bytes from a random source, or says why it could not.
using RandomSource = std::function<fw::Status(std::span<unsigned char>)>;

// Each byte as two lower-case hexadecimal digits, in order; empty for no bytes.
std::string hex_encode(std::span<const unsigned char> bytes);

// The system's secure random source (getrandom); its error is the OS error text. A failure
// is a value: the launch reports it instead of ending the process.
fw::Status system_random(std::span<unsigned char> bytes);

// A key from `fill`, or its error.
fw::Result<std::string> session_key_from(const RandomSource& fill);

// A fresh key from the system's source, or its error.
fw::Result<std::string> make_session_key();

}  // namespace brivel
