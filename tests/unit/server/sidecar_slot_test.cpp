/*
 * Tests the slot helpers against a sleeper child put in the Sidecar slot under its mutex.
 * take_server_child and kill_server_generation act only when the slot holds the generation asked
 * for, and kill_server acts on whatever the slot holds. Each run leaves an empty slot untouched.
 * Whether the child really ended is read from its event channel.
 */
#include "src/server/sidecar_slot.hpp"

#include <gtest/gtest.h>

#include "framework/process/sidecar.hpp"
#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

using namespace std::chrono_literals;
using fw::process::CommandEvent;

// The channel is kept beside the child so a test can watch for its termination.
struct Sleeper {
  std::shared_ptr<fw::process::EventChannel> channel;
  fw::process::ChildHandle child;
};

Sleeper start_sleeper() {
  fw::process::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exec sleep 30"};
  auto spawned = fw::process::spawn_sidecar(options);
  if (!spawned) throw std::runtime_error(spawned.error());
  return Sleeper{spawned->first, std::move(spawned->second)};
}

// The termination of the child, if it comes within `limit`.
std::optional<CommandEvent> termination(fw::process::EventChannel& channel, std::chrono::milliseconds limit) {
  // Waits on the channel with whatever time is left and skips events other than termination. It
  // gives up early when the channel is closed and empty.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto event = channel.recv_for(left);
    if (event && event->kind == CommandEvent::Kind::Terminated) return event;
    if (!event && channel.closed()) return std::nullopt;
  }
  return std::nullopt;
}

void put_in_slot(const fw::AppHandle& app, std::uint64_t generation, fw::process::ChildHandle child) {
  Sidecar& sidecar = app.state<Sidecar>();
  std::lock_guard lock(sidecar.mutex);
  sidecar.slot = SidecarSlot{generation, std::move(child)};
}

bool slot_holds(const fw::AppHandle& app, std::uint64_t generation) {
  Sidecar& sidecar = app.state<Sidecar>();
  std::lock_guard lock(sidecar.mutex);
  return sidecar.slot && sidecar.slot->generation == generation;
}

TEST(SidecarSlot, TakeByGeneration) {
  server_test::HeadlessRun run(server_test::supervision_builder());
  Sleeper sleeper = start_sleeper();
  put_in_slot(run.app(), 2, sleeper.child);

  // Generation 1 does not match the slot's 2, so nothing is taken and the slot keeps its child.
  EXPECT_FALSE(take_server_child(run.app(), 1));
  EXPECT_TRUE(slot_holds(run.app(), 2));
  auto taken = take_server_child(run.app(), 2);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->pid(), sleeper.child.pid());
  EXPECT_FALSE(run.app().state<Sidecar>().slot.has_value());
  // Taking empties the slot, so a second take of the same generation finds nothing.
  EXPECT_FALSE(take_server_child(run.app(), 2));
  // Taking does not kill.
  EXPECT_FALSE(termination(*sleeper.channel, 200ms));
  (void)taken->kill();
  EXPECT_TRUE(termination(*sleeper.channel, 5s));
}

TEST(SidecarSlot, KillOfAnOlderGenerationLeavesTheNewerChildRunning) {
  server_test::HeadlessRun run(server_test::supervision_builder());
  Sleeper sleeper = start_sleeper();
  put_in_slot(run.app(), 5, sleeper.child);

  // The older generation 4 does not match, so the child of generation 5 stays in the slot and
  // keeps running for the 300 ms watched.
  kill_server_generation(run.app(), 4);
  EXPECT_TRUE(slot_holds(run.app(), 5));
  EXPECT_FALSE(termination(*sleeper.channel, 300ms));

  kill_server_generation(run.app(), 5);
  EXPECT_FALSE(run.app().state<Sidecar>().slot.has_value());
  auto ended = termination(*sleeper.channel, 5s);
  ASSERT_TRUE(ended);
  // The child died of SIGKILL, so the termination has no exit code.
  EXPECT_FALSE(ended->code);
  EXPECT_EQ(ended->signal, SIGKILL);
}

TEST(SidecarSlot, KillServerKillsWhateverGenerationAndToleratesAnEmptySlot) {
  server_test::HeadlessRun run(server_test::supervision_builder());
  kill_server(run.app());  // empty: nothing happens
  Sleeper sleeper = start_sleeper();
  put_in_slot(run.app(), 9, sleeper.child);
  kill_server(run.app());
  EXPECT_FALSE(run.app().state<Sidecar>().slot.has_value());
  EXPECT_TRUE(termination(*sleeper.channel, 5s));
  // A second kill on the slot just emptied does nothing.
  kill_server(run.app());
}

}  // namespace
}  // namespace brivel
