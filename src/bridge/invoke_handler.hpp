// The page commands of the shell, dispatched by name after the framework's access check.
#pragma once

#include "framework/core/invoke_request.hpp"

namespace brivel {

// Takes the call over. Returns false for a name that is not one of the shell's commands
// (the framework then answers "Command <name> not found").
bool invoke_handler(fw::InvokeRequest& request);

}  // namespace brivel
