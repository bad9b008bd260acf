// Supplying a command's typed arguments from the JSON object a page sent, with the texts the
// page receives when a key is missing, has the wrong type, or the call carried raw bytes
// instead of keys. Pure; safe from any thread.
//
// The application handle (the `app` key) is not read from the page's arguments: a command
// takes it from the call itself (the calling webview), so supplying it never fails and no
// page can name another application.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/base/result.hpp"

namespace fw::ipc {

class ArgumentSupply {
 public:
  // `args` is the call's argument object; `bytes_payload` is set when the call carried raw
  // bytes, which hold no keys at all.
  ArgumentSupply(std::string command, nlohmann::json args, bool bytes_payload = false)
      : command_(std::move(command)), args_(std::move(args)), bytes_payload_(bytes_payload) {}

  // The value under `key`, which must be present and convertible to T.
  template <class T>
  Result<T> required(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return fail(found.error());
    if (*found == nullptr) return fail(invalid(key, missing_reason(key)));
    return convert<T>(key, **found);
  }

  // The value under `key`; absent and JSON null both mean no value.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return fail(found.error());
    if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
    auto value = convert<T>(key, **found);
    if (!value) return fail(value.error());
    return std::optional<T>(std::move(*value));
  }

  const std::string& command() const { return command_; }

  // "invalid args `{key}` for command `{command}`: {reason}"
  std::string invalid(std::string_view key, std::string_view reason) const;
  // "command {command} missing required key {key}"
  std::string missing_reason(std::string_view key) const;
  // "command {command} expected a value for key {key} but the IPC call used a bytes payload"
  std::string bytes_payload_reason(std::string_view key) const;

 private:
  // The value under `key`, null when absent; an error when the call carried bytes.
  Result<const nlohmann::json*> lookup(std::string_view key) const;

  template <class T>
  Result<T> convert(std::string_view key, const nlohmann::json& value) const {
    // The JSON library's own text names the expected and the actual type; the exception stays
    // inside this function.
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& error) {
      return fail(invalid(key, error.what()));
    }
  }

  std::string command_;
  nlohmann::json args_;
  bool bytes_payload_;
};

}  // namespace fw::ipc
