// The desktop-window module (kiru-window.so): one GTK window with a WebKitGTK
// view, behind the plain-C table of window_module.h. It links GTK and WebKitGTK
// and nothing of the program, so the program maps them only when it opens a window.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/webview/window_module.h"

// A page call waiting for the program's answer; the page's promise stays open.
struct KiruWindowReply {
  // Both pointers are references taken in on_script_message; reply() drops them and deletes the
  // struct.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

namespace {

// Must equal the detail in the "script-message-with-reply-received::kiru" signal that create()
// connects, or page messages reach no handler.
constexpr const char* HANDLER_NAME = "kiru";

// Runs `fn` once on the main loop's thread. Safe from any thread.
void post_to_main(std::function<void()> fn) {
  // The closure moves to the heap because GLib carries one plain pointer. The destroy callback
  // deletes it once the source is removed, so the task itself must not.
  auto* owned = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The configured size, no larger than the work area of the screen it opens on: a
// window taller than the screen hides the page's lower cards, also once unmaximized.
std::pair<int, int> fitting_size(double width, double height) {
  int w = static_cast<int>(width);
  int h = static_cast<int>(height);
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {w, h};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; its first one is used then.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return {w, h};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // Each side is capped by itself: 1200x900 on a work area of 1366x728 gives 1200x728. A zero side
  // means the area is unknown and leaves the configured value.
  if (area.width > 0) w = std::min(w, area.width);
  if (area.height > 0) h = std::min(h, area.height);
  return {w, h};
}

// Takes over `error`: the message is copied out before the error is freed, so callers must not use
// it afterwards.
std::string script_error_text(GError* error) {
  std::string text = error && error->message ? error->message : "script failed";
  if (error) g_error_free(error);
  return text;
}

// The state here belongs to the main thread and has no lock. Methods meant for other threads only
// post a closure, whose shared_ptr keeps the host alive until it has run; GTK signal handlers get
// the bare `this` instead, so the host must outlast the loop.
class GtkHost final : public std::enable_shared_from_this<GtkHost> {
 public:
  explicit GtkHost(const KiruWindowConfig& config) : config_(config), origin_(config.origin) {}

  // Main thread only, from here to teardown(). The text is why it failed.
  std::optional<std::string> create();
  // Also called after a create() that stopped halfway, so it copes with members that were never
  // set.
  void teardown();
  int exit_code() const { return exit_code_.value_or(0); }

  void emit(std::string event, std::string payload) {
    post_to_main([self = shared_from_this(), event = std::move(event),
                  payload = std::move(payload)] { self->deliver(event, payload); });
  }

  // Posted even from the main thread, so a request made inside `started` waits for gtk_main and
  // then finds a loop to stop.
  void request_exit(int code) {
    post_to_main([self = shared_from_this(), code] { self->quit(code); });
  }

  // `body` is the body of an async function, so it needs `return` to give a value. `done` is
  // called on the main thread, and its text is valid only during that call.
  void evaluate(std::string body, KiruWindowEvalDone done, void* done_context) {
    post_to_main([self = shared_from_this(), body = std::move(body), done, done_context] {
      // The task may run after teardown(), when there is no view; the caller then still gets a
      // failure answer.
      if (!self->view_) {
        constexpr std::string_view closed = "the window is closed";
        return done(done_context, 0, closed.data(), closed.size());
      }
      // WebKit's callback has room for one pointer, so the function and its context travel as a
      // pair.
      auto* pending = new std::pair<KiruWindowEvalDone, void*>(done, done_context);
      webkit_web_view_call_async_javascript_function(
          self->view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owning the pair from here frees it on both the failure and the success path.
            std::unique_ptr<std::pair<KiruWindowEvalDone, void*>> cb(
                static_cast<std::pair<KiruWindowEvalDone, void*>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
              std::string text = script_error_text(error);
              return cb->first(cb->second, 0, text.data(), text.size());
            }
            // undefined has no JSON form, so it is reported as "null": `return 1 + 1` gives "2",
            // while a body without a return gives "null".
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            std::string_view out = text ? std::string_view(text) : std::string_view("null");
            cb->first(cb->second, 1, out.data(), out.size());
            g_free(text);
            g_object_unref(value);
          },
          pending);
    });
  }

  void navigate(std::string uri) {
    post_to_main([self = shared_from_this(), uri = std::move(uri)] {
      if (!self->view_) return;
      // Set before the load starts, because on_decide_policy compares the coming navigation with
      // it and would otherwise hand the address to open_external.
      self->own_navigation_ = uri;
      webkit_web_view_load_uri(self->view_, uri.c_str());
    });
  }

  void present() {
    post_to_main([self = shared_from_this()] {
      if (self->window_) gtk_window_present(GTK_WINDOW(self->window_));
    });
  }

  // The first code wins: quit(3) followed by quit(0) leaves 3. Clearing running_ keeps
  // gtk_main_quit from being called a second time for the same loop.
  void quit(int code) {
    if (!exit_code_) exit_code_ = code;
    if (running_) {
      running_ = false;
      gtk_main_quit();
    }
  }

  // Must come before gtk_main; without it quit() would record a code but leave the loop running.
  void set_running() { running_ = true; }

  // The page loads even when the window stays hidden. The view is shown separately because
  // gtk_widget_show does not reach children, so a later present() brings up a window with its
  // content.
  void show() {
    webkit_web_view_load_uri(view_, config_.start_uri);
    gtk_widget_show(GTK_WIDGET(view_));
    if (!config_.visible) return;
    gtk_widget_show(window_);
    if (config_.focus) gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  bool is_app_uri(std::string_view uri) const {
    return uri.starts_with(origin_) && (uri.size() == origin_.size() || uri[origin_.size()] == '/');
  }
  void deliver(const std::string& event, const std::string& payload_json);
  std::string current_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }

  const KiruWindowConfig& config_;  // outlives the host's time on the main loop
  std::string origin_;
  // This and the next three pointers each hold a reference that teardown() drops. Null means not
  // created yet or already torn down.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The address navigate() is loading, until on_decide_policy lets it through; empty when none is
  // pending.
  std::string own_navigation_;
  // Empty until the first quit(); exit_code() reads that as 0.
  std::optional<int> exit_code_;
  bool running_ = false;
};

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  KiruWindowBuffer body{};
  const char* type = "application/octet-stream";
  // `body` has two uses: the file's bytes when the result is nonzero, the reason for the failure
  // when it is 0.
  const int found = self->config_.load_asset(self->config_.context, path ? path : "", &body, &type);
  if (!found) {
    // The reason is copied first, since release may free the memory it points to.
    std::string reason(body.data ? body.data : "", body.size);
    if (body.release) body.release(body.owner);
    GError* error =
        g_error_new_literal(g_quark_from_static_string("kiru-asset"), 404, reason.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are not copied. A heap copy of the descriptor goes with the GBytes, whose free
  // function calls release once the last reference is gone, which may be well after this handler
  // returns.
  auto* owned = new KiruWindowBuffer(body);
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data, owned->size,
      [](gpointer b) {
        auto* buffer = static_cast<KiruWindowBuffer*>(b);
        if (buffer->release) buffer->release(buffer->owner);
        delete buffer;
      },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only the local references; whatever WebKit still holds keeps the stream and its bytes
  // alive.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkHost::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  // The program decides who may call what from the page's address.
  const std::string uri = self->current_uri();
  // The page's promise stays open until the program answers through reply().
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  // jsc_value_get_context lends the context, so a reference is needed to use it when the answer
  // comes later.
  g_object_ref(js);
  // From the call below on, `pending` belongs to the program, which must pass it to reply()
  // exactly once. It is complete before invoke runs, as the answer may come from another thread
  // right away.
  auto* pending = new KiruWindowReply{reply, js};
  char* text = jsc_value_to_json(value, 0);
  // A value with no JSON form arrives as an empty message. The text is freed after invoke returns,
  // so the program must copy what it keeps.
  std::string_view message = text ? std::string_view(text) : std::string_view();
  self->config_.invoke(self->config_.context, uri.c_str(), message.data(), message.size(),
                       pending);
  g_free(text);
  // TRUE tells WebKit the message was taken and that a reply follows.
  return TRUE;
}

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  // Other decisions, such as those about a response, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The host's own load of another origin is let through once.
    bool own = !self->own_navigation_.empty() && uri == self->own_navigation_;
    // Cleared on use, so a later link in a page to the same address is treated as foreign again.
    if (own) self->own_navigation_.clear();
    if (own || self->is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // What remains is never opened in this view. A foreign address goes to open_external; a
  // new-window request for one of the app's own addresses is just dropped.
  webkit_policy_decision_ignore(decision);
  if (!self->is_app_uri(uri)) self->config_.open_external(self->config_.context, uri.c_str());
  return TRUE;
}

void GtkHost::deliver(const std::string& event, const std::string& payload_json) {
  // Events are for the app's own pages only.
  if (!view_ || !is_app_uri(current_uri())) return;
  // The strings travel as named arguments, not pasted into the script, so quotes or line breaks in
  // them cannot change the code. The payload reaches __deliver as JSON text. A page that has not
  // set up __KIRU__ yet misses the event, as nothing is queued here.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "event", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&args, "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_,
      "const k = window.__KIRU__; if (k && typeof k.__deliver === 'function') "
      "k.__deliver(event, payload);",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The scheme and the message handler are set up before the view exists, so its first load finds
// both. An early return leaves earlier members set; run() then calls teardown().
std::optional<std::string> GtkHost::create() {
  // Ephemeral: cookies, cache and storage are not kept on disk.
  context_ = webkit_web_context_new_ephemeral();
  // Lets pages under the custom scheme count as secure content, as https pages do.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_), config_.scheme);
  webkit_web_context_register_uri_scheme(context_, config_.scheme, &GtkHost::on_scheme_request,
                                         this, nullptr);

  content_ = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive without a listener.
  g_signal_connect(content_, "script-message-with-reply-received::kiru",
                   G_CALLBACK(&GtkHost::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_, HANDLER_NAME, nullptr)) {
    return "cannot register the script-message handler";
  }

  // Both properties can be set only at construction, hence g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  // Takes over the floating reference, so the view outlives its removal from the window and
  // teardown() decides when it goes.
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title);
  gtk_window_set_role(GTK_WINDOW(window_), config_.label);
  gtk_widget_set_name(window_, config_.label);
  const auto [width, height] = fitting_size(config_.width, config_.height);
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  if (config_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_window_set_resizable(GTK_WINDOW(window_), config_.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorations ? TRUE : FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), config_.focus ? TRUE : FALSE);
  // Unregisters the view as a drop target, so dragged files do not reach the page.
  if (!config_.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<GtkHost*>(data)->quit(0);
                     return TRUE;  // torn down after the loop
                   }),
                   this);
  return std::nullopt;
}

// The window goes first, which takes the view out of it; the view goes before the content manager
// and context it uses. Nulling each pointer makes a second call harmless and lets late tasks see
// that the view is gone.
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

// GLib calls this from the main loop, not inside the signal handler, so GTK calls are allowed.
// Continuing keeps the source registered, so its id is still valid when run() removes it.
gboolean on_stop_signal(gpointer data) {
  static_cast<GtkHost*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

// Cuts the text to fit and always ends it when there is room for a byte: size 5 and "cannot open"
// give "cann" plus the terminator.
void write_error(char* error, size_t error_size, std::string_view text) {
  if (error_size == 0) return;
  const size_t n = std::min(text.size(), error_size - 1);
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

}  // namespace

// The handle the program holds: a counted reference to the host.
struct KiruWindowHost {
  std::shared_ptr<GtkHost> host;
  // Starts at 1 for the reference run() itself holds.
  std::atomic<int> refs{1};
};

namespace {

// Blocks the calling thread, which becomes the GTK main thread, until quit(). Returns the exit
// code, or -1 with the reason in `error` if the window could not be set up.
int run(const KiruWindowConfig* config, char* error, size_t error_size) {
  // Unlike gtk_init, the check variant returns on failure instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    write_error(error, error_size, "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
    return -1;
  }
  auto* handle = new KiruWindowHost{std::make_shared<GtkHost>(*config)};
  GtkHost& host = *handle->host;
  if (auto failed = host.create()) {
    host.teardown();
    write_error(error, error_size, *failed);
    // The handle has not been given out yet, so it is deleted without looking at the count.
    delete handle;
    return -1;
  }
  guint sigint = g_unix_signal_add(SIGINT, on_stop_signal, &host);
  guint sigterm = g_unix_signal_add(SIGTERM, on_stop_signal, &host);

  host.set_running();
  // The program gets the handle before the page loads, so it has it by the time the first page
  // call arrives. To use it after run() returns, it must retain it.
  config->started(config->context, handle);
  host.show();
  gtk_main();

  // The signal sources hold a bare pointer to the host, so they go before the handle may be
  // deleted.
  g_source_remove(sigint);
  g_source_remove(sigterm);
  host.teardown();
  // Read before the reference is dropped, as that may destroy the host.
  const int code = host.exit_code();
  if (--handle->refs == 0) delete handle;
  return code;
}

void emit(KiruWindowHost* h, const char* event, size_t event_size, const char* payload,
          size_t payload_size) {
  // The text is copied before the call returns, so callers may free their buffers at once and need
  // no terminator.
  h->host->emit(std::string(event, event_size), std::string(payload, payload_size));
}

void request_exit(KiruWindowHost* h, int code) { h->host->request_exit(code); }

void evaluate(KiruWindowHost* h, const char* body, size_t size, KiruWindowEvalDone done,
              void* done_context) {
  h->host->evaluate(std::string(body, size), done, done_context);
}

void navigate(KiruWindowHost* h, const char* uri, size_t size) {
  h->host->navigate(std::string(uri, size));
}

// Callable from any thread. A nonzero `ok` resolves the page's promise with the text as a
// JavaScript string, without parsing it; 0 rejects it with the text as the error message.
// `pending` is gone afterwards.
void reply(KiruWindowReply* pending, int ok, const char* text, size_t size) {
  post_to_main([pending, ok, text = std::string(text, size)] {
    if (ok) {
      JSCValue* v = jsc_value_new_string(pending->js, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
    }
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->js);
    delete pending;
  });
}

// The caller must already hold a reference; a count that has reached 0 cannot be revived.
void retain(KiruWindowHost* h) { ++h->refs; }

void present(KiruWindowHost* h) { h->host->present(); }

// Deletes the handle, not necessarily the host: closures still queued keep their own share of it.
void release(KiruWindowHost* h) {
  if (--h->refs == 0) delete h;
}

// Filled by position, so the order must follow the fields of KiruWindowModule.
constexpr KiruWindowModule MODULE = {
    KIRU_WINDOW_ABI_VERSION, &run, &emit, &request_exit, &evaluate, &navigate, &reply, &retain,
    &release, &present,
};

}  // namespace

// C linkage and default visibility let the program look this symbol up by its plain name after
// loading the module.
extern "C" __attribute__((visibility("default"))) const KiruWindowModule* kiru_window_entry(
    uint32_t abi_version) {
  // A caller built for another table layout gets null rather than a table it would misread.
  return abi_version == KIRU_WINDOW_ABI_VERSION ? &MODULE : nullptr;
}
