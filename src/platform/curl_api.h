// libcurl, opened the first time a request or a URL needs it rather than at start:
// it depends on some thirty libraries (GnuTLS, Kerberos, LDAP, …) whose loading
// costs more than the rest of a short command, and most runs make no request.
#pragma once
#include <curl/curl.h>

#include <string>
#include <type_traits>

namespace kiru::platform::curl {

// libcurl's functions in use, by their declared types.
struct Api {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// Opens libcurl and initialises it, once per process (thread-safe). True when it is
// usable; otherwise `load_error()` says why.
bool load();
const std::string& load_error();

// The loaded functions. Only after `load()` returned true.
const Api& lib();

// curl_easy_setopt through the loaded library. The variadic call takes what the
// option expects: a long, a curl_off_t or a pointer (never a plain int).
template <class T>
CURLcode setopt(CURL* h, CURLoption option, T value) {
  static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T> ||
                    std::is_null_pointer_v<T>,
                "libcurl options take a long, a curl_off_t or a pointer");
  return lib().easy_setopt(h, option, value);
}

}  // namespace kiru::platform::curl
