// The reference for the start-up benchmark: the least a WebKitGTK program does to show the
// boot screen (a window, a web view, the page served from the same packaged table under the
// same policy). Prints "[bare] loaded" when the page finished loading.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "brivel_packaged_assets.hpp"
#include "config/app_config.hpp"
#include "framework/assets/content_security.hpp"

namespace {

// The table is a function-local static. It is built on the first request and then reused, and C++
// makes that first construction thread-safe.
fw::assets::EmbeddedAssets& assets() {
  static fw::assets::EmbeddedAssets table(brivel_packaged_assets());
  return table;
}

// Handles every app: request: an unknown path fails with G_IO_ERROR_NOT_FOUND, and a known path is
// answered with the asset's bytes, its MIME type and a Content-Security-Policy header.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto file = assets().get(path);
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body is copied into a string because HTML pages are rewritten with a nonce below.
  std::string body(file->begin(), file->end());
  std::string policy(brivel::config::kContentSecurityPolicy);
  // Only pages ending in .html get a fresh nonce, put into both the body and the policy. Every
  // other file is sent under the configured policy unchanged.
  if (path.ends_with(".html")) {
    std::string nonce = fw::assets::make_nonce();
    body = fw::assets::apply_nonce(body, nonce);
    policy = fw::assets::policy_for_page(policy, nonce, {}, {});
  }
  // g_bytes_new copies the data, so the body string may be destroyed when serve returns.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(fw::assets::mime_type(path)).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references, after the request has been finished with the
  // response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  // The view is built on the context that registered "app", so its loads of app: URLs go through
  // serve.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  // The unary plus turns the capture-free lambda into a plain function pointer, which G_CALLBACK
  // can cast. The flush sends the line at once even when stdout is a pipe and would otherwise be
  // block-buffered.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       std::printf("[bare] loaded\n");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Loading through the app: scheme routes the boot screen through serve above.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
