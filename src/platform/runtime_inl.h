// Template definitions for runtime.h. Include runtime.h, not this file.
#pragma once
#include <algorithm>
#include <exception>
#include <thread>
#include <vector>
#include <type_traits>

namespace kiru::platform {

namespace detail {
// The text of the exception being handled ("unknown exception" for non-std ones).
std::string current_exception_text();
}  // namespace detail

template <class T>
std::future<Result<T>> Runtime::spawn_result(std::function<Result<T>()> task) {
  // std::function needs a copyable callable and a promise can only be moved, so the task shares it
  // through a pointer.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  spawn([promise, task = std::move(task)]() mutable {
    try {
      promise->set_value(task());
    } catch (...) {
      promise->set_value(fail(detail::current_exception_text()));
    }
  });
  return future;
}

template <class Fn>
void parallel_slices(size_t count, size_t per_slice, size_t max_slices, Fn fn) {
  if (count == 0) return;
  const size_t slices = std::clamp<size_t>(per_slice == 0 ? 1 : count / per_slice, 1, std::max<size_t>(max_slices, 1));
  // Rounded up so that the slices cover the whole count, which can leave fewer slices than
  // computed. With count 5, per_slice 1 and max_slices 4, the size is 2 and the slices are [0,2),
  // [2,4) and [4,5); a fourth would start at 6. The loop below therefore tests the start offset,
  // not the slice number.
  const size_t slice_size = (count + slices - 1) / slices;
  std::vector<std::exception_ptr> errors(slices);
  {
    std::vector<std::jthread> threads;
    threads.reserve(slices - 1);
    for (size_t s = 1; s * slice_size < count; ++s) {
      threads.emplace_back([&, s] {
        try {
          fn(s * slice_size, std::min(count, (s + 1) * slice_size));
        } catch (...) {
          errors[s] = std::current_exception();
        }
      });
    }
    try {
      fn(size_t{0}, std::min(count, slice_size));
    } catch (...) {
      errors[0] = std::current_exception();
    }
  }  // joins every thread
  // When several slices threw, the lowest-numbered one wins and the other exceptions are dropped.
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

template <class In, class Fn>
auto parallel_map(const std::vector<In>& items, Fn fn) -> std::vector<decltype(fn(items[0]))> {
  using Out = decltype(fn(items[0]));
  // Each thread writes only its own slot, so no lock is needed, and optional spares Out a default
  // constructor.
  std::vector<std::optional<Out>> slots(items.size());
  std::vector<std::exception_ptr> errors(items.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          slots[i].emplace(fn(items[i]));
        } catch (...) {
          errors[i] = std::current_exception();
        }
      });
    }
  }  // joins every thread
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  std::vector<Out> out;
  out.reserve(items.size());
  // Every slot is filled here, because an item without a result has left an exception that was
  // rethrown above.
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

template <class T>
bool OneShot<T>::send(T value) {
  {
    std::lock_guard lock(m_);
    // sent_ stays true after the value is taken, so a channel cannot be used twice.
    if (sent_ || closed_) return false;
    value_.emplace(std::move(value));
    sent_ = true;
  }
  cv_.notify_all();
  return true;
}

template <class T>
std::optional<T> OneShot<T>::recv_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  cv_.wait_for(lock, timeout, [&] { return value_.has_value() || closed_; });
  std::optional<T> out = std::move(value_);
  // A moved-from optional still counts as holding a value; without the reset a second receive
  // would return the emptied object.
  value_.reset();
  return out;
}

template <class T>
std::optional<T> OneShot<T>::recv(std::stop_token st) {
  std::unique_lock lock(m_);
  cv_.wait(lock, st, [&] { return value_.has_value() || closed_; });
  // The value is taken whatever ended the wait, so one that arrived before a stop request is still
  // delivered.
  std::optional<T> out = std::move(value_);
  value_.reset();
  return out;
}

template <class T>
std::optional<T> OneShot<T>::recv_for(std::chrono::milliseconds timeout, std::stop_token st) {
  std::unique_lock lock(m_);
  cv_.wait_for(lock, st, timeout, [&] { return value_.has_value() || closed_; });
  std::optional<T> out = std::move(value_);
  value_.reset();
  return out;
}

template <class T>
bool OneShot<T>::has_value() const {
  std::lock_guard lock(m_);
  return value_.has_value();
}

template <class T>
void OneShot<T>::close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

template <class T>
bool OneShot<T>::is_closed() const {
  std::lock_guard lock(m_);
  // Tests sent_ rather than value_: a channel whose value was sent and already received does not
  // report closed, even after close().
  return closed_ && !sent_;
}

template <class T>
OneShotSender<T>& OneShotSender<T>::operator=(OneShotSender&& other) noexcept {
  if (this != &other) {
    // The channel being replaced will get no value from this sender, so its waiter is woken now.
    // The self-assignment test keeps a sender from closing its own channel.
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

template <class T>
OneShotSender<T>::~OneShotSender() {
  if (channel_) channel_->close();
}

template <class T>
bool OneShotSender<T>::send(T value) {
  if (!channel_) return false;
  // Taking the channel out first leaves the destructor nothing to close and makes a second send
  // return false.
  auto channel = std::move(channel_);
  channel_.reset();
  return channel->send(std::move(value));
}

template <class T>
std::pair<OneShotSender<T>, std::shared_ptr<OneShot<T>>> make_oneshot() {
  auto channel = std::make_shared<OneShot<T>>();
  return {OneShotSender<T>(channel), channel};
}

}  // namespace kiru::platform
