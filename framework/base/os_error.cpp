#include "framework/base/os_error.hpp"

#include <system_error>

namespace fw {

std::string os_error_text(int error_number) {
  // system_category().message goes through strerror_r, unlike strerror, which may share
  // one buffer between threads.
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace fw
