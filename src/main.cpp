// Process entry of the Kiru desktop core: picks the front door from the first word.
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

namespace {

constexpr const char* kUsage =
    "usage: kiru [--version | invoke COMMAND [ARGS_JSON]]\n"
    "  --version                    print the version\n"
    "  invoke COMMAND [ARGS_JSON]   run one command and print its JSON answer\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    // The desktop window comes here once it exists.
    std::fputs(kUsage, stderr);
    return 0;
  }
  std::string_view mode = args[0];
  if (mode == "--version") {
    std::puts("kiru 0.1.0");
    return 0;
  }
  if (mode == "invoke") {
    return kiru::shell::run_invoke(std::span(args).subspan(1));
  }
  if (mode == "--help" || mode == "-h" || mode == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // "serve" (the browser bridge) comes here once it exists.
  std::fprintf(stderr, "kiru: unknown mode `%.*s`\n%s", static_cast<int>(mode.size()),
               mode.data(), kUsage);
  return 2;
}
