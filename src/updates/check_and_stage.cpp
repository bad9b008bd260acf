#include "src/updates/check_and_stage.hpp"

#include "framework/core/updater_plugin.hpp"
#include "framework/core/webview_window.hpp"
#include "src/updates/pending.hpp"

namespace brivel {

nlohmann::json UpdateCheckResult::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  out["ready"] = ready;
  if (ready) out["version"] = version;
  return out;
}

std::string update_ready_script(std::string_view version) {
  // Escaped as JSON, and ASCII-only, so no byte of the version can end the string early;
  // bytes that are not UTF-8 become U+FFFD rather than an exception.
  std::string quoted =
      nlohmann::json(std::string(version)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "window.dispatchEvent(new CustomEvent('brivel:update-ready',{detail:{version:" + quoted + "}}))";
}

fw::Result<UpdateCheckResult> check_and_stage_update(const fw::AppHandle& app) {
  Pending& pending = app.state<Pending>();
  if (auto staged = staged_version(pending)) return UpdateCheckResult{true, std::move(*staged)};

  auto updater = fw::build_updater(app);
  if (!updater) return fw::fail(updater.error());
  auto offered = updater->check();
  if (!offered) return fw::fail(offered.error());
  if (!*offered) return UpdateCheckResult{false, {}};
  auto bytes = fw::updater::Updater::download(**offered);
  if (!bytes) return fw::fail(bytes.error());

  std::string version = (*offered)->version;
  stage_update(pending, StagedUpdate{std::move(**offered), std::move(*bytes)});

  if (auto window = app.get_webview_window("main")) {
    (void)window->eval(update_ready_script(version));  // a page that cannot hear it still has the update staged
  }
  return UpdateCheckResult{true, std::move(version)};
}

}  // namespace brivel
