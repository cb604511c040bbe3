// The per-user data directory ".kiru": every file the core keeps outside the
// database lives here. Thread-safe.
#pragma once
#include <filesystem>

namespace kiru::vault {

// USERPROFILE, else HOME, else the working directory, joined with ".kiru";
// computed once per process and created (0700) on first use.
std::filesystem::path user_data_dir();

// Tests: forget the computed directory so the next call reads the environment again.
void reset_user_data_dir_for_tests();

}  // namespace kiru::vault
