#include "export/export_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "storage/io_error.hpp"

namespace quorbis::batch_export {

fw::Result<std::optional<ExportLock>> ExportLock::try_acquire(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fw::make_error(storage::os_cause(storage::last_os_error()));
  // flock (unlike record locks) belongs to the open file description, so a second open of the
  // same folder in this process is refused just as another process would be.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const std::error_code ec = storage::last_os_error();
    ::close(fd);
    if (ec.value() == EWOULDBLOCK) return std::optional<ExportLock>();
    return fw::make_error(storage::os_cause(ec));
  }
  return std::optional<ExportLock>(ExportLock(fd));
}

ExportLock::ExportLock(ExportLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExportLock& ExportLock::operator=(ExportLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExportLock::~ExportLock() {
  // Closing the only descriptor of the description releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorbis::batch_export
