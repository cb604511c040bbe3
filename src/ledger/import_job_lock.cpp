#include "ledger/import_job_lock.h"

#include <unordered_map>

namespace kiru::ledger {
namespace {

// The locks of the jobs someone holds or waits for; an entry goes when its
// last holder leaves, so the table never outgrows the jobs in progress.
struct JobLockTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
};

JobLockTable& job_lock_table() {
  static JobLockTable table;
  return table;
}

}  // namespace

ImportJobLock::ImportJobLock(std::string_view job_id) : job_id_(job_id) {
  {
    JobLockTable& table = job_lock_table();
    std::lock_guard<std::mutex> held(table.mutex);
    auto& slot = table.locks[job_id_];
    if (!slot) slot = std::make_shared<std::mutex>();
    mutex_ = slot;
  }
  mutex_->lock();
}

ImportJobLock::~ImportJobLock() {
  mutex_->unlock();
  JobLockTable& table = job_lock_table();
  std::lock_guard<std::mutex> held(table.mutex);
  auto it = table.locks.find(job_id_);
  mutex_.reset();
  if (it != table.locks.end() && it->second.use_count() == 1) table.locks.erase(it);
}

}  // namespace kiru::ledger
