// Errors as values: a Result carries either a value or the text of what went wrong.
// Used wherever a failure crosses a thread, a C callback or reaches the page.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace fw {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using std::expected<T, std::string>::expected;
  Result(const std::expected<T, std::string>& other) : std::expected<T, std::string>(other) {}
  Result(std::expected<T, std::string>&& other) : std::expected<T, std::string>(std::move(other)) {}
};

// Shorthand for the failing side: `return fw::fail("no such file");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// A Result that carries no value on success.
using Status = Result<void>;

}  // namespace fw
