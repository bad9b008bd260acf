// Serves the packaged assets to web views through the framework's own URI scheme
// ("app://localhost/<path>"), with the content-security policy in the response header and a
// fresh style nonce in every HTML page. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "framework/assets/page_url.hpp"
#include "framework/core/context.hpp"

namespace fw::gtk {

// The page bridge asks this of every call's page.
using assets::is_packaged_page_url;

// Registers the scheme on `web_context`; `context` must outlive it (the application's does).
void register_asset_scheme(WebKitWebContext* web_context, const Context& context);

}  // namespace fw::gtk
