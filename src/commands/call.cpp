#include "commands/call.h"

namespace kiru::commands {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (callback_) answer(Answer::rejected("command ended without an answer"));
    callback_ = std::exchange(other.callback_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (!callback_) return;
  try {
    answer(Answer::rejected("command ended without an answer"));
  } catch (...) {
    // A host callback that throws while the call is dropped has nobody to tell.
  }
}

void Responder::answer(Answer a) {
  Callback cb = std::exchange(callback_, nullptr);
  if (cb) cb(std::move(a));
}

}  // namespace kiru::commands
