// The local backend address the page asks for with get_backend_url. Thread-safe.
#pragma once
#include <string>

namespace kiru::shell {

// "http://127.0.0.1:" followed by KIRU_BACKEND_PORT as it stands (not trimmed,
// not checked to be a number), or by "7878" when the variable is unset or not
// valid UTF-8. Read afresh on every call.
std::string backend_base_url();

}  // namespace kiru::shell
