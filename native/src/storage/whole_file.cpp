/*
 * Reads, writes, copies and atomically replaces whole files through raw descriptors, returning the
 * system's error code rather than throwing. Atomic replacement writes into a uniquely named hidden
 * file beside the target and renames it over the target on commit. The temporary's name holds the
 * writer's pid and a per-process counter. That lets `remove_stale_temporaries` rebuild each name,
 * recognise the files this code made, and delete only those whose process no longer exists.
 * `Descriptor` closes every descriptor opened here on every early return.
 */
#include "storage/whole_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "framework/text.hpp"
#include "storage/contained_file.hpp"

namespace quorbis::storage {
namespace {

namespace fs = std::filesystem;

// Must be called straight after the failing system call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, so that a failing close is reported rather than lost.
  std::error_code close() {
    // The descriptor is cleared before closing, so the destructor never closes it a second time,
    // even when this close fails.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

// A short write is continued from where it stopped, and a write interrupted by a signal is
// retried.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The close is the last step and its error is returned, because some file systems only report a
// failed write at close.
std::error_code write_and_close(Descriptor& file, std::string_view bytes, bool sync) {
  if (auto ec = write_all(file.get(), bytes)) return ec;
  if (sync && ::fsync(file.get()) != 0) return last_error();
  return file.close();
}

// ".{name}.{pid}.{counter}.tmp{suffix}", `name` being the file's own name cut so that the whole
// fits one name of the file system: a file whose name is already near that limit still gets one.
std::string temporary_name(std::string_view file_name, pid_t pid, unsigned long counter,
                           std::string_view suffix) {
  // Example: the name "clip.mp4" with pid 1234, counter 7 and no suffix gives the tail
  // ".1234.7.tmp" and the whole name ".clip.mp4.1234.7.tmp".
  const std::string tail =
      "." + std::to_string(pid) + "." + std::to_string(counter) + ".tmp" + std::string(suffix);
  // One byte is held back for the leading dot. If the tail alone is too long, the name part is cut
  // to nothing.
  const std::size_t room = NAME_MAX > tail.size() + 1 ? NAME_MAX - tail.size() - 1 : 0;
  return "." + std::string(fw::utf8_prefix(file_name, room)) + tail;
}

// The pid in a name made by `temporary_beside` for `path` (with no suffix); nothing for any other
// name.
std::optional<pid_t> temporary_owner(std::string_view name, const fs::path& path) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.ends_with(suffix)) return std::nullopt;
  const std::string_view numbers = name.substr(0, name.size() - suffix.size());
  const auto counter_dot = numbers.rfind('.');
  // `counter_dot == 0` is refused so that `counter_dot - 1` below cannot wrap around.
  if (counter_dot == std::string_view::npos || counter_dot == 0) return std::nullopt;
  const auto pid_dot = numbers.rfind('.', counter_dot - 1);
  if (pid_dot == std::string_view::npos) return std::nullopt;
  pid_t pid = 0;
  unsigned long counter = 0;
  const auto read = [](std::string_view digits, auto& value) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
  };
  // The pid must be positive, because `kill` with a pid of 0 or less signals a whole group rather
  // than one process.
  if (!read(numbers.substr(pid_dot + 1, counter_dot - pid_dot - 1), pid) || pid <= 0 ||
      !read(numbers.substr(counter_dot + 1), counter))
    return std::nullopt;
  // Made again from the numbers it holds, so that a cut name is recognised as well as a whole one.
  if (name != temporary_name(path.filename().string(), pid, counter, "")) return std::nullopt;
  return pid;
}

// Unique within the process (callers may run at once) and across processes (the pid).
fs::path temporary_beside(const fs::path& path, std::string_view suffix) {
  // `fetch_add` hands each concurrent caller a distinct number, so threads never race for the same
  // name.
  static std::atomic<unsigned long> counter{0};
  fs::path temp = path;
  temp.replace_filename(
      temporary_name(path.filename().string(), ::getpid(), counter.fetch_add(1), suffix));
  return temp;
}

