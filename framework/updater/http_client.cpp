#include "framework/updater/http_client.hpp"

#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include <curl/curl.h>

namespace fw::updater {
namespace {

void global_init_once() {
  // curl_global_init is not thread-safe in every libcurl build; once per process is enough.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The seams' values; a shipped program keeps the defaults.
std::atomic<long> stall_seconds{60};
std::mutex system_ca_mutex;
std::string system_ca_dir;  // empty: libcurl's own default

// Filling hundreds of megabytes of fresh memory one 4 KiB page fault at a time costs about as
// much as receiving them; large buffers ask for huge pages instead (only advice: the kernel may
// decline, and nothing changes but the speed).
void prefer_huge_pages(std::vector<unsigned char>& buffer) {
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  if (buffer.capacity() < 4 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The body, held once. With an announced length it is reserved exactly and filled in place;
// without one it is gathered in pieces that grow geometrically, and joined at the end by
// moving each piece into the final buffer and freeing it at once, so the peak stays about one
// body plus one piece rather than the two or three bodies that doubling one buffer costs.
class BodyBuffer {
 public:
  void reserve(std::uint64_t length) {
    whole_.reserve(static_cast<size_t>(length));
    sized_ = true;
    prefer_huge_pages(whole_);
  }

  void append(const unsigned char* data, size_t length) {
    size_ += length;
    if (sized_) {
      whole_.insert(whole_.end(), data, data + length);
      return;
    }
    while (length > 0) {
      if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
        size_t next = pieces_.empty() ? kFirstPiece : std::min(pieces_.back().capacity() * 2, kLargestPiece);
        pieces_.emplace_back().reserve(next);
        prefer_huge_pages(pieces_.back());
      }
      auto& piece = pieces_.back();
      size_t take = std::min(length, piece.capacity() - piece.size());
      piece.insert(piece.end(), data, data + take);
      data += take;
      length -= take;
    }
  }

  std::uint64_t size() const { return size_; }

  std::vector<unsigned char> take() {
    if (sized_ || pieces_.empty()) return std::move(whole_);
    if (pieces_.size() == 1) return std::move(pieces_.front());
    std::vector<unsigned char> joined;
    joined.reserve(static_cast<size_t>(size_));
    for (auto& piece : pieces_) {
      joined.insert(joined.end(), piece.begin(), piece.end());
      std::vector<unsigned char>().swap(piece);
    }
    pieces_.clear();
    return joined;
  }

 private:
  static constexpr size_t kFirstPiece = 64 * 1024;
  static constexpr size_t kLargestPiece = 16 * 1024 * 1024;
  bool sized_ = false;
  std::uint64_t size_ = 0;
  std::vector<unsigned char> whole_;
  std::vector<std::vector<unsigned char>> pieces_;
};

// Redirects are followed here rather than by libcurl, which reads and discards a redirect's
// body on a connection it means to keep: bytes that the size bound never sees and that, since
// they flow, keep the stall limit from firing. Here a redirect ends once its headers are in.
constexpr int kMaxRedirects = 10;

struct Sink {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  BodyBuffer body;
  bool started = false;
  std::string announced;  // the Content-Length of the latest response, as sent
  long status = 0;        // the status of the latest response
  std::string location;   // the Location of the latest response, as sent
  bool redirect = false;  // the response redirects to `location`; its body was not read
  bool too_large = false;
  bool out_of_memory = false;
};

// The value of the header `line` if it is the header `name` (lower case), without the blanks
// around it.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() ||
      !std::equal(name.begin(), name.end(), line.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return std::nullopt;
  }
  std::string_view value = line.substr(name.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  return value;
}

// Keeps the latest response's Content-Length, for the text of a refusal (libcurl does not
// report it once it has refused the length), and its Location. At the end of a redirect's
// headers the transfer stops, so that none of its body is read.
size_t read_header(char* data, size_t, size_t length, void* raw) {
  auto* sink = static_cast<Sink*>(raw);
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    sink->announced.clear();
    sink->location.clear();
    size_t blank = line.find(' ');
    std::string code = blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1, 3));
    sink->status = std::strtol(code.c_str(), nullptr, 10);
  } else if (auto value = header_value(line, "content-length:")) {
    sink->announced = std::string(*value);
  } else if (auto value = header_value(line, "location:")) {
    sink->location = std::string(*value);
  } else if (line == "\r\n" || line == "\n") {
    if (sink->status >= 300 && sink->status <= 399 && !sink->location.empty()) {
      sink->redirect = true;
      return 0;  // ends the transfer here
    }
  }
  return length;
}

// Connection sockets are close-on-exec from the start, so no program started meanwhile (by
// this process's other threads) inherits one.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t write_body(char* data, size_t, size_t length, void* raw) {
  auto* sink = static_cast<Sink*>(raw);
  try {
    if (!sink->started) {
      sink->started = true;
      // libcurl has already refused an announced length above the bound (CURLOPT_MAXFILESIZE_LARGE).
      curl_off_t announced = -1;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced >= 0 && static_cast<std::uint64_t>(announced) <= sink->request->max_body_bytes) {
        sink->body.reserve(static_cast<std::uint64_t>(announced));
      }
    }
    // A body without a length (chunked, or ended by the connection) is stopped at the bound.
    if (length > sink->request->max_body_bytes - std::min(sink->body.size(), sink->request->max_body_bytes)) {
      sink->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    sink->body.append(reinterpret_cast<const unsigned char*>(data), length);
    if (sink->request->on_body) {
      sink->request->on_body(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data), length));
    }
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

