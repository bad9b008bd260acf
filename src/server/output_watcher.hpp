// The watcher of one server child: relays each output line with the tag "[next] ", keeps the
// last lines for the failure dialog, notices the readiness marker and the child's end, and
// hands an end after readiness to the restart policy.
//
// Threading: runs as a task on the application's async runtime, one per launch, until the
// child's event channel closes; it is the only writer of its ServerOutput.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/app_handle.hpp"
#include "framework/process/event_channel.hpp"
#include "src/server/server_output.hpp"

namespace brivel {

// What a server prints on its standard output once it is ready.
inline constexpr std::string_view kReadinessMarker = "Ready in ";

// Reads the events of `channel` until it closes. Blocks the calling worker meanwhile.
void watch_server_output(fw::AppHandle app, std::shared_ptr<fw::process::EventChannel> channel,
                         std::shared_ptr<ServerOutput> output, std::uint64_t generation);

// "server exited: Some(<code>)", or "server exited: None" when the child left no code.
std::string server_exited_text(std::optional<int> code);

}  // namespace brivel
