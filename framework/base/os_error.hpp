// The text of an operating-system error number, in one wording everywhere:
// "No such file or directory (os error 2)". Thread-safe.
#pragma once

#include <string>

namespace fw {

std::string os_error_text(int error_number);

}  // namespace fw
