// Sidecars: programs installed beside the running executable that are run as children,
// their output watched line by line and ended when they must be.
//
// Threading: every function here is safe from any thread. No thread is started per sidecar:
// its pipes are read and its end awaited (through a pidfd) on the facility's I/O runtime,
// which never blocks on a child, and the reading pauses while the EventChannel is full.
//
// Event order: each stream's lines arrive in order; standard output and standard error are
// never merged, and their relative order is only as the pipes happened to be read. Lines are
// split on "\n" alone, so a "\r" before it stays in the bytes. A line arrives in pieces of at
// most kMaxPieceBytes as it is read (see CommandEvent::continues), so a line of any length
// passes without being held whole; a last line without a line end is ended at end of file.
//
// Terminated comes after the lines the child wrote, and it is the last event: the channel
// closes right after it. When the child has ended and been reaped, its output still in the
// pipes is read and delivered (however slowly the consumer takes it); then the watch waits
// at most kDrainGrace for both pipes to reach end of file. The bound is there because a
// grandchild that inherited the pipes may keep them open long after the child has ended:
// the shell must still learn of the end, and the pipes and what read them are freed then.
// What such a grandchild writes afterwards is not read.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "framework/base/result.hpp"
#include "framework/process/child_handle.hpp"
#include "framework/process/command_event.hpp"
#include "framework/process/event_channel.hpp"
#include "framework/process/open_url.hpp"
#include "framework/process/spawn_options.hpp"

namespace fw::process {

inline constexpr std::chrono::milliseconds kDrainGrace{1000};
inline constexpr std::size_t kMaxPieceBytes = 64 * 1024;

// The path of the executable `name` in the directory of the running executable. Fails
// when that directory cannot be found or `name` is not a plain file name.
fw::Result<std::filesystem::path> sidecar_path(std::string_view name);

// Starts a child as `options` says, but with all three standard streams piped whatever the
// options hold, and starts watching it.
fw::Result<std::pair<std::shared_ptr<EventChannel>, ChildHandle>> spawn_sidecar(const SpawnOptions& options);

}  // namespace fw::process
