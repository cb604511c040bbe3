// Whole-file reads, whole-file writes that never leave a half-written file behind,
// and the "message (os error N)" text every file failure is reported with.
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

// The whole content of the file at `path`, or os_error of the failing step.
Result<std::string> read_file(const std::filesystem::path& path);
// The same, for callers that keep the errno: 0 with the bytes in `out`, or the
// errno of the failing step with `out` empty.
int read_file_errno(const std::filesystem::path& path, std::string& out);

// Writes `data` to a new temporary file beside `path` (created with `mode`), syncs
// it and renames it over `path`. On failure the old file is untouched, the
// temporary file is removed, and the error is os_error of the failing step.
Status replace_file(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);
// The same, for callers that keep the errno: 0, or the errno of the failing step.
int replace_file_errno(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// Writes all of `data` to `fd`, again after interruptions: 0 or the errno.
int write_all(int fd, std::string_view data);

}  // namespace kiru::files
