/*
 * Runs the relay body on a thread of its own, between a start that first stores the protected
 * token and a stop that waits for the thread and then deletes the file. The handle in the slot
 * carries the stop source, the thread and the finished flag. A filled slot blocks a second start,
 * even after the body has returned.
 */
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "platform/data_dir.h"
#include "platform/protect.h"
#include "platform/runtime.h"
#include "relay/relay_state.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::relay::relay_state"

namespace kiru::relay {
namespace {

void write_relay_token_file(const std::string& token) {
  std::string record = json::dump(json::Value{{"auth_token", token}});
  auto blob = platform::dpapi_protect(record);
  // Wiped before the result is looked at, so the plain token in `record` does not stay behind on
  // the failure path either.
  crypto::secure_wipe(record);
  if (!blob) {
    log::error(LOG_TARGET, "[MobileRelay] DPAPI protect failed for relay token: {}", blob.error());
    return;
  }
  (void)files::replace_file(relay_token_path(), base64::encode(*blob), 0600);
}

void run_relay_body(const RelayTaskBody& body, std::string token, std::stop_token stop) {
  // An exception leaving a thread's function would end the process, so it is logged here and the
  // thread still goes on to set its finished flag.
  try {
    body(std::move(token), std::move(stop));
  } catch (...) {
    log::error(LOG_TARGET, "[MobileRelay] relay task failed: {}",
               platform::detail::current_exception_text());
  }
}

}  // namespace

void idle_relay_loop(std::string /*token*/, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate never turns true, so only the stop token ends the wait.
  cv.wait(lock, stop, [] { return false; });
}

bool relay_running(const RelayState& state) {
  if (!state.task || state.task->finished->load()) return false;
  using IdleBody = void (*)(std::string, std::stop_token);
  // target gives null when the body holds another type of callable, such as a lambda, and that
  // counts as a session.
  const IdleBody* target = state.body.target<IdleBody>();
  return !(target && *target == &idle_relay_loop);
}

std::filesystem::path relay_token_path() { return platform::user_data_dir() / "relay_token.json"; }

void start_relay_task(std::optional<RelayTaskHandle>& slot, std::string token,
                      const RelayTaskBody& body) {
  if (slot) return;
  log::info(LOG_TARGET, "[MobileRelay] starting relay task");
  write_relay_token_file(token);
  RelayTaskHandle& handle = slot.emplace();
  handle.thread = std::jthread([body, token = std::move(token), stop = handle.stop.get_token(),
                                finished = handle.finished]() mutable {
    run_relay_body(body, std::move(token), std::move(stop));
    finished->store(true);
  });
}

bool stop_relay_task(std::optional<RelayTaskHandle>& slot) {
  std::optional<RelayTaskHandle> taken = std::exchange(slot, std::nullopt);
  if (taken) {
    taken->stop.request_stop();
    if (taken->thread.joinable()) taken->thread.join();
    log::info(LOG_TARGET, "[MobileRelay] relay task stopped");
  }
  std::error_code ec;
  std::filesystem::path token = relay_token_path();
  if (std::filesystem::symlink_status(token, ec).type() != std::filesystem::file_type::not_found &&
      !ec) {
    std::filesystem::remove(token, ec);
  }
  return taken.has_value();
}

}  // namespace kiru::relay

#undef LOG_TARGET
