/*
 * Keeps the application's shared services in one heap block that all copies of a handle point to,
 * which is why const members can change them. One mutex guards the block; pointers and callbacks
 * are copied out under it, and sinks and the focus hook run after it is released, so they may call
 * back into the handle. A state must be managed before its reference is asked for, since a missing
 * one aborts the process.
 */
#include "commands/app_handle.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/text.h"
#include "platform/launch.h"

namespace kiru::commands {

struct AppHandle::Core {
  mutable std::mutex mutex;
  std::shared_ptr<cloud::CloudState> cloud;
  std::shared_ptr<relay::RelayState> relay;
  std::vector<EventSink> sinks;
  // Set from the start, unlike the focus hook, which stays empty until a front door supplies one
  // and is therefore tested before use.
  Opener opener = platform::spawn_system_opener;
  FocusHook focus;
};

namespace {

[[noreturn]] void unregistered(const char* type) {
  std::fprintf(stderr, "state not managed: %s was never registered with the application\n",
               type);
  std::abort();
}

}  // namespace

AppHandle::AppHandle() : core_(std::make_shared<Core>()) {}

void AppHandle::manage(std::shared_ptr<cloud::CloudState> state) const {
  std::lock_guard lock(core_->mutex);
  // The first state wins and is not replaced, so references already handed out keep pointing at
  // the registered object.
  if (!core_->cloud) core_->cloud = std::move(state);
}

void AppHandle::manage(std::shared_ptr<relay::RelayState> state) const {
  std::lock_guard lock(core_->mutex);
  if (!core_->relay) core_->relay = std::move(state);
}

cloud::CloudState& AppHandle::cloud_state() const {
  auto ref = cloud_state_ref();
  if (!ref) unregistered("CloudState");
  return *ref;  // the application keeps the state alive until it ends
}

relay::RelayState& AppHandle::relay_state() const {
  auto ref = relay_state_ref();
  if (!ref) unregistered("RelayState");
  return *ref;
}

std::shared_ptr<cloud::CloudState> AppHandle::cloud_state_ref() const {
  std::lock_guard lock(core_->mutex);
  return core_->cloud;
}

std::shared_ptr<relay::RelayState> AppHandle::relay_state_ref() const {
  std::lock_guard lock(core_->mutex);
  return core_->relay;
}

void AppHandle::set_focus_hook(FocusHook hook) const {
  std::lock_guard lock(core_->mutex);
  core_->focus = std::move(hook);
}

Status AppHandle::focus_window(std::string_view label) const {
  FocusHook hook;
  {
    std::lock_guard lock(core_->mutex);
    hook = core_->focus;
  }
  if (!hook) return fail("no window");
  return hook(label);
}

void AppHandle::add_event_sink(EventSink sink) const {
  std::lock_guard lock(core_->mutex);
  core_->sinks.push_back(std::move(sink));
}

// Letters and digits of any script pass, so "vault:é1" is valid, while "a b" fails at the space.
// An empty name passes too, as no character refuses it.
bool is_valid_event_name(std::string_view event) {
  if (!text::is_valid_utf8(event)) return false;
  for (char32_t c : text::to_u32(event)) {
    if (c == U'-' || c == U'/' || c == U':' || c == U'_') continue;
    if (c < 0x80) {
      if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
        continue;
      }
      return false;
    }
    if (!text::is_alphanumeric(c)) return false;
  }
  return true;
}

Status AppHandle::emit_to_frontend(std::string_view event, const json::Value& payload) const {
  if (!is_valid_event_name(event)) {
    return failf("only alphanumeric, '-', '/', ':', '_' permitted for event names: {}", text::quoted_excerpt(event));
  }
  std::vector<EventSink> sinks;
  {
    std::lock_guard lock(core_->mutex);
    // A sink added during delivery gets only later events. The copy also duplicates state a sink
    // holds by value, so changes made to that state while handling an event are lost; lasting
    // state must be held by reference or pointer. Threads emitting at once may run the same sink
    // concurrently.
    sinks = core_->sinks;
  }
  for (const EventSink& sink : sinks) sink(event, payload);
  return ok();
}

void AppHandle::set_opener(Opener opener) const {
  std::lock_guard lock(core_->mutex);
  core_->opener = std::move(opener);
}

Opener AppHandle::opener() const {
  std::lock_guard lock(core_->mutex);
  return core_->opener;
}

}  // namespace kiru::commands
