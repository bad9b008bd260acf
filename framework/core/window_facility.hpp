// The window facility's page commands ("plugin:window|..."). Built into every application.
// Only the commands that pages of ours use are offered; every other name answers not found.
#pragma once

#include "framework/core/plugin.hpp"

namespace fw {

class WindowFacility final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle_command(std::string_view command, InvokeRequest& request) override;
};

}  // namespace fw
