// Putting text on the system clipboard through the platform's clipboard tool: the tool is
// started with its standard input piped, fed the whole text and waited for. Every failure is
// ignored: a copy that does not happen changes nothing for the caller.
//
// Threading: safe from any thread; copy_to_clipboard blocks until the tool has ended (at most
// kClipboardToolWait).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivel {

// A clipboard tool and the arguments that make it take its standard input as the clipboard.
struct ClipboardTool {
  std::string program;  // a path, or a bare name looked up in PATH
  std::vector<std::string> args;
};

// The tool of this desktop: `wl-copy` when WAYLAND_DISPLAY is set and wl-copy is on PATH,
// otherwise `xclip -selection clipboard`.
ClipboardTool clipboard_tool();

// The same rule for given values (null or empty `wayland_display`: not on Wayland).
ClipboardTool clipboard_tool_for(const char* wayland_display, bool wl_copy_on_path);

// The clipboard tool of Windows: "{root}\System32\clip.exe" with the value of SystemRoot, or
// "C:\Windows" when it is unset or not valid UTF-8.
std::string clipboard_tool_path_windows(std::optional<std::string> system_root);

// How long the copy waits for the tool to end before it kills it.
inline constexpr std::chrono::milliseconds kClipboardToolWait{5000};

// Starts `tool` with standard output and standard error on the null device, writes `text` to
// its standard input and waits for it to end, at most `limit`; a tool still running then is
// killed. A failed write kills the tool at once; otherwise its input is closed so that it
// reads to the end.
void pipe_to_clipboard_tool(const ClipboardTool& tool, std::string_view text,
                            std::chrono::milliseconds limit = kClipboardToolWait);

// pipe_to_clipboard_tool with this desktop's tool.
void copy_to_clipboard(std::string_view text);

}  // namespace brivel
