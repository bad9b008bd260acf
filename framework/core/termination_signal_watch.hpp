// The process's handler of the termination signals while an event loop runs. A signal
// handler may do next to nothing safely, so it only writes one byte, the signal's number, to a
// pipe that the loop watches and reads on the main thread. One byte per delivery: two SIGTERMs
// that arrive before the loop looks are read as two, where a flag per signal would have kept
// one, and a second signal must be seen as a second.
//
// The kernel itself keeps one pending instance of each signal, so two deliveries still merge
// when the second is sent before the first has reached a thread of the process; this watch
// loses none that the process receives.
//
// Threading: one watch in the process at a time (signal dispositions belong to the process);
// started, read and ended on the loop's thread. The handler runs on whichever thread the
// kernel picks, and touches only an atomic and write(2).
#pragma once

#include <csignal>
#include <memory>
#include <vector>

#include "framework/base/result.hpp"
#include "framework/base/unique_fd.hpp"

namespace fw {

class TerminationSignalWatch {
 public:
  // Becomes the handler of each of kTerminationSignals. Fails when another watch is live or
  // the pipe cannot be made; nothing is changed then.
  static Result<std::unique_ptr<TerminationSignalWatch>> start();
  // Gives the signals back to the handlers found at start(); what was not taken is dropped.
  ~TerminationSignalWatch();
  TerminationSignalWatch(const TerminationSignalWatch&) = delete;
  TerminationSignalWatch& operator=(const TerminationSignalWatch&) = delete;

  // Readable while deliveries wait to be taken: for the loop to watch.
  int fd() const { return read_end_.get(); }
  // The deliveries since the last call, one entry (the signal's number) per delivery, in the
  // order they came. Never blocks; empty when none waits.
  std::vector<int> take();

 private:
  TerminationSignalWatch(UniqueFd read_end, UniqueFd write_end);

  UniqueFd read_end_;
  UniqueFd write_end_;
  struct sigaction previous_[3] = {};
};

}  // namespace fw
