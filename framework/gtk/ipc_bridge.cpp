/*
 * Connects page scripts to the application through three parts on one content manager: the page
 * API script in the page's world, a relay script in an isolated world, and a message handler with
 * replies registered in that world. A page call becomes a fw-ipc-request DOM event carrying JSON
 * text. The relay forwards it to the handler together with its document URL. on_message builds an
 * IpcMessage whose reply function sends back an {ok, value} envelope, which the relay dispatches
 * as fw-ipc-reply so the page can settle the promise with the matching id. The window label and
 * the deliver function live in a BridgeState owned by the signal connection.
 */
#include "framework/gtk/ipc_bridge.hpp"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "framework/assets/page_conventions.hpp"
#include "framework/gtk/asset_scheme.hpp"
#include "framework/acl/command_key.hpp"

namespace fw::gtk {
namespace {

// The isolated world that both the relay script and the message handler use; the two must name the
// same world.
constexpr const char* kWorldName = "fw-ipc-relay";
// Must match window.webkit.messageHandlers.fw_ipc in the relay script and the signal detail built
// below.
constexpr const char* kHandlerName = "fw_ipc";

// Runs in the page's own world: the API pages use, and the drag regions of packaged pages.
// Requests and replies cross to the relay as JSON text in DOM events, since object values do
// not survive the trip between script worlds.
std::string page_api_script(const std::string& api_name) {
  // The script returns early if the API property already exists, so a second injection, or a page
  // that defined the name first, leaves it unchanged. Each call gets a fresh id in pending, which
  // is removed when its reply arrives; replies with unknown ids are ignored. Byte arguments are
  // converted in chunks of 32768 bytes because fromCharCode.apply takes one argument per byte. A
  // primary press inside a drag-region element starts a window drag, or toggles maximize on a
  // double click.
  std::string script = R"JS((() => {
  const API = @API@;
  if (Object.prototype.hasOwnProperty.call(window, API)) return;
  const pending = new Map();
  let nextId = 1;
  document.addEventListener('fw-ipc-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch (_) { return; }
    const entry = pending.get(message.id);
    if (!entry) return;
    pending.delete(message.id);
    let reply;
    try { reply = JSON.parse(message.reply); } catch (_) { entry.reject('invalid IPC reply'); return; }
    if (reply.ok) entry.resolve(reply.value); else entry.reject(reply.value);
  });
  // An ArrayBuffer or a typed array travels as raw bytes (base64 in the message); anything
  // else as the named arguments, a JSON object.
  const toBase64 = window.btoa.bind(window);
  const fromCharCode = String.fromCharCode;
  const bytesOf = (args) => {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  };
  const base64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return toBase64(text);
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let payload;
    try {
      const bytes = bytesOf(args);
      payload = bytes ? JSON.stringify({ cmd, bytes: base64(bytes) })
                      : JSON.stringify({ cmd, args: args === undefined ? {} : args });
    } catch (error) {
      reject(String(error));
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('fw-ipc-request', { detail: JSON.stringify({ id, payload }) }));
  });
  Object.defineProperty(window, API, { value: Object.freeze({ invoke }), enumerable: false });
  const DRAG = '[@DRAG@]';
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element) || !event.target.closest(DRAG)) return;
    event.preventDefault();
    invoke(event.detail === 2 ? @TOGGLE_MAXIMIZE@ : @START_DRAGGING@).catch(() => {});
  });
})();)JS";
  // Replaces the first occurrence of the marker; each marker appears once in the script.
  auto fill = [&script](std::string_view marker, const std::string& value) {
    script.replace(script.find(marker), marker.size(), value);
  };
  // Values go into the script as JSON string literals, whatever they hold.
  auto literal = [](const std::string& text) {
    // ensure_ascii escapes every non-ASCII character, and invalid UTF-8 is replaced instead of
    // throwing, so any text becomes a single quoted literal; for example, app becomes "app".
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  fill("@API@", literal(api_name));
  fill("@TOGGLE_MAXIMIZE@", literal(acl::facility_command_key("window", "internal_toggle_maximize")));
  fill("@START_DRAGGING@", literal(acl::facility_command_key("window", "start_dragging")));
  // The attribute name is inserted as it is, inside the quoted selector '[...]', not as a JSON
  // literal.
  fill("@DRAG@", std::string(assets::kDragRegionAttribute));
  return script;
}

