/*
 * Stamps files through lstat and serialises processes with flock on a sibling file. The sibling
 * matters because saving by rename gives the data file a new inode, which a lock on the old one
 * would not cover. A FileLock owns its descriptor, and -1 marks one that was moved from, so each
 * descriptor is closed once.
 */
#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/files.h"

namespace kiru::files {

FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds merge into one count: 2 s and 5 ns give 2000000005.
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size,
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  if (lock_path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::path dir = lock_path.parent_path();
    if (!std::filesystem::is_directory(dir, ec)) {
      // Missing folders are made closed to other users, as the data folder is.
      std::filesystem::create_directories(dir, ec);
      if (ec) return fail(os_error(ec.value()));
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    }
  }
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Releases the lock held so far before taking over the other.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kiru::files
