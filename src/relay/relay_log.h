// The relay's debug log "relay_debug.log" in the data directory: one time-stamped
// line per entry, kept near 512 KiB by halving it. Writes run on the blocking pool
// through one queue, in call order, so a trim and an append never interleave.
// Thread-safe.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiru::relay {

// A log longer than this is halved before the next relay line is appended.
inline constexpr size_t RELAY_LOG_CAP_BYTES = 524288;

// "relay_debug.log" in the data directory.
std::filesystem::path relay_debug_log_path();

// Appends "[HH:MM:SS] message\n" (local time of the process clock) to the log and
// emits the bare message at debug level with target "relay". Returns at once: the
// file work is queued and its outcome never reported.
void relay_log(std::string_view message);

// The queued job: trims the file at `path` when it is larger than the cap (see
// RELAY_LOG_CAP_BYTES; a file that is not UTF-8 is left whole), then appends
// `line` in one write, creating the file 0600. Every error is ignored.
void append_relay_debug_log(const std::filesystem::path& path, std::string_view line);

}  // namespace kiru::relay