// Runs in the isolated world of the top frame only.
constexpr const char* kRelayScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.fw_ipc;
  document.addEventListener('fw-ipc-request', (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch (_) { return; }
    if (typeof request.id !== 'number' || typeof request.payload !== 'string') return;
    const answer = (reply) => document.dispatchEvent(
      new CustomEvent('fw-ipc-reply', { detail: JSON.stringify({ id: request.id, reply }) }));
    handler.postMessage({ url: document.URL, payload: request.payload })
      .then(answer, (error) => answer(JSON.stringify({ ok: false, value: String(error) })));
  });
})();)JS";

// Per-manager data for on_message, freed by the destroy notify of the signal connection.
struct BridgeState {
  std::string window_label;
  std::function<void(IpcMessage)> deliver;
};

// The string value of `object[name]`; nothing when `object` is no object or the value no string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  // A value that is not an object gives nothing, with no property lookup attempted.
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (value && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    if (raw) text = raw;
    g_free(raw);
  }
  // The property arrives as a new reference and the string as a new allocation; both are released
  // here whatever the outcome.
  if (value) g_object_unref(value);
  return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<BridgeState*>(data);

  // The relay's reply channel: kept alive until the call is answered.
  webkit_script_message_reply_ref(reply);
  // The context is held as well, because the reply value must be created in it whenever the answer
  // comes, which may be after this handler returns.
  JSCContext* js_context = jsc_value_get_context(message);
  g_object_ref(js_context);
  // Shared by every copy of send, so only the first reply goes out and both references are
  // released once; later calls do nothing.
  auto answered = std::make_shared<bool>(false);
  auto send = [reply, js_context, answered](bool ok, const std::string& json) {
    if (*answered) return;
    *answered = true;
    // json must already be JSON text: send(false, "\"invalid IPC message\"") yields
    // {"ok":false,"value":"invalid IPC message"}, which the relay passes on as the reply string
    // for the page to parse.
    std::string envelope = std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + json + "}";
    JSCValue* value = jsc_value_new_string(js_context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js_context);
  };

  // The relay posts {url, payload}: two strings, read as they are. The payload's size and
  // form are the router's to judge.
  std::optional<std::string> url = string_property(message, "url");
  std::optional<std::string> payload = string_property(message, "payload");
  // A malformed message is answered at once and never reaches deliver.
  if (!url || !payload) {
    send(false, "\"invalid IPC message\"");
    return TRUE;
  }
  IpcMessage call;
  call.window_label = state->window_label;
  // Each window here holds one view, so the view carries the window's label.
  call.webview_label = state->window_label;
  call.top_frame = true;  // only the top frame's relay can reach this handler
  call.page_url = std::move(*url);
  // Whether a page is packaged is judged from the URL the relay stamped, not from anything in the
  // payload.
  call.from_packaged_page = is_packaged_page_url(call.page_url);
  call.payload = std::move(*payload);
  call.reply = send;
  state->deliver(std::move(call));
  // TRUE tells WebKit that the answer will come through reply, now or later.
  return TRUE;
}

}  // namespace

void install_ipc_bridge(WebKitUserContentManager* manager, const std::string& api_name, std::string window_label,
                        std::function<void(IpcMessage)> deliver) {
  std::string api = page_api_script(api_name);
  // Both scripts are injected at document start into the top frame only, so the API exists before
  // page scripts run. The page script goes into the page's own world and the relay into
  // kWorldName.
  WebKitUserScript* page_script =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, page_script);
  webkit_user_script_unref(page_script);

  WebKitUserScript* relay = webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorldName,
                                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_script_unref(relay);

  // Owned by the signal connection: the destroy notify deletes it when the handler is disconnected
  // or the manager is finalized.
  auto* state = new BridgeState{std::move(window_label), std::move(deliver)};
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), state,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeState*>(data); },
                        GConnectFlags(0));
  // Registering the handler in the isolated world keeps window.webkit.messageHandlers.fw_ipc out
  // of the page's own world.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kWorldName);
}

}  // namespace fw::gtk
