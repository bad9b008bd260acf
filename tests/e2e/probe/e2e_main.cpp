// The shell as end-to-end tests run it: the real application, built with a short readiness
// deadline, plus a probe that prints what each finished page rendered as one line
// "[probe] {json}" on standard output, and the first menu pick that reaches each page.
#include <cstdio>
#include <string>

#include "framework/gtk/page_probe.hpp"
#include "src/run.hpp"

namespace {

constexpr const char* kProbeScript = R"JS((() => {
  const facts = { label: '', url: location.href, title: document.title, api: typeof window.brivel };
  const text = document.getElementById('boot-text');
  facts.bootText = text ? text.textContent : null;
  facts.background = getComputedStyle(document.documentElement).backgroundColor;
  const spinner = document.querySelector('#boot > :first-child');
  facts.spinnerAnimation = spinner ? getComputedStyle(spinner).animationName : null;
  const drag = document.querySelector('[data-fw-drag-region]');
  facts.dragRegionHeight = drag ? drag.getBoundingClientRect().height : null;
  // A style element without the page's nonce must be refused by the policy.
  if (document.body) {
    const target = document.createElement('div');
    target.id = 'csp-probe';
    document.body.appendChild(target);
    const style = document.createElement('style');
    style.textContent = '#csp-probe { width: 123px; }';
    document.head.appendChild(style);
    facts.unnoncedStyleApplied = getComputedStyle(target).width === '123px';
    style.remove();
    target.remove();
  }
  return JSON.stringify(facts);
})())JS";

void on_evaluated(GObject* source, GAsyncResult* result, gpointer label_data) {
  std::string label = static_cast<const char*>(label_data);
  g_free(label_data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::printf("[probe] {\"label\":\"%s\",\"error\":\"evaluation failed\"}\n", label.c_str());
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    std::string line = text ? text : "{}";
    g_free(text);
    g_object_unref(value);
    line.replace(line.find("\"label\":\"\""), 10, "\"label\":\"" + label + "\"");
    std::printf("[probe] %s\n", line.c_str());
  }
  std::fflush(stdout);
}

// Resolves with the detail of the next "brivel:menu" event that reaches the page.
constexpr const char* kMenuProbeBody =
    "return await new Promise((resolve) => window.addEventListener('brivel:menu', "
    "(event) => resolve(String(event.detail)), { once: true }));";

struct MenuProbe {
  std::string label;
  std::string url;
};

// Prints "[probe-menu] {label} {url} {detail}" for the first menu pick that reaches a page; a
// page that goes first prints nothing.
void on_menu_pick(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<MenuProbe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    char* detail = jsc_value_to_string(value);
    std::printf("[probe-menu] %s %s %s\n", probe->label.c_str(), probe->url.c_str(), detail ? detail : "");
    std::fflush(stdout);
    g_free(detail);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  delete probe;
}

}  // namespace

int main() {
  fw::gtk::set_page_probe([](WebKitWebView* view, const std::string& label, const std::string& url) {
    // The moment the load finished, before the probe's own script runs (benchmarks time it).
    std::printf("[probe-loaded] %s %s\n", label.c_str(), url.c_str());
    std::fflush(stdout);
    webkit_web_view_evaluate_javascript(view, kProbeScript, -1, nullptr, nullptr, nullptr, on_evaluated,
                                        g_strdup(label.c_str()));
    webkit_web_view_call_async_javascript_function(view, kMenuProbeBody, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_menu_pick, new MenuProbe{label, url});
  });
  brivel::run();
}
