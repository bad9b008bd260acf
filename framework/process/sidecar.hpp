// Sidecars: programs installed beside the shell's executable that the shell runs as
// children, watching their output line by line and ending them when it must.
//
// Threading: every function here is safe from any thread. Each sidecar gets two reader
// threads (one per output pipe) and a waiter thread; they feed its EventChannel and end on
// their own.
//
// Event order: each stream's lines arrive in order; standard output and standard error are
// never merged, and their relative order is only as the readers happened to see it. Lines
// are split on "\n" alone, so a "\r" before it stays in the bytes; a last line without a
// line end is delivered at end of file; a line of any length is delivered whole.
//
// Terminated comes after the lines the child wrote: the waiter reaps the child, then waits
// for both readers to reach end of file, at most kDrainGrace. The bound is there because a
// grandchild that inherited the pipes keeps them open after the child has ended, and the
// shell must still learn of the end at once; anything such a grandchild writes later follows
// Terminated. The channel closes when the readers have reached end of file and Terminated
// has been delivered.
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

// The path of the executable `name` in the directory of the running executable. Fails
// when that directory cannot be found or `name` is not a plain file name.
fw::Result<std::filesystem::path> sidecar_path(std::string_view name);

// Starts a child as `options` says, but with all three standard streams piped whatever the
// options hold, and starts its reader and waiter threads.
fw::Result<std::pair<std::shared_ptr<EventChannel>, ChildHandle>> spawn_sidecar(const SpawnOptions& options);

}  // namespace fw::process
