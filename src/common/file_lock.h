// Cross-process guarding of whole-file stores. A store that reads a file whole and
// writes it back whole takes `FileLock` on it from its read to its rename, and keeps
// the `FileStamp` of the version it holds: when the stamp on disk differs, another
// process (or a copy of this one) changed the file, and the store reads it again
// before applying its change. Thread-safe; every process that uses the same file
// must use the same lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include <sys/types.h>

#include "common/result.h"

namespace kiru::files {

// One version of a file: device, inode, size and modification time; all zero and
// `exists` false when there is no file. A replace through a rename always gives a
// new inode, so a write by another process is never mistaken for our own version.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` as it is now (not following a last symbolic link).
FileStamp file_stamp(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on the file "<path>.lock" beside `path`, held
// until the object is destroyed or moved from. The lock file is created 0600 (its
// missing folders 0700) and never removed.
class FileLock {
 public:
  // Blocks until the lock is ours. Error: the os_error text of creating or locking.
  static Result<FileLock> acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A store's in-process mutex and its file lock, taken in that order and held
// together for one read-modify-write. When the lock file cannot be made only the
// mutex is held: no save can succeed in that folder either.
class StoreLock {
 public:
  StoreLock(std::mutex& mutex, const std::filesystem::path& path)
      : in_process_(mutex), file_(lock_or_nothing(path)) {}

 private:
  static std::optional<FileLock> lock_or_nothing(const std::filesystem::path& path) {
    auto lock = FileLock::acquire(path);
    if (!lock) return std::nullopt;
    return std::move(*lock);
  }
  std::unique_lock<std::mutex> in_process_;
  std::optional<FileLock> file_;
};

}  // namespace kiru::files
