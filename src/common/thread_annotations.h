// Clang's thread-safety attributes, as macros: which mutex guards a member, what a
// function needs held, which locks come before others. Clang with -Wthread-safety
// checks them at compile time (scripts/thread_safety); every other compiler sees
// nothing. std::mutex carries no capability attribute of its own, so an annotated
// lock is a kiru::Mutex (below) and is held through its MutexLock.
#pragma once
#include <mutex>

#if defined(__clang__)
#define KIRU_TS(x) __attribute__((x))
#else
#define KIRU_TS(x)
#endif

#define KIRU_CAPABILITY(name) KIRU_TS(capability(name))
#define KIRU_SCOPED_CAPABILITY KIRU_TS(scoped_lockable)
#define KIRU_GUARDED_BY(m) KIRU_TS(guarded_by(m))
#define KIRU_PT_GUARDED_BY(m) KIRU_TS(pt_guarded_by(m))
#define KIRU_REQUIRES(...) KIRU_TS(requires_capability(__VA_ARGS__))
#define KIRU_EXCLUDES(...) KIRU_TS(locks_excluded(__VA_ARGS__))
#define KIRU_ACQUIRE(...) KIRU_TS(acquire_capability(__VA_ARGS__))
#define KIRU_RELEASE(...) KIRU_TS(release_capability(__VA_ARGS__))
#define KIRU_TRY_ACQUIRE(...) KIRU_TS(try_acquire_capability(__VA_ARGS__))
#define KIRU_ACQUIRED_BEFORE(...) KIRU_TS(acquired_before(__VA_ARGS__))
#define KIRU_ACQUIRED_AFTER(...) KIRU_TS(acquired_after(__VA_ARGS__))
#define KIRU_RETURN_CAPABILITY(m) KIRU_TS(lock_returned(m))
#define KIRU_NO_THREAD_SAFETY_ANALYSIS KIRU_TS(no_thread_safety_analysis)

namespace kiru {

// A std::mutex the analysis knows as a capability. Same cost and rules.
class KIRU_CAPABILITY("mutex") Mutex {
 public:
  void lock() KIRU_ACQUIRE() { m_.lock(); }
  void unlock() KIRU_RELEASE() { m_.unlock(); }
  bool try_lock() KIRU_TRY_ACQUIRE(true) { return m_.try_lock(); }
  // For a std::condition_variable or a std::unique_lock over it.
  std::mutex& native() KIRU_RETURN_CAPABILITY(this) { return m_; }

 private:
  std::mutex m_;
};

// Holds `m` for its scope (std::lock_guard for a Mutex).
class KIRU_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) KIRU_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() KIRU_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace kiru
