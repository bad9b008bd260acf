// Writing to a pipe whose reader may be gone, without letting SIGPIPE end the process.
//
// A write to a pipe with no reader raises SIGPIPE in the writing thread, and its default
// action ends the whole shell. Rather than ignore SIGPIPE for the whole process (which would
// change how every other library in the shell sees broken pipes), each write blocks SIGPIPE
// in the calling thread only, and a SIGPIPE that the write itself raised is taken off the
// thread's pending set before the old mask comes back. The write then simply fails with EPIPE.
// Safe from any thread; touches only the calling thread's signal mask.
#pragma once

#include <string_view>

#include "framework/base/result.hpp"

namespace fw {

// Writes all of `data` (retrying short writes and interruptions). Fails with the system's
// text, e.g. "Broken pipe (os error 32)" when nobody reads the pipe any more.
Status write_all(int fd, std::string_view data);

}  // namespace fw
