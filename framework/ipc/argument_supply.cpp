/*
 * Builds the error texts a page receives and finds a key in the call's arguments; the header's
 * required() and optional() turn a null from lookup into a missing-key error or an empty value.
 */
#include "framework/ipc/argument_supply.hpp"

namespace fw::ipc {

std::string ArgumentSupply::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

std::string ArgumentSupply::missing_reason(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

std::string ArgumentSupply::bytes_payload_reason(std::string_view key) const {
  return "command " + command_ + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// A bytes payload fails for every key before args_ is read. Arguments that are not an object, such
// as an array or null, read as having no keys.
Result<const nlohmann::json*> ArgumentSupply::lookup(std::string_view key) const {
  if (bytes_payload_) return fail(invalid(key, bytes_payload_reason(key)));
  if (!args_.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = args_.find(key);
  if (it == args_.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

}  // namespace fw::ipc
