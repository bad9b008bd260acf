/*
 * Opens a link with xdg-open after checking its scheme. All of the handler's standard streams go
 * to null, and the call does not wait for the handler to finish.
 */
#include "framework/process/open_url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "framework/process/subprocess.hpp"

namespace fw::process {

namespace {

bool allowed_scheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  // The unsigned char parameter keeps tolower away from negative char values.
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 3> allowed{"http", "https", "mailto"};
  return std::ranges::find(allowed, scheme) != allowed.end();
}

}  // namespace

fw::Status open_with_default_handler(std::string_view url) {
  if (!allowed_scheme(url)) {
    return fw::fail("refusing to open \"" + std::string(url) + "\": only http, https and mailto links can be opened");
  }
  SpawnOptions options;
  options.program = "xdg-open";
  // The whole link is a single argv entry, so spaces or shell characters in it are passed through
  // literally.
  options.args = {std::string(url)};
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  auto handler = spawn(options);
  if (!handler) return fw::fail("failed to open " + std::string(url) + ": " + handler.error());
  // Dropping the Subprocess leaves the reaping to the facility: nobody waits for a
  // browser to close.
  return {};
}

}  // namespace fw::process
