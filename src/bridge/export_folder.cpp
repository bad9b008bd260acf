#include "src/bridge/export_folder.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "framework/runtime/runtime.hpp"
#include "src/server/utf8_text.hpp"

namespace brivel {

namespace fs = std::filesystem;

void choose_export_folder(fw::AppHandle app, std::optional<std::string> current,
                          std::function<void(fw::Result<std::optional<std::string>>)> done) {
  fw::Runtime& runtime = app.runtime();
  runtime.spawn_blocking<std::optional<std::string>>(
      [app = std::move(app), current = std::move(current)] { return choose_export_folder_dialog(app, current); },
      std::move(done));
}

std::optional<std::string> choose_export_folder_dialog(const fw::AppHandle& app,
                                                       const std::optional<std::string>& current) {
  fw::FolderPickerSpec spec;
  spec.title = std::string(kExportFolderPickerTitle);
  // The text is used as given: a file, a missing folder or anything that cannot be queried
  // leaves the picker at its own default. So does a text holding a NUL, which names no path:
  // the file system would only see the part before it.
  if (current && current->find('\0') == std::string::npos) {
    std::error_code error;
    if (fs::is_directory(fs::path(*current), error)) spec.start_dir = fs::path(*current);
  }
  auto chosen = std::make_shared<std::promise<std::optional<fs::path>>>();
  std::future<std::optional<fs::path>> answer = chosen->get_future();
  app.pick_folder(std::move(spec), [chosen](std::optional<fs::path> path) { chosen->set_value(std::move(path)); });
  std::optional<fs::path> path;
  try {
    path = answer.get();
  } catch (const std::future_error&) {
    // The picker's task was dropped unanswered (the loop ended): nothing was chosen.
    return std::nullopt;
  }
  if (!path) return std::nullopt;
  return utf8_lossy(path->native());
}

}  // namespace brivel
