// A seam over the file layer's writes and syncs, for tests only: while a FileFaults
// lives, every write(2) and fsync(2) the layer makes (saves, in-place writes,
// write_all) is counted, and the Nth of either can be made to fail. One FileFaults at
// a time per process; the counters are atomic, so writers on other threads may run.
#pragma once
#include <atomic>
#include <cerrno>

namespace kiru::files::testing {

class FileFaults {
 public:
  FileFaults();
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // The `nth` write (1 for the next one) from now on fails with `err`; 0 for none.
  void fail_write(int nth, int err = EIO) {
    write_err_ = err;
    fail_write_at_ = nth == 0 ? 0 : writes_ + nth;
  }
  // The `nth` sync from now on fails with `err`; 0 for none.
  void fail_sync(int nth, int err = EIO) {
    sync_err_ = err;
    fail_sync_at_ = nth == 0 ? 0 : syncs_ + nth;
  }

  // Writes and syncs made since this was created (failed ones included); a save's
  // syncs are its file's and then its folder's.
  int writes() const { return writes_; }
  int syncs() const { return syncs_; }

  // Called by the file layer: 0 to go on, or the errno to fail this call with.
  int on_write() { return ++writes_ == fail_write_at_ ? write_err_.load() : 0; }
  int on_sync() { return ++syncs_ == fail_sync_at_ ? sync_err_.load() : 0; }

 private:
  std::atomic<int> writes_{0}, syncs_{0};
  std::atomic<int> fail_write_at_{0}, fail_sync_at_{0};
  std::atomic<int> write_err_{EIO}, sync_err_{EIO};
};

}  // namespace kiru::files::testing
