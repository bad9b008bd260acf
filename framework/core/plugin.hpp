// A facility added to the application: initialised when the application is built, and the
// handler of its own page commands ("plugin:<name>|<command>").
#pragma once

#include <string>
#include <string_view>

#include "framework/base/result.hpp"

namespace fw {

class AppHandle;
struct InvokeRequest;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once on the main thread, before any window exists.
  virtual Status initialize(AppHandle&) { return {}; }
  // Called on the main thread for a call that passed the access check. Returns false when
  // the facility has no such command (the call is then refused as not found).
  virtual bool handle_command(std::string_view command, InvokeRequest& request) {
    (void)command;
    (void)request;
    return false;
  }
};

}  // namespace fw