namespace {

// Whether `text` is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the byte after the lead
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xbf)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

Result<std::string> normalize_url(const std::string& url, std::string* scheme) {
  global_init_once();
  CURLU* parsed = curl_url();
  if (!parsed) return fail("out of memory");
  std::string text;
  CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  if (code == CURLUE_OK) {
    // libcurl decodes a host's percent-escapes and takes whatever bytes come out. The URL
    // standard reads them as UTF-8, and a host that is not (say "xn--%af-dma") becomes U+FFFD,
    // which no domain may hold: such a host is refused, as a browser refuses it.
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && !is_utf8(host)) code = CURLUE_BAD_HOSTNAME;
    curl_free(host);
  }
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

namespace {

// Where a redirect from `from` to `location` leads, as the URL parser writes it (a relative
// Location is taken against `from`, as libcurl would), and its scheme.
Result<std::string> redirect_target(const std::string& from, const std::string& location, std::string& scheme) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail("out of memory");
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, from.c_str(), 0);
  if (code == CURLUE_OK) {
    code = curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(),
                        CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
  }
  std::string text;
  if (code == CURLUE_OK) {
    char* out = nullptr;
    code = curl_url_get(parsed.get(), CURLUPART_URL, &out, 0);
    if (code == CURLUE_OK) text = out;
    curl_free(out);
  }
  if (code == CURLUE_OK) {
    char* part = nullptr;
    code = curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0);
    if (code == CURLUE_OK) scheme = part;
    curl_free(part);
  }
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return text;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> owned(curl_easy_init(), curl_easy_cleanup);
  if (!owned) return fail("the HTTP client could not be created");
  CURL* handle = owned.get();
  char error[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    curl_slist* longer = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (!longer) return fail("out of memory");
    (void)headers.release();
    headers.reset(longer);
  }
  std::string system_ca;
  {
    std::lock_guard lock(system_ca_mutex);
    system_ca = system_ca_dir;
  }

  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy's answer to CONNECT is not the server's: only the server's headers are seen.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!system_ca.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, system_ca.c_str());
  if (!request.ca_pem.empty()) {
    // The build's certificates replace the system's: libcurl's default file and directory
    // would otherwise still be searched beside them.
    curl_blob blob{const_cast<char*>(request.ca_pem.data()), request.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  // A server that stops sending holds nothing for long: less than one byte a second over the
  // stall limit ends the transfer, while a slow one that moves goes on.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds.load());
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  // Larger reads than libcurl's 16 KiB default: a package is hundreds of megabytes.
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header);

  const std::string sending = "error sending request for url (" + request.url + "): ";
  const std::string reading = "error reading the response body from " + request.url + ": ";
  std::string url = request.url;
  for (int followed = 0;; ++followed) {
    Sink sink;
    sink.handle = handle;
    sink.request = &request;
    error[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
    CURLcode code = curl_easy_perform(handle);

    if (sink.redirect) {
      if (followed == kMaxRedirects) {
        return fail(sending + "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
      }
      std::string scheme;
      auto next = redirect_target(url, sink.location, scheme);
      if (!next) {
        return fail(sending + "the server redirected to `" + sink.location + "`, which is not a URL: " + next.error());
      }
      // An https request that a redirect could move to http would hand a plaintext answer back
      // as if it had come over the verified channel.
      bool allowed = scheme == "https" || (!request.https_redirects_only && scheme == "http");
      if (!allowed) {
        return fail(sending + "the server redirected to " + *next +
                    (request.https_redirects_only ? ", which is not https; only https redirects are followed"
                                                  : ", which is neither https nor http"));
      }
      url = std::move(*next);
      continue;
    }
    if (code != CURLE_OK) {
      std::string limit = std::to_string(request.max_body_bytes);
      if (sink.out_of_memory) return fail(reading + "out of memory");
      if (code == CURLE_FILESIZE_EXCEEDED) {
        return fail(reading + "the response announces " + sink.announced + " bytes, more than the " + limit +
                    " bytes allowed");
      }
      if (sink.too_large) return fail(reading + "the response is larger than the " + limit + " bytes allowed");
      return fail(sending + (error[0] ? std::string(error) : std::string(curl_easy_strerror(code))));
    }
    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = sink.body.take();
    return response;
  }
}

namespace test_seam {

void set_stall_limit(std::chrono::seconds limit) { stall_seconds = static_cast<long>(limit.count()); }

void set_system_ca_dir(std::string directory) {
  std::lock_guard lock(system_ca_mutex);
  system_ca_dir = std::move(directory);
}

}  // namespace test_seam

}  // namespace fw::updater
