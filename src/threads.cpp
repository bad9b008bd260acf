#include "src/threads.hpp"

#include <system_error>
#include <thread>

#include "framework/base/fatal.hpp"

namespace brivel {

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fw::fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace brivel
