// The managed states of server supervision. The framework holds one of each for the life of
// the application; every field is an atomic or sits behind the state's own mutex. They are
// plain records: the ServerSupervisor (src/server/server_supervisor.hpp) is the one place
// that takes their locks and changes them; `Sidecar`, the child slot, is declared with its
// operations in src/server/sidecar_slot.hpp.
//
// Lock order: Startup::lock before Sidecar::mutex, never the other way round.
// A thread that throws while holding one of these locks ends the process (an exception that
// leaves a thread's body terminates), so a lock is never left held by a dead holder.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace brivel {

// The start generation, and the mutex under which start, outcome, restart and exit
// decisions are taken. The mutex guards no data.
struct Startup {
  std::atomic<std::uint64_t> generation{0};
  std::mutex lock;
  // How many times a ready, current server has ended in this application's life; never
  // reset. Changed only by an atomic add, outside every lock.
  std::atomic<std::uint32_t> stops{0};
};

// Whether a server is wanted.
struct Running {
  std::atomic<bool> wanted{false};
};

}  // namespace brivel
