// One lock per import job id, so that the mappings and commits of one job run
// one after another while other jobs go on. Thread-safe.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kiru::ledger {

// Holds the job's lock until destruction. Neither copyable nor movable.
class ImportJobLock {
 public:
  explicit ImportJobLock(std::string_view job_id);
  ~ImportJobLock();
  ImportJobLock(const ImportJobLock&) = delete;
  ImportJobLock& operator=(const ImportJobLock&) = delete;

 private:
  std::string job_id_;
  std::shared_ptr<std::mutex> mutex_;
};

}  // namespace kiru::ledger
