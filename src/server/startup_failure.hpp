// The start-up failure dialog: when the server cannot be started, or has stopped once too
// often, the user is told in one native error dialog whose details can be copied, and the
// application then exits with code 1.
//
// Threading: report_startup_failure is safe from any thread; the dialog itself runs on the
// main thread only (startup_failure_task, show_startup_failure_dialog). The box is modal for
// the whole application: until it is answered the main thread runs nothing else of ours
// (posted tasks, page calls, menu picks, a second report), and the exit that follows the
// answer ends whatever waited.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "framework/core/app_handle.hpp"
#include "framework/core/dialogs.hpp"
#include "src/server/clipboard_copy.hpp"

namespace brivel {

inline constexpr std::string_view kStartupFailureTitle = "Brivel can't start";
inline constexpr std::string_view kEngineFailureSummary = "Brivel couldn't start its engine.";
inline constexpr std::string_view kEngineFailureBody =
    "Quit and open Brivel again. If this keeps happening, copy the details and write to support.";
inline constexpr std::string_view kCopyDetailsButton = "Copy details";
inline constexpr std::string_view kQuitButton = "Quit";
inline constexpr int kStartupFailureExitCode = 1;

// Managed state: whether the failure dialog has been shown. From then on the application ends
// with kStartupFailureExitCode however it ends: by the dialog's answer, or by a termination
// signal that comes while the dialog waits.
struct StartupFailureShown {
  std::atomic<bool> shown{false};
};

// The texts of one report. Summary and body are static texts; details are what the reporter
// gives and may be empty.
struct StartupFailure {
  std::string_view summary;
  std::string_view body;
  std::string details;
};

// The report of a failed server start: the engine summary and body with `details`.
StartupFailure engine_failure(std::string details);

// Puts text on the clipboard; the real one is copy_to_clipboard, tests pass their own.
using ClipboardCopier = std::function<void(std::string_view)>;

// Posts startup_failure_task to the main thread; when the loop is gone, asks the application
// to exit with code 1 instead (no dialog).
void report_startup_failure(const fw::AppHandle& app, StartupFailure failure);

// The posted task: opens the dialog; once it is answered (and any copy has finished), asks
// the application to exit with code 1.
void startup_failure_task(const fw::AppHandle& app, const StartupFailure& failure,
                          const ClipboardCopier& copy = copy_to_clipboard);

// Opens the modal dialog and returns; when the user has answered it, copies the details if
// asked to, then calls `dismissed`, on the main thread.
void show_startup_failure_dialog(const fw::AppHandle& app, std::string_view summary, std::string_view body,
                                 std::string_view details, std::function<void()> dismissed,
                                 const ClipboardCopier& copy = copy_to_clipboard);

// The message box of a report.
fw::MessageBoxSpec startup_failure_box(std::string_view summary, std::string_view body);

// Whether the answer asks for the copy: the OK role, or a button whose text is exactly
// "Copy details".
bool wants_details_copied(const fw::MessageBoxAnswer& answer);

// The text put on the clipboard: summary, line end, body, empty line, details.
std::string startup_failure_copied_text(std::string_view summary, std::string_view body, std::string_view details);

}  // namespace brivel
