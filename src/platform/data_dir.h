// The per-user data directory ".kiru": every file the core keeps outside the
// database lives here. Thread-safe.
#pragma once
#include <filesystem>

namespace kiru::platform {

// USERPROFILE, else HOME, else the working directory, joined with ".kiru". A
// variable counts when it is set (even empty) and valid UTF-8. Computed and created
// (0700) by the first caller in the process, never again; a failure to create is
// ignored and the path returned all the same.
std::filesystem::path user_data_dir();

// The same path worked out afresh from the environment now; nothing is created.
std::filesystem::path current_user_data_dir();
// Creates `dir` (0700) with any missing parents; failures are ignored.
void create_user_data_dir(const std::filesystem::path& dir);

// Tests: forget the computed directory so the next call reads the environment again.
void reset_user_data_dir_for_tests();

}  // namespace kiru::platform
