#include "bank/institutions.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "common/time.h"
#include "platform/endpoints.h"
#include "platform/http.h"
#include "vault/data_dir.h"

namespace kiru::bank {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

std::optional<json::Value> read_cache(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buf[1 << 14];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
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
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
}

}  // namespace

fs::path institutions_cache_path() { return vault::user_data_dir() / "teller_institutions.json"; }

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
