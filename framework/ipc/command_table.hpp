// Where a command key leads: each facility's handler under its name ("plugin:<name>|..."), and
// the application's own handler for every key without the facility prefix. Filled while the
// application is assembled (one thread); read-only afterwards and then safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "framework/ipc/command_call.hpp"

namespace fw {

// Takes a call over. `name` is the command's name within its facility, or the whole key for
// the application. Returns false when it has no such command; the router then answers
// "Command {key} not found" unless the handler answered anyway.
using CommandHandler = std::function<bool(std::string name, CommandCall call)>;

class CommandTable {
 public:
  // Returns false (keeping the first) when a facility of that name is already present.
  bool add_facility(std::string name, CommandHandler handler);
  void set_application(CommandHandler handler);

  struct Route {
    const CommandHandler* handler = nullptr;  // null: no handler for this key
    std::string_view name;                    // points into the key
  };
  Route find(std::string_view key) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> facilities_;
  CommandHandler application_;
};

}  // namespace fw
