#include "src/server/server_env.hpp"

#include <cstdlib>
#include <string_view>

#include "src/server/utf8_text.hpp"

namespace brivel {

ServerEnv make_server_env(const char* path, const char* imagegen_model) {
  ServerEnv env;
  if (path != nullptr && is_valid_utf8(path)) env.path = path;
  if (imagegen_model != nullptr && *imagegen_model != '\0' && is_valid_utf8(imagegen_model)) {
    env.imagegen_model = imagegen_model;
  }
  return env;
}

const ServerEnv& read_server_env() {
  // A function-local static is initialised exactly once, even when threads race to it.
  static const ServerEnv env = make_server_env(std::getenv("PATH"), std::getenv("ZUZOV_IMAGEGEN_MODEL"));
  return env;
}

}  // namespace brivel
