// Native dialogs: what to show, what the user answered, and the backend interface that shows
// them. Every dialog answers through a callback on the main thread; none runs a nested loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fw {

enum class MessageLevel { Info, Warning, Error };

struct MessageBoxSpec {
  std::string title;
  std::string message;
  MessageLevel level = MessageLevel::Info;
  std::string ok_label = "OK";          // the button in the OK role
  std::string cancel_label = "Cancel";  // the button in the cancel role
};

struct MessageBoxAnswer {
  enum class Role { Ok, Cancel, Closed };
  Role role = Role::Closed;
  std::string button_text;  // the label of the button pressed; empty when the box was closed
};

struct FolderPickerSpec {
  std::string title;
  std::optional<std::filesystem::path> start_dir;
};

using MessageBoxDone = std::function<void(MessageBoxAnswer)>;
using FolderPickerDone = std::function<void(std::optional<std::filesystem::path>)>;

// Threading: main thread only; the answers arrive on the main thread, never inside the call.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Shows an application-modal message box without an owner window. Until it is answered the
  // main thread handles nothing else of the application's: posted tasks, page calls and menu
  // picks wait, and run after `done` unless `done` ended the loop.
  virtual void message_box(const MessageBoxSpec& spec, MessageBoxDone done) = 0;
  // Shows a folder picker without an owner window and without holding anything up; several
  // may be open at once, each answered with its own choice (nothing when cancelled).
  virtual void pick_folder(const FolderPickerSpec& spec, FolderPickerDone done) = 0;
};

}  // namespace fw
