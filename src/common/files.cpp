#include "common/files.h"
#include "common/files_testing.h"
#include "common/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace kiru::files {

namespace testing {
namespace {
std::atomic<FileFaults*> active_faults{nullptr};
}  // namespace
FileFaults::FileFaults() { active_faults.store(this); }
FileFaults::~FileFaults() { active_faults.store(nullptr); }
}  // namespace testing

namespace {

// Every write and sync of this file goes through these two, so the tests' seam sees
// (and can fail) each one.
ssize_t write_some(int fd, const char* data, size_t size) {
  if (testing::FileFaults* faults = testing::active_faults.load()) {
    if (int err = faults->on_write(); err != 0) {
      errno = err;
      return -1;
    }
  }
  return ::write(fd, data, size);
}

int sync_fd(int fd) {
  if (testing::FileFaults* faults = testing::active_faults.load()) {
    if (int err = faults->on_sync(); err != 0) return err;
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Syncs the folder holding `path`, so a rename into it survives a power cut: 0 or the
// errno. A folder this process may not open for reading cannot be synced; that is
// not a failed save.
int sync_parent_folder(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  const int err = sync_fd(dfd);
  ::close(dfd);
  return err;
}

}  // namespace

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write_some(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

namespace {

// Renames without replacing an existing file: 0 or the errno (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: check, then rename.
  std::error_code ec;
  if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) {
    return EEXIST;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

int move_aside(const std::filesystem::path& from, const std::string& stem, int first_n,
               std::filesystem::path& moved_to) {
  std::filesystem::path target = stem;
  for (int n = first_n;; ++n) {
    const int err = rename_no_replace(from, target);
    if (err != EEXIST || first_n <= 0) {
      if (err == 0) moved_to = target;
      return err;
    }
    target = fmt::format("{}-{}", stem, n);
  }
}

std::string os_message(int err) { return std::system_category().message(err); }

std::string os_error(int err) { return fmt::format("{} (os error {})", os_message(err), err); }

namespace {

// Reads `fd` to its end into `out`, then closes it: 0, the errno of a failed read,
// or EFBIG once more than `max_bytes` arrived. `out` is emptied on failure.
int read_to_end(int fd, std::string& out, std::size_t max_bytes) {
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      err = EFBIG;
      break;
    }
  }
  ::close(fd);
  if (err != 0) out.clear();
  return err;
}

}  // namespace

int read_file_errno(const std::filesystem::path& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  return read_to_end(fd, out, std::string().max_size());
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string bytes;
  if (int err = read_file_errno(path, bytes); err != 0) return fail(os_error(err));
  return bytes;
}

Result<std::string> read_outside_file(const std::filesystem::path& path, std::size_t max_bytes) {
  if (path.native().find('\0') != std::string::npos) return fail(os_error(EINVAL));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  auto too_large = [&] { return fmt::format("file is larger than {} MiB", max_bytes >> 20); };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail(too_large());
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  // EFBIG: the file grew past the limit while it was read.
  if (int err = read_to_end(fd, out, max_bytes); err != 0) {
    return fail(err == EFBIG ? too_large() : os_error(err));
  }
  return out;
}

Status replace_file(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  if (int err = replace_file_errno(path, data, mode); err != 0) return fail(os_error(err));
  return ok();
}

namespace {

// The process id of a temporary name "{file}.tmp-{pid}-{n}", or 0.
pid_t temporary_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  size_t i = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 9; ++i) {
    pid = pid * 10 + (name[i] - '0');
  }
  if (i == 0 || i >= name.size() || name[i] != '-' || i + 1 == name.size()) return 0;
  for (size_t j = i + 1; j < name.size(); ++j) {
    if (name[j] < '0' || name[j] > '9') return 0;
  }
  return pid;
}

// Removes the temporary files a writer killed before its rename left beside `path`;
// those of running processes (this one included) stay.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const pid_t pid = temporary_owner(name, prefix);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

}  // namespace

int replace_file_errno(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  remove_stale_temporaries(path);
  // The pid and a counter keep concurrent writers off each other's temporary file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  tmp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int err = write_all(fd, data);
  if (err == 0) err = sync_fd(fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  // The new content is in place, so a failed folder sync does not fail the save (a
  // caller would undo what is already on disk); it only may not survive a power cut.
  if (int dir_err = sync_parent_folder(path); dir_err != 0) {
    log::warn("kiru::common::files", "[Files] Failed to sync the folder of {}: {}",
              path.filename().string(), os_error(dir_err));
  }
  return 0;
}

int write_file_errno(const std::filesystem::path& path, std::string_view data, mode_t mode,
                     bool follow_last_link) {
  // Never wait on a FIFO that has no reader.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_last_link) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return errno;
  int err = write_all(fd, data);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

Result<std::filesystem::path> resolve_path(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return path;  // names nothing; opening it fails as it should
  std::error_code ec;
  fs::path current = fs::absolute(path, ec);
  if (ec) return fail(os_error(ec.value()));
  // A link whose target does not exist yet is left as it stands by the library;
  // follow it by hand, as creating the file through it would.
  for (int hops = 0; hops < 40; ++hops) {
    fs::path resolved = fs::weakly_canonical(current, ec);
    if (ec) return fail(os_error(ec.value()));
    if (!fs::is_symlink(fs::symlink_status(resolved, ec))) {
      // Keep a trailing separator: "name/" must still be taken as a folder.
      if (!path.has_filename() && resolved.has_filename()) resolved /= "";
      return resolved;
    }
    fs::path target = fs::read_symlink(resolved, ec);
    if (ec) return fail(os_error(ec.value()));
    current = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  return fail(os_error(ELOOP));
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (const std::filesystem::path& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

}  // namespace kiru::files
