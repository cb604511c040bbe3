/*
 * Builds the local backend's address from an environment variable, with a fixed port as the
 * fallback.
 */
#include "shell/backend_url.h"

#include <cstdlib>

#include "common/text.h"

namespace kiru::shell {

std::string backend_base_url() {
  const char* port = std::getenv("KIRU_BACKEND_PORT");
  if (port == nullptr || !text::is_valid_utf8(port)) return "http://127.0.0.1:7878";
  return std::string("http://127.0.0.1:") + port;
}

}  // namespace kiru::shell
