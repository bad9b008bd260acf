#include "framework/process/io_runtime.hpp"

namespace fw::process::detail {

Runtime& io_runtime() {
  // One worker suffices: its handlers only move bytes from a pipe into a channel and never
  // wait, so no child can hold up another.
  static Runtime runtime(1, 0);
  return runtime;
}

}  // namespace fw::process::detail
