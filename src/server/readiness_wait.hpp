// Waiting for a freshly launched server: it must announce readiness on its standard output
// and then accept a TCP connection on its port, before the deadline. Runs on the launch
// thread; reads the ServerOutput that the watcher writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "framework/base/result.hpp"
#include "src/server/server_output.hpp"

namespace brivel {

// A release build waits 90 s; test builds may set a shorter deadline.
inline constexpr std::chrono::milliseconds kReadinessDeadline{BRIVEL_READINESS_DEADLINE_MS};
inline constexpr std::chrono::milliseconds kReadinessProbeTimeout{500};
inline constexpr std::chrono::milliseconds kReadinessPoll{150};

// True once the server has set `ready` and 127.0.0.1:`port` accepts a connection; false when
// it exits first, `deadline` (from now, monotonic) passes or `stop` is requested (the
// application is exiting; the wait ends within one poll).
bool wait_for_readiness(const ServerOutput& output, std::uint16_t port, std::chrono::milliseconds deadline,
                        std::stop_token stop = {});

// One connection attempt to 127.0.0.1:`port`, given up after `timeout`; the connection is
// closed again at once.
fw::Status probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace brivel
