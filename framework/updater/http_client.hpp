// One HTTP GET through libcurl, the whole body read into memory. Certificates and host names
// are always verified; proxies come from libcurl's own reading of ALL_PROXY, HTTP(S)_PROXY and
// NO_PROXY. Blocks the calling thread; safe from any thread (each call has its own handle).
//
// Every exchange is bounded: redirects are followed here, at most ten, each ended as soon as
// its headers are in (a redirect's body is never read); a transfer that receives less than a
// byte a second over a minute ends with libcurl's text (a slow transfer that moves goes on),
// idle connections are probed with TCP keepalive, and a body larger than the request's bound
// is refused, before reading when its length is announced. The body is held once: reserved
// exactly when its length is announced, gathered in pieces otherwise and joined without a
// second full copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::updater {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user_agent;
  std::string ca_pem;  // empty: the system's certificate store; else only these PEM certificates are trusted
  // The largest body accepted, in bytes (whatever the status).
  std::uint64_t max_body_bytes = std::uint64_t{1} << 20;
  // Redirects are followed only to https URLs; otherwise to https and http.
  bool https_redirects_only = true;
  // Sees each piece of the body as it arrives, in order (to hash it while it downloads).
  std::function<void(std::span<const unsigned char>)> on_body;
};

struct HttpResponse {
  long status = 0;
  std::vector<unsigned char> body;
};

// Fails only on transport errors (with libcurl's text), a refused redirect, more than ten
// redirects and a body over the bound; any status is a response. Connection sockets are
// close-on-exec.
Result<HttpResponse> http_get(const HttpRequest& request);

// "500 Internal Server Error": the number and its reason phrase ("<unknown status code>" for
// a number without one).
std::string status_text(long status);

// The URL as libcurl's parser writes it, or the parser's text. `scheme` receives the scheme.
Result<std::string> normalize_url(const std::string& url, std::string* scheme = nullptr);

// For tests only: values that a shipped program never changes.
namespace test_seam {
// How long a transfer may go without a byte (a minute unless a test shortens it).
void set_stall_limit(std::chrono::seconds limit);
// A certificate directory standing in for the system's store (libcurl's own default path
// unless a test names another), so a test can show which store a request trusts.
void set_system_ca_dir(std::string directory);
}  // namespace test_seam

}  // namespace fw::updater
