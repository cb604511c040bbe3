// Whole-file reads, whole-file writes (atomic through a rename, or in place), path
// resolution, and the "message (os error N)" text every file failure is reported with.
// Thread-safe.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/result.h"

namespace kiru::files {

// "Permission denied (os error 13)".
std::string os_error(int err);
// The operating system's own text alone: "Permission denied".
std::string os_message(int err);

// The whole content of the file at `path`, or os_error of the failing step.
Result<std::string> read_file(const std::filesystem::path& path);
// The same, for callers that keep the errno: 0 with the bytes in `out`, or the
// errno of the failing step with `out` empty.
int read_file_errno(const std::filesystem::path& path, std::string& out);

// Reads a file whose path came from outside (the page, a caller): opened without
// blocking, so a FIFO or device cannot hang the process, and read only when it is a
// regular file of at most `max_bytes`. Errors: "not a regular file", "file is larger
// than 64 MiB" (the limit in MiB), or the os_error text; callers add their prefix.
inline constexpr std::size_t OUTSIDE_FILE_MAX_BYTES = 64u << 20;
Result<std::string> read_outside_file(const std::filesystem::path& path,
                                      std::size_t max_bytes = OUTSIDE_FILE_MAX_BYTES);

// Writes `data` to a new temporary file beside `path` (created with `mode`), syncs
// it, renames it over `path` and syncs the folder, so the save survives a power cut.
// On failure the old file is untouched, the temporary file is removed, and the
// error is os_error of the failing step. A failed folder sync is logged, not
// returned: the new content is already in place. Tests reach the writes and syncs
// through common/files_testing.h.
Status replace_file(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);
// The same, for callers that keep the errno: 0, or the errno of the failing step.
int replace_file_errno(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// Writes all of `data` to `fd`, again after interruptions: 0 or the errno.
int write_all(int fd, std::string_view data);

// Creates or truncates the file at `path` (new files get `mode`) and writes all of
// `data` in place, no temporary file: 0 or the errno of the failing step. Parent
// folders are not made. Unless `follow_last_link`, a symbolic link as the last
// component is refused (ELOOP) instead of followed.
int write_file_errno(const std::filesystem::path& path, std::string_view data, mode_t mode,
                     bool follow_last_link = true);

// Moves the file at `from` out of the way to `stem`, or when that name is taken to
// "stem-N" for N = first_n, first_n + 1, ... (with first_n <= 0, only to `stem`:
// EEXIST when it is taken): never over an existing file, also when another process
// picks a name at the same time (the rename itself refuses to replace). 0 with the
// new name in `moved_to`, or the errno of the rename (ENOENT when `from` is gone).
int move_aside(const std::filesystem::path& from, const std::string& stem, int first_n,
               std::filesystem::path& moved_to);

// `path` made absolute against the working directory, every symbolic link of the
// part that exists followed (the last component too, even when its target does not
// exist yet) and "." and ".." removed; the
// part that does not exist yet is normalised as text; a trailing separator is kept
// and the empty path stays empty. Error: the os_error text.
Result<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// True when `path` is `folder` or lies beneath it, comparing whole components of
// the paths as given (resolve both first).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace kiru::files
