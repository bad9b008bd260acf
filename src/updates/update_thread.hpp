// The background update thread: a check 20 s after set-up, then one 21,600 s after the end of
// each pass, made only while a server is wanted; results are dropped. Its owner starts it as
// a std::jthread and stops it at exit; a stop request ends every wait at once.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "framework/core/app_handle.hpp"

namespace brivel {

inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{20};
inline constexpr std::chrono::seconds kUpdateCheckPeriod{21600};

// Body of the background update thread.
void update_check_thread_main(fw::AppHandle app, std::stop_token stop);

// The loop itself, with its waits and its work injected. `sleep` returns false when the stop
// was requested during (or before) the wait; `wanted` reads `Running`; `check` runs one check
// to completion.
struct UpdateLoop {
  std::function<bool(std::chrono::seconds, std::stop_token)> sleep;
  std::function<bool()> wanted;
  std::function<void()> check;
};
void run_update_loop(const UpdateLoop& loop, std::stop_token stop);

// Runs one check on the async runtime and waits for it to end. A stop request ends the wait
// at once: the check, which has no timeout of its own, finishes (or fails) on the runtime by
// itself, so a stalled update server never holds up the exit.
void run_check_unless_stopped(const fw::AppHandle& app, std::stop_token stop);

// Waits `duration` or until a stop is requested; false when stopped.
bool sleep_unless_stopped(std::chrono::seconds duration, std::stop_token stop);

}  // namespace brivel
