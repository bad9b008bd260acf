#include "framework/updater/http_client.hpp"

#include <mutex>
#include <new>

#include <curl/curl.h>

namespace fw::updater {
namespace {

void global_init_once() {
  // curl_global_init is not thread-safe in every libcurl build; once per process is enough.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  CURL* handle = nullptr;
  std::vector<unsigned char>* body = nullptr;
  bool sized = false;
  bool out_of_memory = false;
};

// Appends a chunk; the first one reserves the announced length, so a package is held once
// rather than regrown (and briefly doubled) along the way.
size_t write_body(char* data, size_t, size_t length, void* raw) {
  auto* sink = static_cast<Sink*>(raw);
  try {
    if (!sink->sized) {
      sink->sized = true;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0) {
        sink->body->reserve(static_cast<size_t>(announced));
      }
    }
    sink->body->insert(sink->body->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return CURL_WRITEFUNC_ERROR;
  } catch (const std::length_error&) {
    sink->out_of_memory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

}  // namespace

std::string status_text(long status) {
  const char* reason = reason_phrase(status);
  return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

Result<std::string> normalize_url(const std::string& url, std::string* scheme) {
  global_init_once();
  CURLU* parsed = curl_url();
  if (!parsed) return fail("out of memory");
  std::string text;
  CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  if (code == CURLUE_OK) {
    char* out = nullptr;
    code = curl_url_get(parsed, CURLUPART_URL, &out, 0);
    if (code == CURLUE_OK) text = out;
    curl_free(out);
    if (code == CURLUE_OK && scheme) {
      char* part = nullptr;
      if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) *scheme = part;
      curl_free(part);
    }
  }
  curl_url_cleanup(parsed);
  if (code != CURLUE_OK) return fail("invalid URL `" + url + "`: " + curl_url_strerror(code));
  return text;
}

Result<HttpResponse> http_get(const HttpRequest& request) {
  global_init_once();
  CURL* handle = curl_easy_init();
  if (!handle) return fail("the HTTP client could not be created");
  HttpResponse response;
  Sink sink{handle, &response.body};
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  // Larger reads than libcurl's 16 KiB default: a package is hundreds of megabytes.
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_cleanup(handle);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    if (sink.out_of_memory) return fail("error reading the response body from " + request.url + ": out of memory");
    std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    return fail("error sending request for url (" + request.url + "): " + detail);
  }
  return response;
}

}  // namespace fw::updater
