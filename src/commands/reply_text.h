// A reply already written as JSON text, for handlers that write their answer
// straight from typed rows instead of building a value to dump.
#pragma once
#include <string>

namespace kiru::commands {

// `json` must be byte for byte what json::dump() would write for the value the
// handler stands for.
struct ReplyText {
  std::string json;
};

}  // namespace kiru::commands
