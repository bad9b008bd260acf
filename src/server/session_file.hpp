// The session file that tells the server its origin and key, and the clean-up of the files
// an earlier run may have left. Pure file operations; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/base/result.hpp"

namespace brivel {

inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kStaleSessionKeyName = "session.key";

// The compact JSON text of the session file: {"origin":"http://127.0.0.1:<port>","secret":"<key>"}.
std::string session_file_json(std::uint16_t port, std::string_view key);

// Writes `session.json` in `directory` (created when missing) through "session.json.tmp" and a
// rename, so a reader never sees a half-written file. Both files are readable by the user
// only: they hold the session key. Returns the first error.
fw::Status write_session_file(const std::filesystem::path& directory, std::uint16_t port, std::string_view key);

// Deletes `session.json` and `session.key` in `directory`; never fails.
void remove_session_files(const std::filesystem::path& directory);

}  // namespace brivel
