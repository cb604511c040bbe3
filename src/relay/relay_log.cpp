#include "relay/relay_log.h"
#include "relay/relay_log_testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/data_dir.h"
#include "platform/runtime.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::relay::relay_log"

namespace kiru::relay {
namespace {

// The log's jobs in call order, run one at a time by a single pool task that
// exists while the queue is not empty.
struct RelayLogQueue {
  std::mutex m;
  std::condition_variable idle;
  std::deque<std::function<void()>> jobs;
  bool running = false;
};

RelayLogQueue& relay_log_queue() {
  static RelayLogQueue* queue = new RelayLogQueue();  // never destroyed: jobs may outlive exit
  return *queue;
}

void drain_relay_log_queue() {
  RelayLogQueue& q = relay_log_queue();
  std::unique_lock lock(q.m);
  while (!q.jobs.empty()) {
    std::function<void()> job = std::move(q.jobs.front());
    q.jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  q.running = false;
  q.idle.notify_all();
}

void enqueue_relay_log_job(std::function<void()> job) {
  RelayLogQueue& q = relay_log_queue();
  std::lock_guard lock(q.m);
  q.jobs.push_back(std::move(job));
  if (q.running) return;
  q.running = true;
  platform::Runtime::instance().spawn_blocking(drain_relay_log_queue);
}

// The text kept by a trim: from the line start after the middle, else from the
// first character boundary at or after it.
std::string_view relay_log_kept_half(std::string_view text) {
  size_t middle = text.size() / 2;
  size_t nl = text.find('\n', middle);
  if (nl != std::string_view::npos) return text.substr(nl + 1);
  size_t start = middle;
  while (!text::is_char_boundary(text, start)) ++start;
  return text.substr(start);
}

void trim_relay_log(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size <= RELAY_LOG_CAP_BYTES) return;
  auto text = files::read_file(path);
  if (!text || !text::is_valid_utf8(*text)) return;
  (void)files::replace_file(path, relay_log_kept_half(*text), 0600);
}

}  // namespace

std::filesystem::path relay_debug_log_path() { return platform::user_data_dir() / "relay_debug.log"; }

void append_relay_debug_log(const std::filesystem::path& path, std::string_view line) {
  trim_relay_log(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)files::write_all(fd, line);
  ::close(fd);
}

void relay_log(std::string_view message) {
  std::string stamp = time::local_datetime(time::now());
  std::string line = "[" + stamp.substr(stamp.size() - 8) + "] ";
  line.append(message);
  line.push_back('\n');
  log::debug(LOG_TARGET, "{}", message);
  enqueue_relay_log_job([path = relay_debug_log_path(), line = std::move(line)] {
    append_relay_debug_log(path, line);
  });
}

void flush_relay_log() {
  RelayLogQueue& q = relay_log_queue();
  std::unique_lock lock(q.m);
  q.idle.wait(lock, [&] { return !q.running && q.jobs.empty(); });
}

}  // namespace kiru::relay

#undef LOG_TARGET
