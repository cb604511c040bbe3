/*
 * Runs a page inside a GTK window through WebKitGTK and blocks on the main loop until a window
 * close, a signal or an exit request ends it. run_window creates the host, hands it to on_start,
 * loads the start page, and tears everything down after the loop. The page reaches the program
 * through WebKit callbacks for asset loads, script messages and navigations. Host calls that touch
 * the page are posted to the main loop, since GTK and WebKit objects belong to its thread. Without
 * KIRU_HAVE_WINDOW, stubs report that there is no window.
 */
#include "platform/webview/window.h"

#if KIRU_HAVE_WINDOW

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <optional>
#include <utility>

#include "common/log.h"
#include "platform/webview/asset_protocol.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::platform::webview::window"

namespace kiru::platform::webview {
namespace {

// Must equal the detail after "::" in the signal name that create() connects to; if the two
// differ, on_script_message is not called.
constexpr const char* HANDLER_NAME = "kiru";

// Runs `fn` once on the main loop's thread. Safe from any thread.
void post_to_main(std::function<void()> fn) {
  // The function moves to the heap because it has to outlive this call. The destroy notifier below
  // deletes it, and with it any captured host pointer, when the source is removed after its single
  // run.
  auto* owned = new std::function<void()>(std::move(fn));
  // Default priority puts this work ahead of idle work such as redraws. Sources of equal priority
  // run in the order they were added, so two emits from one thread keep their order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The origin alone or followed by '/' passes. The origin followed by, say, ".example" fails, which
// a plain prefix test would accept although it names a different host. An empty address fails too.
bool is_app_uri(std::string_view uri) {
  return uri.starts_with(APP_ORIGIN) &&
         (uri.size() == APP_ORIGIN.size() || uri[APP_ORIGIN.size()] == '/');
}

// Takes ownership of `error`, so the message is copied out before the free. A null error or a null
// message gives the fixed text.
std::string script_error_text(GError* error) {
  std::string text = error && error->message ? error->message : "script failed";
  if (error) g_error_free(error);
  return text;
}

// Must be owned by a shared_ptr before any posting method is called, since each posted closure
// holds shared_from_this(). WebKit and GTK callbacks get the raw pointer instead, which is valid
// because run_window keeps its own reference until teardown() has finished. The class has no
// destructor of its own, so the GTK references are dropped only by teardown().
class GtkHost final : public WindowHost, public std::enable_shared_from_this<GtkHost> {
 public:
  explicit GtkHost(WindowOptions options) : options_(std::move(options)) {}

  // Main thread only, from here to teardown().
  Status create();
  void teardown();
  int exit_code() const { return exit_code_.value_or(0); }

  void emit(std::string_view event, const json::Value& payload) override {
    // The views and references are turned into owned strings here, because the caller's data may
    // be gone by the time the closure runs.
    post_to_main([self = shared_from_this(), event = std::string(event),
                  payload = json::dump(payload)] { self->deliver(event, payload); });
  }

  void request_exit(int code) override {
    // Posted even from the main thread, so an exit requested inside on_start waits until
    // gtk_main() is running and can be ended.
    post_to_main([self = shared_from_this(), code] { self->quit(code); });
  }

  void evaluate(std::string body, std::function<void(Result<std::string>)> done) override {
    post_to_main([self = shared_from_this(), body = std::move(body), done = std::move(done)] {
      // Tested when the closure runs, not when evaluate() was called, because teardown() may have
      // cleared the view in between.
      if (!self->view_) return done(fail("the window is closed"));
      auto* owned = new std::function<void(Result<std::string>)>(std::move(done));
      webkit_web_view_call_async_javascript_function(
          self->view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the function allocated below, so it is freed on the failure path as well
            // as on success.
            std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) return (*cb)(fail(script_error_text(error)));
            // A script that returns nothing yields undefined, which has no JSON form; it is
            // answered as "null", as is any other value that cannot be converted.
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            std::string out = text ? text : "null";
            g_free(text);
            g_object_unref(value);
            (*cb)(std::move(out));
          },
          owned);
    });
  }

  void navigate(std::string uri) override {
    post_to_main([self = shared_from_this(), uri = std::move(uri)] {
      if (!self->view_) return;
      // Set before the load starts, because on_decide_policy compares the coming navigation with
      // it. A second navigate() before that decision replaces the first address.
      self->own_navigation_ = uri;
      webkit_web_view_load_uri(self->view_, uri.c_str());
    });
  }

