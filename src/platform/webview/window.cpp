// The program's side of the desktop window: loads kiru-window.so and speaks its
// plain-C table (window_module.h) on behalf of WindowOptions and WindowHost.
#include "platform/webview/window.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "platform/webview/asset_protocol.h"
#include "platform/webview/window_module.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::platform::webview::window"

namespace kiru::platform::webview {
namespace {

// A page address counts as the app's own when it is the bare origin or continues with '/'. An
// empty address, which invoke() uses when the module gives none, is outside.
bool is_app_uri(std::string_view uri) {
  return uri.starts_with(APP_ORIGIN) &&
         (uri.size() == APP_ORIGIN.size() || uri[APP_ORIGIN.size()] == '/');
}

// Either `table` is set and `error` is empty, or `table` is null and `error` says why. The library
// stays loaded for the life of the process, so the table's functions stay callable.
struct LoadedModule {
  const KiruWindowModule* table = nullptr;
  std::string error;
};

// The loader maps a library's segments straight from the file, so one cut short
// would end the process with SIGBUS inside dlopen: check that every segment it
// maps lies within the file. Other faults dlopen reports itself.
Status check_segments(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ok();  // dlopen says why
  struct stat st {};
  Elf64_Ehdr header{};
  // A file too short for a whole header counts as unreadable and passes, leaving the report to
  // dlopen.
  const bool readable = ::fstat(fd, &st) == 0 && ::pread(fd, &header, sizeof header, 0) ==
                                                     static_cast<ssize_t>(sizeof header);
  Status result = ok();
  const uint64_t size = readable ? static_cast<uint64_t>(st.st_size) : 0;
  // Only 64-bit ELF files with the expected entry size are examined, since the loop reads the
  // entries as Elf64_Phdr. Anything else passes on to dlopen.
  if (readable && std::string_view(reinterpret_cast<const char*>(header.e_ident), SELFMAG) ==
                      std::string_view(ELFMAG, SELFMAG) &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr)) {
    for (uint16_t i = 0; result && i < header.e_phnum; ++i) {
      Elf64_Phdr segment{};
      // Entries lie back to back from e_phoff. With a table at 64 and entries of 56 bytes, entry 2
      // starts at 64 + 2 * 56 = 176 and needs a file of at least 232 bytes.
      const uint64_t at = header.e_phoff + uint64_t{i} * sizeof segment;
      if (at + sizeof segment > size ||
          ::pread(fd, &segment, sizeof segment, static_cast<off_t>(at)) !=
              static_cast<ssize_t>(sizeof segment)) {
        result = failf("{}: the file is cut off ({} bytes)", path.string(), size);
      } else if (segment.p_type == PT_LOAD &&
                 (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)) {
        // In a file of 5000 bytes, a segment at offset 4096 with 1000 bytes is cut off, because
        // only 904 remain. Testing the offset first keeps that subtraction from going below zero,
        // and not adding the two fields avoids a wrapped sum.
        result = failf("{}: the file is cut off ({} bytes)", path.string(), size);
      }
    }
  }
  ::close(fd);
  return result;
}

LoadedModule open_module(const std::filesystem::path& path) {
  if (path.empty()) return {nullptr, "cannot find the program's own folder"};
  if (auto whole = check_segments(path); !whole) return {nullptr, std::move(whole.error())};
  // RTLD_NOW: a module or library with a missing symbol fails here, not mid-run.
  // Never closed: GTK leaves threads and handlers of its own behind.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() clears its message when read, so it is called once and the result kept; null gets
    // a text built from the path.
    const char* why = ::dlerror();
    return {nullptr, why != nullptr ? why : path.string() + ": cannot be loaded"};
  }
  auto entry = reinterpret_cast<KiruWindowEntry>(::dlsym(handle, KIRU_WINDOW_ENTRY));
  if (entry == nullptr) {
    return {nullptr, fmt::format("{}: no entry point {}", path.string(), KIRU_WINDOW_ENTRY)};
  }
  // The module is told which table layout this program expects and may refuse with null. The
  // version is compared before any other field is used, since the rest of the layout is agreed
  // only when the versions match.
  const KiruWindowModule* table = entry(KIRU_WINDOW_ABI_VERSION);
  if (table == nullptr || table->abi_version != KIRU_WINDOW_ABI_VERSION) {
    return {nullptr, fmt::format("{}: made for another version of kiru", path.string())};
  }
  return {table, ""};
}

