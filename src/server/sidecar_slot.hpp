// The server child of the current start generation, and the three ways to get rid of it.
// Safe from any thread; callers that also hold Startup::lock take it first.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "framework/core/app_handle.hpp"
#include "framework/process/child_handle.hpp"

namespace brivel {

struct SidecarSlot {
  std::uint64_t generation = 0;  // the start generation of the launch that spawned `child`
  fw::process::ChildHandle child;
};

// Managed state: at most one child, always the child of the generation the slot records.
struct Sidecar {
  std::mutex mutex;
  std::optional<SidecarSlot> slot;
};

// Takes the child out of the slot when it belongs to `generation`; otherwise leaves the slot
// alone and returns nothing.
std::optional<fw::process::ChildHandle> take_server_child(const fw::AppHandle& app, std::uint64_t generation);

// Kills the child of `generation` if the slot still holds it (after releasing the mutex).
void kill_server_generation(const fw::AppHandle& app, std::uint64_t generation);

// Kills whatever child the slot holds, while holding the mutex.
void kill_server(const fw::AppHandle& app);

}  // namespace brivel
