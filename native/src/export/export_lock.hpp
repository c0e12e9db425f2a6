#pragma once

#include <filesystem>
#include <optional>

#include "framework/result.hpp"

// One export at a time per scratch folder. Exports share "temp", the day's archive name and the
// output names of the same takes, so a second export while one runs would overwrite the files
// the first is about to pack. The lock is the folder's own advisory lock, so it also holds
// between two processes of the same user that share the folder, and it goes with the process.
namespace quorbis::batch_export {

class ExportLock {
 public:
  // Takes the lock on `dir` without waiting: nothing when another export holds it. The error is
  // the system's text when the folder cannot be opened or locked.
  static fw::Result<std::optional<ExportLock>> try_acquire(const std::filesystem::path& dir);

  ExportLock(ExportLock&& other) noexcept;
  ExportLock& operator=(ExportLock&& other) noexcept;
  ExportLock(const ExportLock&) = delete;
  ExportLock& operator=(const ExportLock&) = delete;
  ~ExportLock();

 private:
  explicit ExportLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorbis::batch_export
