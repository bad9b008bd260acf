// One launch of the server, in four named steps:
//   prepare          the data directory, stale session files, a loopback port, the server's
//                    files, the media directory, a fresh session key and the command;
//   spawn            the child started and made the current server, its output watched;
//   await_readiness  the server's marker, then a TCP connection to its port;
//   publish          the session file and "main" sent to the session URL.
// Each step reports its own failure (or drops it when the launch has become stale) and says
// whether the launch goes on. Decisions that must not interleave with an exit are taken
// under the supervisor's lock (src/server/server_supervisor.hpp).
//
// Threading: launch_server runs on its own launch thread, one per start generation, owned by
// the application; its stop token ends the readiness wait when the application exits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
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
void launch_server_thread_main(fw::AppHandle app, std::uint64_t generation, std::stop_token stop);

// The launch of `generation`, waiting for readiness as long as the build allows.
void launch_server(const fw::AppHandle& app, std::uint64_t generation);
// The same with another readiness deadline (tests of the "never ready" paths) and a stop
// token that ends the wait early.
void launch_server(const fw::AppHandle& app, std::uint64_t generation, std::chrono::milliseconds readiness_deadline,
                   std::stop_token stop = {});

// The launch's first step: the application data directory as the framework resolved it. When
// it did not resolve, the failure dialog is reported at once with "missing app data
// directory: {}", whatever the generation, and nothing is returned.
std::optional<std::filesystem::path> launch_data_dir(const fw::AppHandle& app,
                                                     fw::Result<std::filesystem::path> resolved);

// The directory of the packaged server, from the resolved path of its script: the script's
// parent, "bundled server directory not found" when the path has none, or the resolution's
// own error.
fw::Result<std::filesystem::path> server_directory(const fw::Result<std::filesystem::path>& script);

// The command for `brivel-node` beside the shell's executable, with all three standard
// streams piped; working directory, arguments and environment are added by the launch.
fw::Result<fw::process::SpawnOptions> server_command(const fw::AppHandle& app);

// "http://127.0.0.1:<port>/__brivel/session?k=<key>".
std::string session_url(std::uint16_t port, std::string_view key);

}  // namespace brivel
