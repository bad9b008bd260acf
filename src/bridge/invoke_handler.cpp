#include "src/bridge/invoke_handler.hpp"

namespace brivel {

// The shell's commands are added here as they are built; none answers yet, so every call
// that passes the access check is reported as not found.
bool invoke_handler(fw::InvokeRequest&) { return false; }

}  // namespace brivel
