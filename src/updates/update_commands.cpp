#include "src/updates/update_commands.hpp"

namespace brivel {

// The update cycle is not part of this build: both commands answer the page plainly instead
// of pretending to look or install.
fw::Result<nlohmann::json> update_check(fw::AppHandle) { return fw::fail("updates are not built yet"); }

fw::Status update_restart(fw::AppHandle) { return fw::fail("updates are not built yet"); }

}  // namespace brivel
