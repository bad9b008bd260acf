#include "src/server/clipboard_copy.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "framework/base/executable.hpp"
#include "framework/base/unique_fd.hpp"
#include "framework/process/subprocess.hpp"
#include "src/server/utf8_text.hpp"

namespace brivel {
namespace {

bool on_path(std::string_view name) { return fw::find_program(name, fw::current_path_value()).has_value(); }

// Whether the child `pid` (not yet reaped) ends within `limit`. It is left to be reaped.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  fw::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process) {
    pollfd ended{process.get(), POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      int polled = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (polled > 0) return true;
      if (polled == 0 || errno != EINTR) return false;
    }
  }
  // A kernel without process descriptors: look at the child every few milliseconds.
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    if (info.si_pid == pid) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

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

void pipe_to_clipboard_tool(const ClipboardTool& tool, std::string_view text, std::chrono::milliseconds limit) {
  fw::process::SpawnOptions options;
  options.program = tool.program;
  options.args = tool.args;
  options.stdin_mode = fw::process::Stdio::Pipe;
  options.stdout_mode = fw::process::Stdio::Null;
  options.stderr_mode = fw::process::Stdio::Null;
  // xclip stays behind to serve the copied text after the shell has gone: a hang-up of the
  // shell's terminal must not take the clipboard with it.
  options.own_process_group = true;
  auto started = fw::process::spawn(options);
  if (!started) return;
  fw::process::Subprocess& child = *started;
  if (!child.write_stdin(text)) {
    (void)child.kill();
    (void)child.wait();
    return;
  }
  child.close_stdin();
  // The dialog is gone and the exit waits for this: a tool that hangs must not keep the
  // shell alive.
  if (!ends_within(child.pid(), limit)) (void)child.kill();
  (void)child.wait();
}

void copy_to_clipboard(std::string_view text) { pipe_to_clipboard_tool(clipboard_tool(), text); }

}  // namespace brivel
