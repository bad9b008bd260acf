// The two values of the shell's environment that the server is given explicitly. Read once
// per process, on first use; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace brivel {

struct ServerEnv {
  std::string path;                           // PATH; empty when unset or not valid UTF-8
  std::optional<std::string> imagegen_model;  // ZUZOV_IMAGEGEN_MODEL when set, valid UTF-8 and not empty
};

// The process's ServerEnv, read from the environment the first time it is asked for.
const ServerEnv& read_server_env();

// The rule behind read_server_env, for given raw values (null: the variable is unset).
ServerEnv make_server_env(const char* path, const char* imagegen_model);

}  // namespace brivel
