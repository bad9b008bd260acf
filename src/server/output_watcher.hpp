// The watcher of one server child: relays its output with the tag "[next] " at the start of
// each line, keeps the last texts for the failure dialog, notices the readiness marker and
// the child's end, and hands an end after readiness to the restart policy.
//
// Output arrives in pieces and is relayed as it arrives, byte for byte apart from the
// decoding, so a line of any length passes without being held whole; the ring keeps at most
// kKeptLineBytes of each line.
//
// Threading: runs on the application's async runtime, one watch per launch, from the spawn
// until the child's event channel closes; between batches of events it holds no thread. It
// is the only writer of its ServerOutput.
#pragma once

#include <cstdint>
#include <functional>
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

// Starts watching `channel` on the application's runtime and returns at once. The watch
// ends when the channel closes; it then lets go of the channel, `output` and `app`, and calls
// `finished` (if given) on a worker.
void watch_server_output(fw::AppHandle app, std::shared_ptr<fw::process::EventChannel> channel,
                         std::shared_ptr<ServerOutput> output, std::uint64_t generation,
                         std::function<void()> finished = {});

// "server exited: Some(<code>)", or "server exited: None" when the child left no code.
std::string server_exited_text(std::optional<int> code);

}  // namespace brivel
