/*
 * Reads and replaces the staged update, taking Pending's mutex for each access.
 */
#include "src/updates/pending.hpp"

namespace brivel {

std::optional<std::string> staged_version(Pending& pending) {
  std::lock_guard lock(pending.mutex);
  if (!pending.staged) return std::nullopt;
  return pending.staged->update.version;
}

void stage_update(Pending& pending, StagedUpdate update) {
  std::optional<StagedUpdate> replaced(std::move(update));
  {
    std::lock_guard lock(pending.mutex);
    // After the swap `replaced` holds the previous pair, or nothing, and is destroyed when the
    // function returns.
    pending.staged.swap(replaced);
  }
}

}  // namespace brivel
