// Process entry of the Kiru desktop core: picks the front door from the first word.
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "common/log.h"
#include "common/numbers.h"
#include "context/app_context.h"
#include "kiru_version.h"
#include "platform/heap_release.h"
#include "platform/huge_page_heap.h"
#include "platform/webview/embedded_assets.h"
#include "platform/webview/window.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace {

constexpr const char* USAGE =
    "usage: kiru [serve [--port N] [--open] | invoke COMMAND [ARGS_JSON] | --version]\n"
    "  (no arguments)               open the desktop window\n"
    "  serve [--port N] [--open]    serve the page to a browser on 127.0.0.1\n"
    "  invoke COMMAND [ARGS_JSON]   run one command and print its JSON answer\n"
    "  --version                    print the version\n";

int usage_error(std::string_view what) {
  std::fprintf(stderr, "kiru: %.*s\n%s", static_cast<int>(what.size()), what.data(), USAGE);
  return 2;
}

// The shell's main routine: the builder with its plugins, setup hook and command
// dispatcher; the page; the application context on its own thread; then the
// application runs behind the chosen front door.
template <class Run>
int run_app(Run run) {
  kiru::shell::AppBuilder builder = kiru::shell::kiru_app_builder();
  const kiru::platform::webview::EmbeddedAssetSet& assets = kiru::platform::webview::page_assets();
  kiru::context::AppContext context = kiru::shell::build_context_on_thread(
      [&assets] { return kiru::context::build_app_context(assets); });
  kiru::shell::App app = builder.build(std::move(context));
  kiru::Result<int> code = run(app);
  if (!code) {
    std::fprintf(stderr, "error while running Kiru desktop shell: %s\n", code.error().c_str());
    return 101;
  }
  return *code;
}

int run_window() {
  // GTK and WebKitGTK come with the window module, loaded only here.
  if (auto loaded = kiru::platform::webview::load_window_module(); !loaded) {
    std::fprintf(stderr, "the desktop window is not installed: %s; run `kiru serve`\n",
                 loaded.error().c_str());
    return 1;
  }
  int code = run_app([](kiru::shell::App& app) { return app.run_window(); });
  if (code == 101) std::fputs("Without a display, `kiru serve` shows the page in a browser.\n", stderr);
  return code;
}

int run_serve(std::span<const std::string_view> args) {
  uint16_t port = 0;
  bool open = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--open") {
      open = true;
    } else if (args[i] == "--port") {
      if (i + 1 == args.size()) return usage_error("--port needs a number");
      auto n = kiru::numbers::parse_u64(args[++i]);
      if (!n || *n > 65535) return usage_error("--port needs a number from 0 to 65535");
      port = static_cast<uint16_t>(*n);
    } else {
      return usage_error(fmt::format("unknown option `{}` for serve", args[i]));
    }
  }
  return run_app([port, open](kiru::shell::App& app) { return app.run_serve(port, open); });
}

// Whether this start may run over the whole store, where the huge-page heap pays
// for a second start: the window and the server (they run every command, and
// start once), and `invoke` of a command the table marks as working over the
// store. Never --version, help and usage errors.
bool large_run(std::span<const std::string_view> args) {
  if (args.empty() || args[0] == "serve") return true;
  if (args[0] != "invoke" || args.size() < 2) return false;
  const kiru::commands::CommandSpec* spec = kiru::commands::find_command(args[1]);
  return spec != nullptr && spec->works_over_store;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // One command at the command line answers on standard output; its progress lines
  // are for KIRU_LOG=info. The window and the server keep info.
  if (!args.empty() && args[0] == "invoke") kiru::log::set_default_level(kiru::log::Level::Warn);
  if (large_run(args)) {
    kiru::platform::restart_with_huge_page_heap(argv);
  } else {
    kiru::platform::start_with_top_pad_heap();
  }
  if (args.empty()) return run_window();
  std::string_view mode = args[0];
  if (mode == "--version") {
    std::printf("kiru %.*s\n", static_cast<int>(kiru::VERSION.size()), kiru::VERSION.data());
    return 0;
  }
  if (mode == "serve") return run_serve(std::span(args).subspan(1));
  if (mode == "invoke") {
    kiru::platform::mark_single_command_process();
    std::span<const std::string_view> words = std::span(args).subspan(1);
    return run_app([words](kiru::shell::App& app) -> kiru::Result<int> {
      return kiru::shell::run_invoke(words, app);
    });
  }
  if (mode == "--help" || mode == "-h" || mode == "help") {
    std::fputs(USAGE, stdout);
    return 0;
  }
  return usage_error(fmt::format("unknown mode `{}`", mode));
}
