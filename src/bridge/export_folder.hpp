// The export-folder picker: the page asks where exported files should go. The picker runs on
// the main thread without a nested loop, so several can be open at once; the waiting is done
// on the runtime's pool for blocking work.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.hpp"
#include "framework/core/app_handle.hpp"

namespace brivel {

inline constexpr std::string_view kExportFolderPickerTitle = "Choose where Brivel saves exported files";

// Body of the command: hands the picker to the blocking pool and calls `done` on a runtime
// worker with the chosen path (nothing on cancel), or with the runtime's text for a job that
// did not complete. Any thread; returns at once.
void choose_export_folder(fw::AppHandle app, std::optional<std::string> current,
                          std::function<void(fw::Result<std::optional<std::string>>)> done);

// Shows the picker and blocks the calling thread (never the main thread) until it closes.
// Starts in `current` only when that names an existing directory (a text holding a NUL names
// none); answers the chosen path as UTF-8 text (invalid sequences replaced by U+FFFD), or
// nothing when the user cancelled or the picker could not be shown.
std::optional<std::string> choose_export_folder_dialog(const fw::AppHandle& app,
                                                       const std::optional<std::string>& current);

}  // namespace brivel
