// One invocation of a command by the page, as a host (window, browser bridge,
// `kiru invoke`) hands it to the dispatcher: the name, the argument payload and a
// one-shot responder. A Call is moved, never copied; whoever holds it answers it
// exactly once. A Call is not shared between threads; its responder's callback
// may run on any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"

namespace kiru::commands {

// The argument payload: normally a JSON value (an object whose keys are the
// argument names), exceptionally raw bytes.
using Bytes = std::vector<uint8_t>;
using Payload = std::variant<json::Value, Bytes>;

// The answer to the page: on success the resolved value as JSON text, on failure
// the rejection text as it stands.
struct Answer {
  bool ok = false;
  std::string text;

  static Answer resolved(std::string json_text) { return {true, std::move(json_text)}; }
  static Answer rejected(std::string error) { return {false, std::move(error)}; }
};

// Delivers the one answer of a call. Move-only. A responder destroyed without
// having answered rejects with "command ended without an answer", so a caller
// never waits forever.
class Responder {
 public:
  using Callback = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Callback callback) : callback_(std::move(callback)) {}
  Responder(Responder&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Each answers once; later calls are ignored.
  void resolve(std::string json_text) { answer(Answer::resolved(std::move(json_text))); }
  void reject(std::string error) { answer(Answer::rejected(std::move(error))); }
  void answer(Answer a);
  bool answered() const { return !callback_; }

 private:
  Callback callback_;
};

struct Call {
  std::string name;
  Payload payload = json::Value::object();
  Responder responder;
};

}  // namespace kiru::commands
