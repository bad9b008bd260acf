// The child-process facility as an application plugin ("shell"). Its functions (sidecars,
// opening links) are called directly by the application; pages get none of its commands.
#pragma once

#include <csignal>

#include "framework/core/plugin.hpp"

namespace fw {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  Status initialize(AppHandle&) override {
    // A child that closes its input pipe must show up as a write error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return {};
  }
};

}  // namespace fw
