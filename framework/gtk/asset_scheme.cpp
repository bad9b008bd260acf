/*
 * Answers every request on the asset scheme. serve looks the path up in the packaged assets, and
 * respond wraps the bytes in a WebKit response carrying the policy and cache headers. An HTML page
 * gets a fresh nonce written into its body and into its policy; any other file gets the policy
 * without a nonce. register_asset_scheme connects serve to a web context, with the application
 * context as its user data.
 */
#include "framework/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include "framework/assets/content_security.hpp"
#include "framework/assets/embedded_assets.hpp"

namespace fw::gtk {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             std::string_view content_type, const std::string& policy) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // An empty configured policy sends no Content-Security-Policy header at all.
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // Packaged pages change with the binary only; a stale cached copy must never be served.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const Context& context = *static_cast<const Context*>(user_data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path ? raw_path : "";
  const std::string& csp = context.config.security.csp;

  std::optional<std::vector<unsigned char>> file;
  // Only the one host is ours; anything else under the scheme does not exist.
  if (uri.starts_with(std::string(assets::kAssetOrigin) + "/") && context.assets) file = context.assets->get(path);
  if (!file) {
    respond(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", csp);
    return;
  }
  std::string_view mime = assets::mime_type(path);
  std::string body(file->begin(), file->end());
  std::string policy;
  auto global = context.assets->global_hashes();
  auto page = context.assets->page_hashes(path);
  // The nonce is made for each response, so every load of a page carries a different one in both
  // its markup and its header.
  if (mime.starts_with("text/html")) {
    std::string nonce = assets::make_nonce();
    body = assets::apply_nonce(body, nonce);
    policy = assets::policy_for_page(csp, nonce, global, page);
  } else {
    policy = assets::policy_for_page(csp, std::nullopt, global, page);
  }
  respond(request, 200, "OK", std::move(body), mime, policy);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const Context& context) {
  // The context is passed as user data without a destroy notify, so the scheme never frees it. The
  // const is cast away only to fit the callback's signature, and serve reads it back as const.
  webkit_web_context_register_uri_scheme(web_context, std::string(assets::kAssetScheme).c_str(), serve,
                                         const_cast<Context*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure like https, so the pages get a secure context; local so remote pages cannot load it.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(assets::kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, std::string(assets::kAssetScheme).c_str());
}

}  // namespace fw::gtk
