/*
 * Opens libcurl at run time and keeps its functions in one table for the whole process. The first
 * call to load, load_error or lib does the work, and later calls read the same stored outcome.
 * Callers must see load return true before using lib, which aborts otherwise. A failure is kept as
 * well, so it is not retried.
 */
#include "platform/curl_api.h"

#include <dlfcn.h>

#include <cstdlib>

#include <fmt/format.h>

#include "common/log.h"
#include "platform/dl_symbol.h"

#define LOG_TARGET "kiru::platform::curl_api"

namespace kiru::platform::curl {
namespace {

constexpr const char* LIBCURL_SONAME = "libcurl.so.4";

// An empty error is the mark of success; load and lib test nothing else.
struct Loaded {
  Api api{};
  std::string error;
};

template <class Fn>
bool bind(void* handle, Fn& fn, const char* name, std::string& error) {
  return bind_symbol(handle, fn, name, LIBCURL_SONAME, error);
}

const Loaded& loaded() {
  // Initialisation of a local static runs once even when threads arrive together, so
  // curl_global_init is not raced and the table needs no lock afterwards.
  static const Loaded state = [] {
    Loaded s;
    // Never closed: handles and callbacks of the library live until exit.
    void* handle = ::dlopen(LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      s.error = fmt::format("cannot load {}: {}", LIBCURL_SONAME, why ? why : "unknown error");
      return s;
    }
    Api& a = s.api;
    decltype(&::curl_global_init) global_init = nullptr;
    // The chain stops at the first missing symbol, so the error names that one and the later
    // pointers stay null. curl_global_init is needed only here and is not put in the table.
    bool ok = bind(handle, global_init, "curl_global_init", s.error) &&
              bind(handle, a.easy_init, "curl_easy_init", s.error) &&
              bind(handle, a.easy_setopt, "curl_easy_setopt", s.error) &&
              bind(handle, a.easy_perform, "curl_easy_perform", s.error) &&
              bind(handle, a.easy_getinfo, "curl_easy_getinfo", s.error) &&
              bind(handle, a.easy_cleanup, "curl_easy_cleanup", s.error) &&
              bind(handle, a.easy_reset, "curl_easy_reset", s.error) &&
              bind(handle, a.easy_strerror, "curl_easy_strerror", s.error) &&
              bind(handle, a.slist_append, "curl_slist_append", s.error) &&
              bind(handle, a.slist_free_all, "curl_slist_free_all", s.error) &&
              bind(handle, a.version_info, "curl_version_info", s.error) &&
              bind(handle, a.url, "curl_url", s.error) &&
              bind(handle, a.url_cleanup, "curl_url_cleanup", s.error) &&
              bind(handle, a.url_set, "curl_url_set", s.error) &&
              bind(handle, a.url_get, "curl_url_get", s.error) &&
              bind(handle, a.url_strerror, "curl_url_strerror", s.error) &&
              bind(handle, a.free, "curl_free", s.error);
    if (ok && global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      s.error = fmt::format("{} failed to initialise", LIBCURL_SONAME);
    }
    if (!s.error.empty()) {
      log::error(LOG_TARGET, "{}", s.error);
      // Clears pointers bound before the failure, so a half-filled table is never kept.
      s.api = Api{};
    }
    return s;
  }();
  return state;
}

}  // namespace

bool load() { return loaded().error.empty(); }

const std::string& load_error() { return loaded().error; }

const Api& lib() {
  const Loaded& s = loaded();
  if (!s.error.empty()) {
    // A caller skipped load(): a fault of this program, not of the machine.
    log::error(LOG_TARGET, "libcurl used although it is not loaded: {}", s.error);
    std::abort();
  }
  return s.api;
}

}  // namespace kiru::platform::curl

#undef LOG_TARGET
