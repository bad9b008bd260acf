// One launch of the server: a loopback port, a fresh session key, the child started with its
// command line and environment, its output watched, the wait for readiness, then the session
// file and the main window sent to the session URL. Every outcome is reported or, when the
// launch has become stale, dropped inside.
//
// Threading: launch_server runs on its own launch thread, one per start generation; it
// takes Startup::lock (and inside it the Sidecar mutex) only for its decisions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/app_handle.hpp"
#include "framework/process/spawn_options.hpp"
#include "src/server/session_key.hpp"

namespace brivel {

// The Node.js runtime installed beside the shell's executable.
inline constexpr std::string_view kServerRuntimeName = "brivel-node";
inline constexpr std::string_view kServerScriptResource = "server/server.js";
inline constexpr std::string_view kMediaDirName = "generated";

// Body of a launch thread.
void launch_server_thread_main(fw::AppHandle app, std::uint64_t generation);

// The launch of `generation`, waiting for readiness as long as the build allows.
void launch_server(const fw::AppHandle& app, std::uint64_t generation);
// The same with another readiness deadline (tests of the "never ready" paths).
void launch_server(const fw::AppHandle& app, std::uint64_t generation, std::chrono::milliseconds readiness_deadline);

// The command for `brivel-node` beside the shell's executable, with all three standard
// streams piped; working directory, arguments and environment are added by the launch.
fw::Result<fw::process::SpawnOptions> server_command(const fw::AppHandle& app);

// "http://127.0.0.1:<port>/__brivel/session?k=<key>".
std::string session_url(std::uint16_t port, std::string_view key);

}  // namespace brivel
