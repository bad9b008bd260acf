#include "src/updates/check_and_stage.hpp"

#include <condition_variable>
#include <optional>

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

struct SharedCheckRun {
  std::condition_variable ended;
  std::optional<fw::Result<UpdateCheckResult>> answer;  // under Pending::run_mutex
};

namespace {

// Check, download and verify, stage and announce: the run itself, which only one thread does
// at a time.
fw::Result<UpdateCheckResult> check_download_and_stage(const fw::AppHandle& app, Pending& pending) {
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

// Hands the leading run's answer to the runs waiting for it, however the run ends.
class RunAnswer {
 public:
  RunAnswer(Pending& pending, std::shared_ptr<SharedCheckRun> run) : pending_(pending), run_(std::move(run)) {}
  ~RunAnswer() {
    {
      std::lock_guard lock(pending_.run_mutex);
      run_->answer = std::move(answer_);
      pending_.running.reset();
    }
    run_->ended.notify_all();
  }
  RunAnswer(const RunAnswer&) = delete;
  RunAnswer& operator=(const RunAnswer&) = delete;

  void set(const fw::Result<UpdateCheckResult>& answer) { answer_ = answer; }

 private:
  Pending& pending_;
  std::shared_ptr<SharedCheckRun> run_;
  fw::Result<UpdateCheckResult> answer_ = fw::fail("the update check ended without an answer");
};

}  // namespace

fw::Result<UpdateCheckResult> check_and_stage_update(const fw::AppHandle& app) {
  Pending& pending = app.state<Pending>();
  if (auto staged = staged_version(pending)) return UpdateCheckResult{true, std::move(*staged)};

  std::shared_ptr<SharedCheckRun> run;
  {
    std::unique_lock lock(pending.run_mutex);
    if (auto joined = pending.running) {
      // A package is downloading already: a second one would only hold another copy.
      joined->ended.wait(lock, [&] { return joined->answer.has_value(); });
      return *joined->answer;
    }
    // A run that ended between the first look and this one has staged its pair.
    if (auto staged = staged_version(pending)) return UpdateCheckResult{true, std::move(*staged)};
    run = pending.running = std::make_shared<SharedCheckRun>();
  }
  RunAnswer shared(pending, run);
  auto answer = check_download_and_stage(app, pending);
  shared.set(answer);
  return answer;
}

}  // namespace brivel
