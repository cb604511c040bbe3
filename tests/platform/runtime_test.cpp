/*
 * Exercises the shared worker pool, the parallel helpers built for it, interruptible sleeps,
 * background loops and one-shot channels. Runtime::instance() serves the whole process, so pool
 * tests call wait_idle before they read counters or logs that tasks write to. Tasks capture locals
 * by reference, which makes that wait a matter of lifetime as well as of timing. Where time is
 * measured, the limit lies between the duration of the right behaviour and that of the wrong one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/log.h"
#include "platform/runtime.h"

namespace kiru::platform {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, HasAtLeastFourWorkers) { EXPECT_GE(Runtime::instance().worker_count(), 4u); }

TEST(Runtime, SpawnRunsTasksAndWaitIdleWaits) {
  std::atomic<int> n{0};
  for (int i = 0; i < 100; ++i) Runtime::instance().spawn([&] { n.fetch_add(1); });
  Runtime::instance().wait_idle();
  EXPECT_EQ(n.load(), 100);
}

TEST(Runtime, ThrowingTaskIsLoggedAndTheProcessGoesOn) {
  log::Capture capture;
  Runtime::instance().spawn([] { throw std::runtime_error("boom"); });
  // An int is not a std::exception and has no message, so this takes the path that logs "unknown
  // exception".
  Runtime::instance().spawn([] { throw 42; });
  Runtime::instance().wait_idle();
  EXPECT_TRUE(capture.contains("[Runtime] task failed: boom"));
  EXPECT_TRUE(capture.contains("[Runtime] task failed: unknown exception"));
  // Run after both failures to show that the pool still accepts and finishes work.
  std::atomic<bool> ran{false};
  Runtime::instance().spawn_blocking([&] { ran = true; });
  Runtime::instance().wait_idle();
  EXPECT_TRUE(ran);
}

TEST(Runtime, SpawnResultCarriesValuesErrorsAndExceptions) {
  auto ok = Runtime::instance().spawn_result<int>([] { return Result<int>(7); });
  auto err = Runtime::instance().spawn_result<int>([]() -> Result<int> { return fail("nope"); });
  // What the task throws comes back as a failed Result with the exception's message; get() itself
  // does not throw.
  auto thrown = Runtime::instance().spawn_result<int>([]() -> Result<int> { throw std::runtime_error("bad"); });
  EXPECT_EQ(*ok.get(), 7);
  EXPECT_EQ(err.get().error(), "nope");
  EXPECT_EQ(thrown.get().error(), "bad");
}

TEST(Runtime, ParallelMapKeepsOrderAndRunsConcurrently) {
  std::vector<int> in{1, 2, 3, 4, 5, 6, 7, 8};
  auto start = std::chrono::steady_clock::now();
  auto out = parallel_map(in, [](int x) {
    std::this_thread::sleep_for(100ms);
    return x * 10;
  });
  // One after another, eight sleeps of 100 ms take 800 ms, so a shorter time proves overlap. Four
  // workers need about two rounds, or 200 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
  EXPECT_EQ(out, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80}));
  EXPECT_TRUE(parallel_map(std::vector<int>{}, [](int x) { return x; }).empty());
}

TEST(Runtime, ParallelSlicesCoverTheRangeOnceInNearEqualSlices) {
  struct Case {
    size_t count, per_slice, max_slices;
    std::vector<std::pair<size_t, size_t>> slices;
  };
  // The number of slices is count / per_slice, at least one and at most max_slices, and the slice
  // length is rounded up. For 100 items, 100 / 4 = 25 is capped to 3 slices of 34, which leaves 32
  // for the last. A count of 0 makes no call.
  const std::vector<Case> cases = {
      {0, 4, 4, {}},
      {3, 4, 4, {{0, 3}}},                            // fewer than one slice's worth
      {8, 4, 4, {{0, 4}, {4, 8}}},
      {9, 4, 4, {{0, 5}, {5, 9}}},                    // two slices, the first one longer
      {100, 4, 3, {{0, 34}, {34, 68}, {68, 100}}},   // at most max_slices
  };
  for (const auto& c : cases) {
    // The callback may run on several threads at once, so the list needs a lock, and it is sorted
    // afterwards because the slices may finish in any order.
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> seen;
    parallel_slices(c.count, c.per_slice, c.max_slices, [&](size_t begin, size_t end) {
      std::lock_guard lock(mutex);
      seen.emplace_back(begin, end);
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.slices) << c.count;
  }
  std::atomic<int> finished{0};
  // Eight items in twos make four slices. The one starting at 0 throws while the other three
  // sleep, so a count of 3 shows that the exception is held back until they are done with the
  // captured locals.
  EXPECT_THROW(parallel_slices(8, 2, 4,
                               [&](size_t begin, size_t) {
                                 if (begin == 0) throw std::runtime_error("first");
                                 std::this_thread::sleep_for(20ms);
                                 finished.fetch_add(1);
                               }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
}

TEST(Runtime, ParallelMapRethrowsAfterEveryItemFinished) {
  std::atomic<int> finished{0};
  std::vector<int> in{0, 1, 2};
  EXPECT_THROW(parallel_map(in,
                            [&](int x) {
                              if (x == 0) throw std::runtime_error("first");
                              // Gives the failing item time to throw first, so an early rethrow
                              // would leave the count below 2.
                              std::this_thread::sleep_for(50ms);
                              finished.fetch_add(1);
                              return x;
                            }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 2);
}

TEST(Runtime, ParallelMapOfResults) {
  std::vector<std::string> ids{"a", "b"};
  // A failed Result is an ordinary value to the map: it stays at its item's index and does not
  // disturb the others.
  auto out = parallel_map(ids, [](const std::string& id) -> Result<std::string> {
    if (id == "b") return fail("no b");
    return id + "!";
  });
  EXPECT_EQ(*out[0], "a!");
  EXPECT_EQ(out[1].error(), "no b");
}

TEST(Runtime, SleepForIsInterruptedByStop) {
  std::stop_source stop;
  std::jthread t([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // False means the sleep was cut short, true that it ran its full time. A default stop_token can
  // never be stopped, so the second call below runs to its end.
  EXPECT_FALSE(sleep_for(stop.get_token(), 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(sleep_for(std::stop_token{}, 10ms));
}

TEST(Runtime, BackgroundLoopStopsAndJoins) {
  std::atomic<int> ticks{0};
  {
    BackgroundLoop loop([&](std::stop_token st) {
      while (sleep_for(st, 10ms)) ticks.fetch_add(1);
    });
    EXPECT_TRUE(loop.running());
    std::this_thread::sleep_for(100ms);
  }  // destructor stops and joins
  int seen = ticks.load();
  EXPECT_GT(seen, 0);
  // Five periods of the loop pass here; an unchanged count shows that the destructor really ended
  // the thread.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.load(), seen);
}

TEST(Runtime, BackgroundLoopThatThrowsEndsQuietly) {
  log::Capture capture;
  BackgroundLoop loop([](std::stop_token) { throw std::runtime_error("loop broke"); });
  // Nobody requests a stop: the loop's function ends by throwing, so join returns by itself and
  // the exception goes to the log.
  loop.join();
  EXPECT_FALSE(loop.running());
  EXPECT_TRUE(capture.contains("[Runtime] background loop failed: loop broke"));
}

TEST(OneShot, DeliversOnceAndTimesOut) {
  OneShot<std::string> ch;
  // A wait that times out leaves the channel open, so the send below still succeeds. The second
  // send is refused and the first value stays.
  EXPECT_FALSE(ch.recv_for(20ms).has_value());
  EXPECT_FALSE(ch.is_closed());
  EXPECT_TRUE(ch.send("a"));
  EXPECT_FALSE(ch.send("b"));
  EXPECT_TRUE(ch.has_value());
  EXPECT_EQ(ch.recv_for(0ms).value_or(""), "a");
}

TEST(OneShot, WakesAWaiterFromAnotherThread) {
  OneShot<int> ch;
  std::jthread t([&] {
    std::this_thread::sleep_for(30ms);
    ch.send(5);
  });
  EXPECT_EQ(ch.recv_for(5s).value_or(0), 5);
}

TEST(OneShot, DroppedSenderClosesTheChannel) {
  auto [tx, rx] = make_oneshot<int>();
  std::jthread t([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(30ms);
    // Moves the sender out of the closure into a local, whose destruction at the end of the body
    // closes the channel while the receiver is waiting.
    auto gone = std::move(tx);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rx->recv_for(5s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(rx->is_closed());
}

TEST(OneShot, SenderDeliversAndStopTokenEndsAWait) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_TRUE(tx.send(3));
  EXPECT_FALSE(tx.send(4));
  EXPECT_EQ(rx->recv().value_or(0), 3);
  // A delivered value does not count as closing, even after it has been received.
  EXPECT_FALSE(rx->is_closed());

  // Nothing ever sends here, so only the stop request can end the wait, and it does so without a
  // value.
  OneShot<int> never;
  std::stop_source stop;
  std::jthread t([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  EXPECT_FALSE(never.recv(stop.get_token()).has_value());
}

}  // namespace
}  // namespace kiru::platform
