#include "src/updates/update_thread.hpp"

namespace brivel {

// Looking for updates arrives with the update cycle; until then the thread has nothing to do.
void update_check_thread_main(fw::AppHandle, std::stop_token) {}

}  // namespace brivel
