// The runtime on which the process facility reads its children's pipes and waits for their
// ends: one worker thread, whatever the number of children, and no blocking pool. Created on
// first use and owned by the facility; it is stopped and its thread joined when the process
// ends normally (a process that ends through _exit takes it down with everything else).
// Internal to the process facility; safe from any thread.
#pragma once

#include "framework/runtime/runtime.hpp"

namespace fw::process::detail {

Runtime& io_runtime();

}  // namespace fw::process::detail