  // The first code wins: quit(3) followed by quit(0) exits with 3. Clearing running_ makes
  // gtk_main_quit() run once, however many stop requests arrive.
  void quit(int code) {
    if (!exit_code_) exit_code_ = code;
    if (running_) {
      running_ = false;
      gtk_main_quit();
    }
  }

  void set_running() { running_ = true; }

  // The page is loaded even when the window stays hidden, so its scripts can run and receive
  // events. The view is shown separately because showing a GTK window does not show its children.
  void show(const std::string& start_uri) {
    webkit_web_view_load_uri(view_, start_uri.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    if (!options_.settings.visible) return;
    gtk_widget_show(window_);
    if (options_.settings.focus) gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  void deliver(const std::string& event, const std::string& payload_json);
  std::string current_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }

  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The address given to navigate() and not yet let through; empty when none is waiting.
  std::string own_navigation_;
  std::optional<int> exit_code_;
  bool running_ = false;
};

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  ResolvedAsset resolved = resolve_asset(*self->options_.assets, path ? path : "");
  // A missing asset and a failed decompression both end in the error branch below; the page sees a
  // failed load, not a response with status 404.
  Result<std::string> body =
      resolved.asset ? decompress(*resolved.asset) : fail("not found: " + resolved.key);
  if (!body) {
    GError* error = g_error_new_literal(g_quark_from_static_string("kiru-asset"), 404,
                                        body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes object points into this heap string instead of copying it, and deletes it when the
  // last reference goes, which may be after this function returns if WebKit is still reading.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // Copied into a string to get the terminating NUL that the C call needs.
  std::string type(content_type(resolved.key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These three drop only the local references; the request, the response and the stream hold
  // their own for as long as they need them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkHost::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  std::string uri = self->current_uri();
  bool local = is_app_uri(uri);
  char* text = jsc_value_to_json(value, 0);
  std::optional<json::Value> message = text ? json::parse(text) : std::nullopt;
  g_free(text);
  const json::Value* name = message ? json::find(*message, "name") : nullptr;
  if (!message || !message->is_object() || !name || !name->is_string()) {
    webkit_script_message_reply_return_error_message(
        reply, "a call must be {name: NAME, args: VALUE}");
    // TRUE tells WebKit that the reply is dealt with here, for refusals as well as for calls
    // answered later.
    return TRUE;
  }
  // Other pages reach no command of ours; their "plugin:" calls meet the access list.
  if (!local && !name->get<std::string>().starts_with(PLUGIN_PREFIX)) {
    log::warn(LOG_TARGET, "refused a command call from a page outside the app");
    webkit_script_message_reply_return_error_message(
        reply, "call refused: only the app's own pages may invoke commands");
    return TRUE;
  }
  // The page's address is passed on only for a page outside the app; the app's own pages carry
  // nullopt.
  Caller caller{self->options_.settings.label, self->options_.settings.label,
                local ? std::nullopt : std::optional<std::string>(uri)};
  // A missing "args" and an explicit null both become an empty object, so {name: "x"} and {name:
  // "x", args: null} are the same call.
  json::Value args = json::Value::object();
  if (const json::Value* given = json::find(*message, "args"); given && !given->is_null()) {
    args = *given;
  }

  // The page's promise stays open until the answer comes back to this thread.
  webkit_script_message_reply_ref(reply);
  // The context is kept alive along with the reply, because building the answer string needs it
  // after this handler has returned.
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // May be called on any thread, so the JavaScript work is posted. It must be called exactly once:
  // each call drops both references, and without a call they would stay held and the promise open.
  Reply answer = [reply, js](bool ok, std::string text) {
    post_to_main([reply, js, ok, text = std::move(text)] {
      if (ok) {
        // The page's promise resolves with a string that holds JSON text, not with the parsed
        // value.
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  self->options_.invoke(*self, caller, name->get<std::string>(), std::move(args),
                        std::move(answer));
  return TRUE;
}

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The host's own load of another origin is let through once.
    bool own = !self->own_navigation_.empty() && uri == self->own_navigation_;
    if (own) self->own_navigation_.clear();
    if (own || is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // New-window requests also end here, so none opens a second view; one for an app address is
  // simply dropped.
  webkit_policy_decision_ignore(decision);
  if (!is_app_uri(uri) && self->options_.open_external) self->options_.open_external(uri);
  return TRUE;
}

void GtkHost::deliver(const std::string& event, const std::string& payload_json) {
  // Events are for the app's own pages only.
  if (!view_ || !is_app_uri(current_uri())) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Event and payload travel as script arguments rather than being pasted into the source, so
  // quotes or line breaks in them cannot change the script. Both arrive as strings. The dictionary
  // takes over the floating references, and the call takes over the finished dictionary.
  g_variant_dict_insert_value(&args, "event", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&args, "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_,
      "const k = window.__KIRU__; if (k && typeof k.__deliver === 'function') "
      "k.__deliver(event, payload);",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

Status GtkHost::create() {
  // An ephemeral context keeps cookies, storage and cache in memory, so nothing carries over to
  // the next run.
  context_ = webkit_web_context_new_ephemeral();
  // Makes WebKit treat the app's scheme like https, which matters for features limited to secure
  // contexts and for mixed-content checks.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_), std::string(APP_SCHEME).c_str());
  webkit_web_context_register_uri_scheme(context_, std::string(APP_SCHEME).c_str(),
                                         &GtkHost::on_scheme_request, this, nullptr);

  content_ = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content_, "script-message-with-reply-received::kiru",
                   G_CALLBACK(&GtkHost::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_, HANDLER_NAME, nullptr)) {
    return fail("cannot register the script-message handler");
  }

  // The context and the content manager can be set only at construction, so both must be complete
  // by now.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  // Turns the floating reference into one owned here; the view therefore survives the destruction
  // of the window that contains it.
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);

  const WindowSettings& s = options_.settings;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), s.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), s.label.c_str());
  gtk_widget_set_name(window_, s.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(s.width),
                              static_cast<int>(s.height));
  if (s.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_window_set_resizable(GTK_WINDOW(window_), s.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), s.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), s.focus);
  if (!s.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     // Closing only ends the loop. The code is 0 unless an earlier request has
                     // already set one.
                     static_cast<GtkHost*>(data)->quit(0);
                     return TRUE;  // torn down after the loop
                   }),
                   this);
  return ok();
}

// Each member is tested and then cleared, so this works after create() has failed halfway and does
// nothing on a second call. The window goes first, which detaches the view while view_ still holds
// a reference. A null view_ is what deliver(), evaluate() and navigate() check for.
void GtkHost::teardown() {
  if (window_) {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    window_ = nullptr;
  }
  if (view_) {
    g_object_unref(view_);
    view_ = nullptr;
  }
  if (content_) {
    g_object_unref(content_);
    content_ = nullptr;
  }
  if (context_) {
    g_object_unref(context_);
    context_ = nullptr;
  }
}

// GLib runs this from the main loop, not inside the real signal handler, so calling GTK is
// allowed. Keeping the source means a second Ctrl+C is caught too, and the ids are still valid
// when run_window removes them.
gboolean on_stop_signal(gpointer data) {
  static_cast<GtkHost*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool window_available() { return true; }

Result<int> run_window(WindowOptions options) {
  if (!options.assets) return fail("the window has no page to show");
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  std::string start = fmt::format("{}/{}", APP_ORIGIN, options.settings.start_page);
  // Taken out before the options move into the host, which has no use for it.
  auto on_start = std::move(options.on_start);
  auto host = std::make_shared<GtkHost>(std::move(options));
  if (auto created = host->create(); !created) {
    host->teardown();
    return fail(std::move(created.error()));
  }
  guint sigint = g_unix_signal_add(SIGINT, on_stop_signal, host.get());
  guint sigterm = g_unix_signal_add(SIGTERM, on_stop_signal, host.get());

  // Must come before the loop: quit() calls gtk_main_quit() only while this flag is set, and
  // without it a stop request would record its code but leave the loop running.
  host->set_running();
  if (on_start) on_start(host);
  host->show(start);
  gtk_main();

  // The signal sources hold a raw host pointer, so they are removed before the host can go away.
  g_source_remove(sigint);
  g_source_remove(sigterm);
  host->teardown();
  return host->exit_code();
}

}  // namespace kiru::platform::webview

#else  // no desktop window in this build

namespace kiru::platform::webview {

bool window_available() { return false; }

// The options are ignored, and the caller gets an error result instead of an exit code.
Result<int> run_window(WindowOptions) {
  return fail("this build of Kiru has no desktop window");
}

}  // namespace kiru::platform::webview

#endif

#undef LOG_TARGET
