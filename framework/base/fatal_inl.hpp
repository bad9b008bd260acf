// Template part of fatal.hpp.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace fw {

// Without the catch-all, an exception escaping this noexcept function would call std::terminate
// with no diagnostic line.
template <class F>
void fatal_on_exception(std::string_view what, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    fatal(std::string(what) + " failed: " + e.what());
  } catch (...) {
    fatal(std::string(what) + " failed");
  }
}

}  // namespace fw
