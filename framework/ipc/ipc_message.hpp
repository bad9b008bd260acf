// One raw command call as a backend receives it from a page, before it is decoded or checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fw {

struct IpcMessage {
  std::string window_label;
  std::string webview_label;
  bool top_frame = false;
  // Where the calling document was loaded from: the framework's own packaged pages, or a
  // remote page with its URL.
  bool from_packaged_page = false;
  std::string page_url;
  // The calling document, as the window numbered it when the call arrived
  // (WebviewWindow::document()).
  std::uint64_t document = 0;
  std::string payload;  // JSON text: {"cmd": "...", "args": {...}} or {"cmd": "...", "bytes": "<base64>"}
  // Settles the page's promise. Main thread only; called at most once.
  using Reply = std::function<void(bool ok, const std::string& json)>;
  Reply reply;
};

}  // namespace fw
