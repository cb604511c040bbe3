// The desktop window's libraries come only with its module: the other front doors
// never map GTK, GDK, WebKit, GLib networking or X11, and plain `kiru` without a
// usable module says so in one line instead of failing in the loader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "browser/child_process.h"
#include "e2e/e2e_home.h"
#include "platform/webview/window.h"
#include "support/run_kiru.h"
#include "support/pattern.h"

namespace kiru::e2e {
namespace {

namespace fs = std::filesystem;

// Libraries only the window may bring: GTK, GDK, WebKit and its JavaScript engine
// and network stack, GLib's networking modules, X11 and its protocol library.
constexpr std::string_view WINDOW_LIBRARY =
    R"((^|/)lib(gtk|gdk|webkit|javascriptcoregtk|soup|giognutls|gioopenssl|gnomeproxy|giolibproxy|X11|xcb)[-.\w]*\.so)";

std::string read_head(const fs::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The window libraries among `lines` (the loader's trace or /proc/PID/maps).
std::vector<std::string> window_libraries_in(const std::string& lines) {
  std::vector<std::string> found;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (test::search(line, WINDOW_LIBRARY)) found.push_back(line);
  }
  return found;
}

// Every file the dynamic loader opened for one run, needed or loaded later.
std::string loader_trace(const std::vector<std::string>& args, const Home& home,
                         RunResult* result) {
  test::TempDir trace;
  EnvChanges env = home.env();
  env["LD_DEBUG"] = "files";
  env["LD_DEBUG_OUTPUT"] = (trace.path() / "ld").string();
  *result = run_kiru(args, env);
  std::string all;
  for (const auto& entry : fs::directory_iterator(trace.path())) all += read_file(entry.path());
  return all;
}

TEST(WindowLibraries, CommandLineModesLoadNone) {
  Home home;
  const std::vector<std::vector<std::string>> modes = {
      {"--version"}, {"--help"}, {"invoke", "is_backend_ready"}, {"invoke", "get_user_profile"}};
  for (const auto& args : modes) {
    SCOPED_TRACE(args.back());
    RunResult r;
    std::string trace = loader_trace(args, home, &r);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The trace names the program's own libraries, so an empty one proves nothing.
    ASSERT_NE(trace.find("libcrypto"), std::string::npos) << trace;
    EXPECT_EQ(window_libraries_in(trace), std::vector<std::string>{});
    // None of them makes a request, so libcurl and its thirty libraries stay unloaded.
    EXPECT_EQ(trace.find("libcurl"), std::string::npos);
  }
}

TEST(WindowLibraries, ServeMapsNone) {
  Home home;
  test::ChildProcess serve({KIRU_BINARY, "serve", "--port", "0"}, home.env());
  ASSERT_TRUE(serve.started());
  ASSERT_TRUE(serve.wait_for_output("Kiru is serving on ", std::chrono::seconds(60)))
      << serve.output();
  std::string maps = read_file(fs::path("/proc") / std::to_string(serve.pid()) / "maps");
  ASSERT_NE(maps.find("libcrypto"), std::string::npos) << maps;
  EXPECT_EQ(window_libraries_in(maps), std::vector<std::string>{});
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait_exit(std::chrono::seconds(60)), 0) << serve.output();
}

// A copy of the program in a folder of its own (beside the real one, so a hard
// link does), to give it a module of the test's choosing.
class LoneProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KIRU_BINARY).parent_path() / ("window-module-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    std::error_code linked;
    fs::create_hard_link(KIRU_BINARY, program(), linked);
    if (linked) fs::copy_file(KIRU_BINARY, program());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path program() const { return dir_ / "kiru"; }
  fs::path module() const { return dir_ / platform::webview::WINDOW_MODULE_NAME; }

  RunResult run_window() {
    return test::run_program(program().string(), {}, home_.env());
  }

  Home home_;
  fs::path dir_;
};

TEST_F(LoneProgram, WithoutTheModuleItPointsToServe) {
  RunResult r = run_window();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "the desktop window is not installed: " + module().string() +
                       ": cannot open shared object file: No such file or directory; run `kiru "
                       "serve`\n");
}

TEST_F(LoneProgram, ABrokenModuleGetsOneClearLine) {
  const std::vector<std::pair<std::string, std::string>> modules = {
      {"not a library", "this is not a shared object\n"},
      {"a cut-off library", read_head(KIRU_BINARY, 4096)},
      {"empty", ""},
  };
  std::vector<std::pair<std::string, std::string>> all = modules;
  // A whole library that is not the window module: zlib, from the C library's folder.
  const std::string maps = read_file("/proc/self/maps");
  if (auto libc = test::search(maps, R"((/\S+)/libc\.so\.6\n)")) {
    fs::path zlib = fs::path((*libc)[1]) / "libz.so.1";
    if (fs::exists(zlib)) all.emplace_back("another library", read_file(zlib));
  }
  for (const auto& [what, bytes] : all) {
    SCOPED_TRACE(what);
    std::ofstream(module(), std::ios::binary | std::ios::trunc) << bytes;
    RunResult r = run_window();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("the desktop window is not installed: " + module().string()))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("; run `kiru serve`\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace kiru::e2e
