#include "framework/gtk/ipc_bridge.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "framework/assets/page_conventions.hpp"
#include "framework/gtk/asset_scheme.hpp"
#include "framework/ipc/ipc_call.hpp"

namespace fw::gtk {
namespace {

constexpr const char* kWorldName = "fw-ipc-relay";
constexpr const char* kHandlerName = "fw_ipc";

// Runs in the page's own world: the API pages use, and the drag regions of packaged pages.
// Requests and replies cross to the relay as JSON text in DOM events, since object values do
// not survive the trip between script worlds.
std::string page_api_script(const std::string& api_name) {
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
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let payload;
    try {
      payload = JSON.stringify({ cmd, args: args === undefined ? {} : args });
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
    invoke(event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging')
      .catch(() => {});
  });
})();)JS";
  auto fill = [&script](std::string_view marker, const std::string& value) {
    script.replace(script.find(marker), marker.size(), value);
  };
  // The name is the application's: written as a JSON string literal, whatever it holds.
  fill("@API@", nlohmann::json(api_name).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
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
    handler.postMessage(JSON.stringify({ url: document.URL, payload: request.payload }))
      .then(answer, (error) => answer(JSON.stringify({ ok: false, value: String(error) })));
  });
})();)JS";

struct BridgeState {
  std::string window_label;
  std::function<void(IpcMessage)> deliver;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<BridgeState*>(data);
  char* raw = jsc_value_to_string(message);
  std::string text = raw ? raw : "";
  g_free(raw);

  // The relay's reply channel: kept alive until the call is answered.
  webkit_script_message_reply_ref(reply);
  JSCContext* js_context = jsc_value_get_context(message);
  g_object_ref(js_context);
  auto answered = std::make_shared<bool>(false);
  auto send = [reply, js_context, answered](bool ok, const std::string& json) {
    if (*answered) return;
    *answered = true;
    std::string envelope = std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + json + "}";
    JSCValue* value = jsc_value_new_string(js_context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js_context);
  };

  // Refuse oversized messages before parsing anything: a huge parse would freeze the window.
  if (text.size() > kMaxIpcPayloadBytes + 64 * 1024) {
    send(false, "\"invalid IPC message: too large\"");
    return TRUE;
  }
  nlohmann::json envelope = nlohmann::json::parse(text, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("url") || !envelope["url"].is_string() ||
      !envelope.contains("payload") || !envelope["payload"].is_string()) {
    send(false, "\"invalid IPC message\"");
    return TRUE;
  }
  IpcMessage call;
  call.window_label = state->window_label;
  call.webview_label = state->window_label;
  call.top_frame = true;  // only the top frame's relay can reach this handler
  call.page_url = envelope["url"].get<std::string>();
  call.from_packaged_page = is_packaged_page_url(call.page_url);
  call.payload = envelope["payload"].get<std::string>();
  call.reply = send;
  state->deliver(std::move(call));
  return TRUE;
}

}  // namespace

void install_ipc_bridge(WebKitUserContentManager* manager, const std::string& api_name, std::string window_label,
                        std::function<void(IpcMessage)> deliver) {
  std::string api = page_api_script(api_name);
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

  auto* state = new BridgeState{std::move(window_label), std::move(deliver)};
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), state,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeState*>(data); },
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kWorldName);
}

}  // namespace fw::gtk
