// The restart policy: a ready server that ends while it is still the current one is started
// again, three times in the life of the process; the fourth such stop ends in the start-up
// failure dialog.
//
// Threading: on_server_stopped runs inside an output watcher (an async-runtime worker);
// restart_server_thread_main is the body of a plain restart thread. Both follow the lock
// order Startup before Sidecar.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "framework/core/app_handle.hpp"

namespace brivel {

inline constexpr std::uint32_t kRestartsAllowed = 3;
inline constexpr std::string_view kRestartNotice = "server stopped unexpectedly, starting it again";
inline constexpr std::string_view kTooManyStopsDetails = "the server stopped 4 times in this session";

// The process-wide count of counted stops; 0 at start and never reset by the shell (tests
// reset it between cases).
std::atomic<std::uint32_t>& server_stop_count();

// Called when the server of `generation` has ended after it was ready.
void on_server_stopped(const fw::AppHandle& app, std::uint64_t generation);

// Starts the server again unless `generation` became stale meanwhile.
void restart_server_thread_main(fw::AppHandle app, std::uint64_t generation);

}  // namespace brivel
