/*
 * Reports a start-up failure by posting a task to the main thread. That task marks the failure as
 * shown and opens an error message box whose two buttons copy the details or quit. Either answer
 * ends the application with kStartupFailureExitCode, after an optional copy of summary, body and
 * details through the given copier.
 */
#include "src/server/startup_failure.hpp"

namespace brivel {

StartupFailure engine_failure(std::string details) {
  return StartupFailure{kEngineFailureSummary, kEngineFailureBody, std::move(details)};
}

void report_startup_failure(const fw::AppHandle& app, StartupFailure failure) {
  fw::Status posted = app.run_on_main_thread(
      [app, failure = std::move(failure)] { startup_failure_task(app, failure); });
  // When the task cannot be posted, no dialog can appear, so the application exits with the
  // failure code at once.
  if (!posted) app.exit(kStartupFailureExitCode);
}

void startup_failure_task(const fw::AppHandle& app, const StartupFailure& failure, const ClipboardCopier& copy) {
  // The flag is set before the dialog opens.
  app.state<StartupFailureShown>().shown = true;
  show_startup_failure_dialog(
      app, failure.summary, failure.body, failure.details,
      // The request carries a code, so the close guard never holds it.
      [app] { app.exit(kStartupFailureExitCode); }, copy);
}

void show_startup_failure_dialog(const fw::AppHandle& app, std::string_view summary, std::string_view body,
                                 std::string_view details, std::function<void()> dismissed,
                                 const ClipboardCopier& copy) {
  app.message_box(startup_failure_box(summary, body),
                  [text = startup_failure_copied_text(summary, body, details), dismissed = std::move(dismissed),
                   copy](const fw::MessageBoxAnswer& answer) {
                    // The copy happens first; dismissal then exits whatever was chosen.
                    if (wants_details_copied(answer)) copy(text);
                    dismissed();
                  });
}

fw::MessageBoxSpec startup_failure_box(std::string_view summary, std::string_view body) {
  fw::MessageBoxSpec spec;
  spec.title = std::string(kStartupFailureTitle);
  spec.message = std::string(summary) + "\n\n" + std::string(body);
  spec.level = fw::MessageLevel::Error;
  spec.ok_label = std::string(kCopyDetailsButton);
  spec.cancel_label = std::string(kQuitButton);
  return spec;
}

bool wants_details_copied(const fw::MessageBoxAnswer& answer) {
  // Either the OK role or a matching button label counts as a request to copy.
  return answer.role == fw::MessageBoxAnswer::Role::Ok || answer.button_text == kCopyDetailsButton;
}

std::string startup_failure_copied_text(std::string_view summary, std::string_view body, std::string_view details) {
  std::string text;
  // The 3 covers the three newline characters appended below.
  text.reserve(summary.size() + body.size() + details.size() + 3);
  text.append(summary).append("\n").append(body).append("\n\n").append(details);
  return text;
}

}  // namespace brivel
