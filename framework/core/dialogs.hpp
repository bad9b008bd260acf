// Native dialogs as data: what to show, and what the user answered.
#pragma once

#include <filesystem>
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

}  // namespace fw