void sync_directory(const fs::path& dir) {
  // An empty parent means the current directory. If the directory cannot be opened, the sync is
  // simply skipped.
  Descriptor handle(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle) ::fsync(handle.get());
}

}  // namespace

std::error_code read_whole_file(const fs::path& path, std::string& out) {
  // O_NONBLOCK: a FIFO in the file's place would otherwise hold the open until a writer comes.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return last_error();
  struct stat info {};
  // The type is checked on the opened descriptor itself, so the object that is read is the one
  // that was checked.
  if (::fstat(file.get(), &info) != 0) return last_error();
  if (S_ISDIR(info.st_mode)) return {EISDIR, std::system_category()};
  if (!S_ISREG(info.st_mode)) return ContainedError::NotRegularFile;
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  out = std::move(content);
  return {};
}

std::error_code write_whole_file(const fs::path& path, std::string_view bytes) {
  int fd = -1;
  if (auto ec = open_regular(path, O_WRONLY | O_CREAT, true, fd)) return ec;
  Descriptor file(fd);
  // This path writes in place with no sync, so a reader can see partial content while the write is
  // in progress.
  return write_and_close(file, bytes, false);
}

FileReplacement::FileReplacement(fs::path path, fs::path temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

// The moved-from object is marked committed and loses its descriptor, so its destructor neither
// closes the file nor unlinks it.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  // If the object is dropped before commit, or commit fails before its rename, the temporary is
  // deleted and `path_` is left as it was.
  if (!committed_) ::unlink(temporary_.c_str());
}

std::error_code FileReplacement::create(const fs::path& path, std::string_view suffix,
                                        std::optional<FileReplacement>& out) {
  fs::path temp;
  int fd = -1;
  // On EEXIST the loop draws a fresh counter and tries again. Any other error ends the call.
  do {
    temp = temporary_beside(path, suffix);
    // O_EXCL: never a file or link that is already there.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) return last_error();
  out.emplace(FileReplacement(path, std::move(temp), fd));
  return {};
}

std::error_code FileReplacement::commit(bool sync) {
  // The descriptor passes to a local `Descriptor`, so it is closed exactly once, whatever the
  // outcome.
  Descriptor file(std::exchange(fd_, -1));
  if (sync && ::fsync(file.get()) != 0) return last_error();
  if (auto ec = file.close()) return ec;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return last_error();
  committed_ = true;
  // Syncing the directory makes the rename itself survive a crash, not just the file's contents.
  if (sync) sync_directory(path_.parent_path());
  return {};
}

std::error_code replace_file_atomically(const fs::path& path, std::string_view bytes) {
  std::optional<FileReplacement> replacement;
  if (auto ec = FileReplacement::create(path, "", replacement)) return ec;
  // If the write fails, `replacement` is dropped without a commit and its destructor removes the
  // temporary.
  if (auto ec = write_all(replacement->fd(), bytes)) return ec;
  return replacement->commit(true);
}

std::error_code copy_file_replacing(const fs::path& source, const fs::path& destination) {
  int fd = -1;
  if (auto ec = open_regular(source, O_RDONLY, false, fd)) return ec;
  Descriptor in(fd);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return last_error();
  std::optional<FileReplacement> out;
  if (auto ec = FileReplacement::create(destination, "", out)) return ec;
  std::string buffer(128 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    if (auto ec = write_all(out->fd(), {buffer.data(), static_cast<std::size_t>(got)})) return ec;
  }
  // Only the permission bits are copied; set-id and sticky bits are masked off. The copy is
  // committed without syncing to disk.
  if (::fchmod(out->fd(), info.st_mode & 0777) != 0) return last_error();
  return out->commit(false);
}

void remove_stale_temporaries(const fs::path& path) {
  std::error_code ec;
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // Iteration stops at the first listing error, leaving any remaining entries alone.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temporary_owner(it->path().filename().string(), path);
    if (!owner || *owner == ::getpid()) continue;
    // EPERM also counts as still running: the process exists but belongs to someone else. Only
    // ESRCH, meaning no such process, allows the removal.
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;  // that process still runs
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace quorbis::storage
