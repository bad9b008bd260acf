// The managed states of server supervision. The framework holds one of each for the life of
// the application; every field is an atomic or sits behind the state's own mutex.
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
};

// Whether a server is wanted.
struct Running {
  std::atomic<bool> wanted{false};
};

}  // namespace brivel
