// A fresh HOME for the schedule store's tests, with the local zone and the clock
// fixed, and small helpers to write and read "schedules.json" directly.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/env.h"
#include "common/time.h"
#include "schedules/schedule.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::schedules::testing {

namespace fs = std::filesystem;

// 2024-05-15T08:09:10Z, a Wednesday.
inline const time::SysTime NOW{std::chrono::seconds{1715760550}};

class SchedulesHome : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data_dir()); }

  fs::path data_dir() const { return home_.data_dir(); }
  fs::path file() const { return data_dir() / "schedules.json"; }
  bool file_exists() const { return fs::exists(file()); }

  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void put(const std::vector<Schedule>& list) const {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << serialize_schedules(list);
  }
  std::vector<Schedule> stored() const {
    auto list = read_schedules_file(file());
    EXPECT_TRUE(list.has_value()) << list.error();
    return list ? *list : std::vector<Schedule>{};
  }

  // An enabled schedule due at `next_run` (nullopt: none known).
  static Schedule schedule(std::string id, std::optional<std::string> next_run,
                           std::string cron = "* * * * *") {
    Schedule s;
    s.id = std::move(id);
    s.name = "name of " + s.id;
    s.instruction = "instruction of " + s.id;
    s.cron = std::move(cron);
    s.next_run = std::move(next_run);
    s.created_at = "2024-05-01T00:00:00+00:00";
    return s;
  }

 private:
  test::EnvVar tz_{"TZ", "UTC"};
  test::ScratchHome home_;
  test::FixedClock clock_{NOW};
};

}  // namespace kiru::schedules::testing
