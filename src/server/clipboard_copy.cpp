#include "src/server/clipboard_copy.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "framework/base/executable.hpp"
#include "framework/process/subprocess.hpp"
#include "src/server/utf8_text.hpp"

namespace brivel {
namespace {

bool on_path(std::string_view name) { return fw::find_program(name, fw::current_path_value()).has_value(); }

}  // namespace

ClipboardTool clipboard_tool_for(const char* wayland_display, bool wl_copy_on_path) {
  if (wayland_display != nullptr && *wayland_display != '\0' && wl_copy_on_path) return {"wl-copy", {}};
  return {"xclip", {"-selection", "clipboard"}};
}

ClipboardTool clipboard_tool() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool wayland_set = wayland != nullptr && *wayland != '\0';
  return clipboard_tool_for(wayland, wayland_set && on_path("wl-copy"));
}

std::string clipboard_tool_path_windows(std::optional<std::string> system_root) {
  std::string root = system_root && is_valid_utf8(*system_root) ? *system_root : std::string("C:\\Windows");
  return root + "\\System32\\clip.exe";
}

void pipe_to_clipboard_tool(const ClipboardTool& tool, std::string_view text) {
  fw::process::SpawnOptions options;
  options.program = tool.program;
  options.args = tool.args;
  options.stdin_mode = fw::process::Stdio::Pipe;
  options.stdout_mode = fw::process::Stdio::Null;
  options.stderr_mode = fw::process::Stdio::Null;
  auto started = fw::process::spawn(options);
  if (!started) return;
  fw::process::Subprocess& child = *started;
  if (!child.write_stdin(text)) {
    (void)child.kill();
    (void)child.wait();
    return;
  }
  child.close_stdin();
  (void)child.wait();
}

void copy_to_clipboard(std::string_view text) { pipe_to_clipboard_tool(clipboard_tool(), text); }

}  // namespace brivel