// Loads on the first call and returns that same result, success or failure, from then on. A path
// given later is ignored: after a failed load of one file, asking for another returns the first
// error. Concurrent first callers wait for the one that loads.
const LoadedModule& loaded_module(const std::filesystem::path& path) {
  static LoadedModule loaded;
  static std::once_flag once;
  std::call_once(once, [&path] { loaded = open_module(path.empty() ? window_module_path() : path); });
  return loaded;
}

// The module's host as the program sees it; holds one reference to it.
class ModuleHost final : public WindowHost {
 public:
  // The retain here pairs with the release in the destructor. Copying is deleted because a copy
  // would release a reference it never took.
  ModuleHost(const KiruWindowModule& table, KiruWindowHost* host) : table_(table), host_(host) {
    table_.retain(host_);
  }
  ~ModuleHost() override { table_.release(host_); }
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  void emit(std::string_view event, const json::Value& payload) override {
    const std::string text = json::dump(payload);
    // Lengths go along because a string_view need not end in a NUL. The payload text lives only
    // until this call returns.
    table_.emit(host_, event.data(), event.size(), text.data(), text.size());
  }

  void request_exit(int code) override { table_.request_exit(host_, code); }

  void evaluate(std::string body, std::function<void(Result<std::string>)> done) override {
    using Done = std::function<void(Result<std::string>)>;
    // A plain C function pointer cannot carry captures, so the callback travels on the heap as the
    // context. The module must call back exactly once: without a call the function leaks, and a
    // second call would use it after it was freed.
    table_.evaluate(
        host_, body.data(), body.size(),
        [](void* context, int ok, const char* text, size_t size) {
          std::unique_ptr<Done> cb(static_cast<Done*>(context));
          // Copied at once, so the answer does not depend on how long the module keeps its buffer.
          std::string answer(text, size);
          if (ok) return (*cb)(std::move(answer));
          (*cb)(fail(std::move(answer)));
        },
        new Done(std::move(done)));
  }

  void navigate(std::string uri) override { table_.navigate(host_, uri.data(), uri.size()); }

  void present() override { table_.present(host_); }

 private:
  const KiruWindowModule& table_;
  KiruWindowHost* host_;
};

// What the module's callbacks reach through the config's context.
struct WindowSession {
  WindowOptions options;
  const KiruWindowModule* table = nullptr;
  std::shared_ptr<ModuleHost> host;  // from `started` on

  static WindowSession& of(void* context) { return *static_cast<WindowSession*>(context); }

  static int load_asset(void* context, const char* path, KiruWindowBuffer* body,
                        const char** type) {
    ResolvedAsset resolved = resolve_asset(*of(context).options.assets, path);
    Result<std::string> bytes =
        resolved.asset ? decompress(*resolved.asset) : fail("not found: " + resolved.key);
    // The buffer is filled either way, with the asset's bytes on success and the error text on
    // failure. The module receives ownership along with the function that frees it, so the string
    // is deleted by the side that allocated it.
    auto* owned = new std::string(bytes ? std::move(*bytes) : std::move(bytes.error()));
    *body = {owned->data(), owned->size(), owned,
             [](void* s) { delete static_cast<std::string*>(s); }};
    // The types are string literals, so their views end in a NUL.
    if (bytes) *type = content_type(resolved.key).data();
    return bytes ? 1 : 0;
  }

