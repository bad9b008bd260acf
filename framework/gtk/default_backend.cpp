// The backend of a program linked with the gtk library, apart from the backend itself so that
// one program can hold both backends (the conformance tests do).
#include "framework/gtk/gtk_backend.hpp"

namespace fw {
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<gtk::GtkBackend>(); }
}  // namespace fw
