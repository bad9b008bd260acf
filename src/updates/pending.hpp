// The staged update: at most one verified package with the record it was offered under, kept
// in memory until update_restart installs it. Safe from any thread: the mutex is held for a
// copy or a swap only (and by update_restart across an install), never while waiting on the
// network.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/updater/updater.hpp"

namespace brivel {

struct StagedUpdate {
  fw::updater::UpdateRecord update;
  std::vector<unsigned char> bytes;  // verified against `update`
};

// A run of check_and_stage_update under way (defined beside it).
struct SharedCheckRun;

struct Pending {
  std::mutex mutex;
  std::optional<StagedUpdate> staged;
  // The run under way, if any: at most one run checks and downloads at a time, and one that
  // starts meanwhile waits for its answer. Under its own lock, never taken while `mutex` is
  // held.
  std::mutex run_mutex;
  std::shared_ptr<SharedCheckRun> running;
};

// The version of the staged pair, if any (a copy taken under the lock).
std::optional<std::string> staged_version(Pending& pending);

// Stores `update`, replacing a pair staged meanwhile; the old pair is freed after the lock is
// released.
void stage_update(Pending& pending, StagedUpdate update);

}  // namespace brivel
