/*
 * Guards the one server child slot with its mutex. take_server_child empties the slot only when
 * its generation matches. kill_server_generation kills after that mutex is released. kill_server
 * kills whatever child is held, while still holding it.
 */
#include "src/server/sidecar_slot.hpp"

namespace brivel {

std::optional<fw::process::ChildHandle> take_server_child(const fw::AppHandle& app, std::uint64_t generation) {
  Sidecar& sidecar = app.state<Sidecar>();
  std::lock_guard lock(sidecar.mutex);
  // A mismatched generation leaves the slot untouched, so a stale caller cannot take a newer
  // launch's child.
  if (!sidecar.slot || sidecar.slot->generation != generation) return std::nullopt;
  std::optional<fw::process::ChildHandle> child(std::move(sidecar.slot->child));
  sidecar.slot.reset();
  return child;
}

void kill_server_generation(const fw::AppHandle& app, std::uint64_t generation) {
  if (auto child = take_server_child(app, generation)) {
    (void)child->kill();  // a child that already ended changes nothing
  }
}

void kill_server(const fw::AppHandle& app) {
  Sidecar& sidecar = app.state<Sidecar>();
  std::lock_guard lock(sidecar.mutex);
  if (!sidecar.slot) return;
  // After the move the optional still has a value, so reset() is what empties the slot.
  std::optional<SidecarSlot> taken = std::move(sidecar.slot);
  sidecar.slot.reset();
  (void)taken->child.kill();
}

}  // namespace brivel