  static void invoke(void* context, const char* page_uri, const char* message_json, size_t size,
                     KiruWindowReply* reply) {
    WindowSession& self = of(context);
    const KiruWindowModule* table = self.table;
    // Captures the table and the reply by value, not the session, because the answer may come
    // later and from another thread. Each path below uses it once or moves it on to the handler.
    Reply answer = [table, reply](bool ok, std::string text) {
      table->reply(reply, ok ? 1 : 0, text.data(), text.size());
    };
    std::optional<json::Value> message = json::parse(std::string_view(message_json, size));
    const json::Value* name =
        message && message->is_object() ? json::find(*message, "name") : nullptr;
    if (name == nullptr || !name->is_string()) {
      return answer(false, "a call must be {name: NAME, args: VALUE}");
    }
    // Other pages reach no command of ours; their "plugin:" calls meet the access list.
    const std::string_view uri = page_uri != nullptr ? page_uri : "";
    const bool local = is_app_uri(uri);
    if (!local && !name->get<std::string>().starts_with(PLUGIN_PREFIX)) {
      log::warn(LOG_TARGET, "refused a command call from a page outside the app");
      return answer(false, "call refused: only the app's own pages may invoke commands");
    }
    const std::string& label = self.options.settings.label;
    // The address is filled in only for a page outside the app.
    Caller caller{label, label, local ? std::nullopt : std::optional<std::string>(uri)};
    // Missing or null arguments reach the handler as an empty object.
    json::Value args = json::Value::object();
    if (const json::Value* given = json::find(*message, "args"); given && !given->is_null()) {
      args = *given;
    }
    // Dereferences the host, so the module has to call `started` before it passes on any page
    // call.
    self.options.invoke(*self.host, caller, name->get<std::string>(), std::move(args),
                        std::move(answer));
  }

  static void open_external(void* context, const char* uri) {
    WindowSession& self = of(context);
    if (self.options.open_external) self.options.open_external(uri);
  }

  static void started(void* context, KiruWindowHost* host) {
    WindowSession& self = of(context);
    // Stored before on_start runs, so the session's host is ready for page calls. Code that keeps
    // the shared pointer also keeps the module's host alive through the reference ModuleHost
    // holds.
    self.host = std::make_shared<ModuleHost>(*self.table, host);
    if (self.options.on_start) self.options.on_start(self.host);
  }
};

}  // namespace

// Looks beside the running executable, not in the working directory: for /opt/app/bin/prog the
// result lies in /opt/app/bin. A link that cannot be read gives an empty path, which open_module
// turns into an error text.
std::filesystem::path window_module_path() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return {};
  return program.parent_path() / WINDOW_MODULE_NAME;
}

Status load_window_module(const std::filesystem::path& path) {
  const LoadedModule& loaded = loaded_module(path);
  // The stored error is copied, not moved, since later calls return it again.
  if (loaded.table == nullptr) return fail(loaded.error);
  return ok();
}

Result<int> run_window(WindowOptions options) {
  if (!options.assets) return fail("the window has no page to show");
  if (auto loaded = load_window_module(); !loaded) return fail(std::move(loaded.error()));
  // The options move into the session before any pointer is taken from them. The config below
  // points into the session and these local strings, so all of them must stay in place until run()
  // returns.
  WindowSession session{std::move(options), loaded_module({}).table, nullptr};
  const WindowSettings& s = session.options.settings;
  const std::string start = fmt::format("{}/{}", APP_ORIGIN, s.start_page);
  // Named copies give NUL-terminated text that lives as long as the config, which a temporary
  // would not.
  const std::string scheme(APP_SCHEME), origin(APP_ORIGIN);
  KiruWindowConfig config{};
  config.label = s.label.c_str();
  config.title = s.title.c_str();
  config.start_uri = start.c_str();
  config.scheme = scheme.c_str();
  config.origin = origin.c_str();
  config.width = s.width;
  config.height = s.height;
  config.maximized = s.maximized ? 1 : 0;
  config.resizable = s.resizable ? 1 : 0;
  config.decorations = s.decorations ? 1 : 0;
  config.visible = s.visible ? 1 : 0;
  config.focus = s.focus ? 1 : 0;
  config.file_drop = s.file_drop ? 1 : 0;
  config.context = &session;
  config.load_asset = &WindowSession::load_asset;
  config.invoke = &WindowSession::invoke;
  config.open_external = &WindowSession::open_external;
  config.started = &WindowSession::started;

  // Starts as an empty string, so the failure text below is well formed even if the module writes
  // nothing.
  char error[512] = "";
  const int code = session.table->run(&config, error, sizeof error);
  // Negative means the window could not be run; zero and above is the exit code.
  if (code < 0) return fail(std::string(error));
  return code;
}

}  // namespace kiru::platform::webview

#undef LOG_TARGET
