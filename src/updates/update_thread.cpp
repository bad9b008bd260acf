#include "src/updates/update_thread.hpp"

#include <condition_variable>
#include <mutex>

#include "framework/runtime/runtime.hpp"
#include "src/app_states.hpp"
#include "src/updates/check_and_stage.hpp"

namespace brivel {

bool sleep_unless_stopped(std::chrono::seconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Wakes early only for the stop request; a spurious wake-up just waits on.
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void run_update_loop(const UpdateLoop& loop, std::stop_token stop) {
  if (!loop.sleep(kFirstUpdateCheckDelay, stop)) return;
  while (!stop.stop_requested()) {
    if (loop.wanted()) loop.check();
    // Counted from the end of the pass, so passes never overlap.
    if (!loop.sleep(kUpdateCheckPeriod, stop)) return;
  }
}

void run_check_unless_stopped(const fw::AppHandle& app, std::stop_token stop) {
  struct Pass {
    std::mutex mutex;
    std::condition_variable_any ended;
    bool done = false;
  };
  auto pass = std::make_shared<Pass>();
  // On the pool for blocking work, like a page's check: a pass held by the update server never
  // holds a worker. The outcome is dropped: a failed pass only means nothing new is staged
  // until a later one; a pass the runtime drops at shutdown ends the wait as well.
  app.runtime().spawn_blocking<void>([app] { (void)check_and_stage_update(app); },
                                     [pass](fw::Status) {
                                       std::lock_guard lock(pass->mutex);
                                       pass->done = true;
                                       pass->ended.notify_all();
                                     });
  std::unique_lock lock(pass->mutex);
  pass->ended.wait(lock, stop, [&] { return pass->done; });
}

void update_check_thread_main(fw::AppHandle app, std::stop_token stop) {
  UpdateLoop loop;
  loop.sleep = sleep_unless_stopped;
  loop.wanted = [app] { return app.state<Running>().wanted.load(); };
  loop.check = [app, stop] { run_check_unless_stopped(app, stop); };
  run_update_loop(loop, stop);
}

}  // namespace brivel
