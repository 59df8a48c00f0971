// A bare WebKitGTK web view for running page scripts against DOM fixtures in the real
// engine: document-start scripts, a page, and async function bodies whose results come
// back as JSON.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::testing {

class Engine {
 public:
  static bool available() {
    static const bool ok = std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    return ok;
  }

  // `scripts` run at document start, in order, before the page's own.
  Engine(const std::vector<std::string>& scripts, const std::string& html) {
    content_ = webkit_user_content_manager_new();
    for (const auto& script : scripts) {
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_, user_script);
      webkit_user_script_unref(user_script);
    }
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    webkit_web_view_load_html(view_, html.c_str(), "https://desk.test/desk");
    wait([this] { return loaded_; });
  }
  ~Engine() {
    gtk_widget_destroy(window_);
    g_object_unref(content_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs an async function body; its (awaited) return value, passed through
  // JSON.stringify in the page. A rejection comes back as {"rejected": reason}.
  nlohmann::json run(const std::string& body) {
    const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                                "})()); } catch (e) { return JSON.stringify({rejected: "
                                "typeof e === 'string' ? e : String(e)}); }";
    result_.reset();
    done_ = false;
    webkit_web_view_call_async_javascript_function(view_, wrapped.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_result, this);
    wait([this] { return done_; });
    return result_.value_or(nlohmann::json("no result"));
  }

 private:
  template <class Done>
  void wait(Done done) {
    bool timed_out = false;
    const guint timer = g_timeout_add(
        10000,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Engine*>(self)->loaded_ = true;
  }

  static void on_result(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Engine*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value) {
      if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        self->result_ = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
      }
      g_object_unref(value);
    } else {
      self->result_ = nlohmann::json{{"engine_error", error ? error->message : "?"}};
      g_clear_error(&error);
    }
    self->done_ = true;
  }

  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool loaded_ = false, done_ = false;
  std::optional<nlohmann::json> result_;
};

// A stand-in for the bridge object: records every invoke and answers with
// `window.__reply(command, args)`, by default a refusal like the shell's.
inline std::string bridge_stub_script(std::string_view bridge_object) {
  return "window['" + std::string(bridge_object) + R"JS('] = {
    calls: [],
    invoke(command, args) {
      this.calls.push({ command, args: args === undefined ? null : args });
      return window.__reply(command, args);
    },
  };
  window.__reply = (command) => Promise.reject("Command " + command + " not allowed by ACL");
  window.__unhandled = 0;
  window.addEventListener("unhandledrejection", () => { window.__unhandled++; });
)JS";
}

}  // namespace morvane::testing
