// The backend of a program linked with the headless library, apart from the backend itself so
// that one program can hold both backends (the conformance tests do).
#include "framework/headless/headless_backend.hpp"

namespace fw {
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<headless::HeadlessBackend>(); }
}  // namespace fw
