#include "bank/institutions.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "common/files.h"
#include "common/time.h"
#include "platform/data_dir.h"
#include "platform/endpoints.h"
#include "platform/http.h"

namespace kiru::bank {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

std::optional<json::Value> read_cache(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::string text;
  if (files::read_file_errno(path, text) != 0) return std::nullopt;
  return json::parse(text);
}

bool is_fresh(const fs::path& path) {
  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return false;
  const auto modified_sys = std::chrono::file_clock::to_sys(modified);
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(time::now() - modified_sys);
  return age < INSTITUTIONS_CACHE_MAX_AGE;  // a future time gives a negative age
}

// Whole file through a temporary beside it and a rename; failures are ignored.
void write_cache(const fs::path& path, const std::string& text) {
  (void)files::replace_file(path, text);
}

}  // namespace

fs::path institutions_cache_path() { return platform::user_data_dir() / "teller_institutions.json"; }

Result<json::Value> teller_list_institutions() {
  const fs::path path = institutions_cache_path();
  if (is_fresh(path)) {
    if (auto cached = read_cache(path)) return std::move(*cached);
  }

  http::HttpClientConfig config;
  config.timeout = std::chrono::seconds(15);
  auto client = http::HttpClient::create(std::move(config));
  if (!client) return fail(std::move(client.error()));

  auto response = client->get(platform::endpoints::teller_api_url() + "/institutions");
  if (!response) {
    return failf("Failed to fetch Teller institutions: {}", response.error().describe());
  }
  if (!response->is_success()) {
    if (auto cached = read_cache(path)) return std::move(*cached);
    return failf("Teller API returned {}", response->status_text());
  }
  auto body = response->json();
  if (!body) return fail(body.error().describe());

  const uint64_t count = body->is_array() ? body->size() : 0;
  json::Value result = {{"cached_at", time::rfc3339_utc(time::now())},
                        {"count", count},
                        {"institutions", std::move(*body)}};
  write_cache(path, json::dump(result));
  return result;
}

}  // namespace kiru::bank
