// Putting text on the clipboard through the platform's tool.
#include "src/server/clipboard_copy.hpp"

#include <gtest/gtest.h>

#include "src/server/startup_failure.hpp"
#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ClipboardTool, WindowsPathRule) {
  EXPECT_EQ(clipboard_tool_path_windows(std::nullopt), "C:\\Windows\\System32\\clip.exe");
  EXPECT_EQ(clipboard_tool_path_windows("D:\\WINNT"), "D:\\WINNT\\System32\\clip.exe");
  EXPECT_EQ(clipboard_tool_path_windows(std::string("D:\\W\xFF")), "C:\\Windows\\System32\\clip.exe");
}

TEST(ClipboardTool, ThisDesktopsTool) {
  ClipboardTool x11 = clipboard_tool_for(nullptr, true);
  EXPECT_EQ(x11.program, "xclip");
  EXPECT_EQ(x11.args, (std::vector<std::string>{"-selection", "clipboard"}));
  EXPECT_EQ(clipboard_tool_for("", true).program, "xclip");
  EXPECT_EQ(clipboard_tool_for("wayland-0", false).program, "xclip");
  ClipboardTool wayland = clipboard_tool_for("wayland-0", true);
  EXPECT_EQ(wayland.program, "wl-copy");
  EXPECT_TRUE(wayland.args.empty());
}

TEST(ClipboardTool, TheWholeTextReachesTheTool) {
  fs::path dir = server_test::make_temp_dir("clip");
  fs::path received = dir / "received";
  // A stand-in for the tool that writes its standard input to a file; the text is larger
  // than a pipe's buffer, so feeding and waiting must really interleave correctly.
  ClipboardTool tool{"/bin/sh", {"-c", "cat > \"$0\"", received.string()}};
  std::string text = startup_failure_copied_text(kEngineFailureSummary, kEngineFailureBody, "");
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " \xE2\x9C\x93\n";
  pipe_to_clipboard_tool(tool, text);
  EXPECT_EQ(server_test::read_file(received), text);
}

TEST(ClipboardTool, FailuresAreIgnored) {
  std::string big(1 << 20, 'x');
  // The tool does not read: the write fails, the tool is killed and waited for.
  pipe_to_clipboard_tool(ClipboardTool{"/bin/sh", {"-c", "exec 0<&-; sleep 30"}}, big);
  // The tool does not exist.
  pipe_to_clipboard_tool(ClipboardTool{"/nonexistent/clipboard-tool", {}}, "text");
  SUCCEED();
}

TEST(ClipboardTool, AToolThatNeverEndsIsKilledAfterTheWait) {
  fs::path dir = server_test::make_temp_dir("clip-hang");
  fs::path pid_file = dir / "pid";
  // Reads the whole text, then hangs on (as a tool waiting for a clipboard owner might).
  ClipboardTool tool{"/bin/sh", {"-c", "echo $$ > \"$0\"; cat > /dev/null; exec sleep 600", pid_file.string()}};
  pipe_to_clipboard_tool(tool, "details", 300ms);
  pid_t pid = std::stoi(server_test::read_file(pid_file));
  // Returned, and the tool is gone: killed and reaped, not left behind.
  EXPECT_TRUE(server_test::process_gone(pid, 5s));
  EXPECT_NE(::kill(pid, 0), 0) << "reaped, not a zombie";
}

}  // namespace
}  // namespace brivel
