// One HTTP GET through libcurl, the whole body read into memory. Certificates and host names
// are always verified; proxies come from libcurl's own reading of ALL_PROXY, HTTP(S)_PROXY and
// NO_PROXY. Blocks the calling thread; safe from any thread (each call has its own handle).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::updater {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user_agent;
  std::string ca_file;  // empty: the system's certificate store
};

struct HttpResponse {
  long status = 0;
  std::vector<unsigned char> body;
};

// Fails only on transport errors (with libcurl's text); any status is a response.
Result<HttpResponse> http_get(const HttpRequest& request);

// "500 Internal Server Error": the number and its reason phrase ("<unknown status code>" for
// a number without one).
std::string status_text(long status);

// The URL as libcurl's parser writes it, or the parser's text. `scheme` receives the scheme.
Result<std::string> normalize_url(const std::string& url, std::string* scheme = nullptr);

}  // namespace fw::updater
