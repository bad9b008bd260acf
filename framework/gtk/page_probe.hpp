// A seam for end-to-end test builds: a function called on the main thread whenever a page
// finished loading in any window, with the web view, so a test binary can read what the
// page rendered. Release builds never set it.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace fw::gtk {

using PageProbe = std::function<void(WebKitWebView* web_view, const std::string& label, const std::string& url)>;

void set_page_probe(PageProbe probe);
const PageProbe& page_probe();

}  // namespace fw::gtk
