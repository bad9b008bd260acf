// A window with its web view, looked up by label. Every method is safe from any thread:
// actions are posted to the main thread and never run synchronously in the caller.
#pragma once

#include <cstdint>
#include <string>

#include "framework/base/result.hpp"

namespace fw {

class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;

  virtual const std::string& label() const = 0;
  // Runs a script in the page; the outcome is not awaited. Fails once the window is gone.
  virtual Status eval(std::string script) = 0;
  virtual Status navigate(std::string url) = 0;
  // The URL of the page the web view shows (its committed URL).
  virtual Result<std::string> url() const = 0;
  // The document the web view shows: a number that changes each time a new document commits
  // in it. Each page call carries the number of the document that made it, so a call that an
  // outgoing page made while the next one loaded can be told from the new page's own.
  virtual std::uint64_t document() const = 0;
  // Asks the window to close, exactly as the user's close button would (hooks may hold it).
  virtual Status close() = 0;
  virtual Status start_dragging() = 0;
  virtual Status toggle_maximize() = 0;
};

}  // namespace fw
