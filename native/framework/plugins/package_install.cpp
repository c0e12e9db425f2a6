/*
 * Unpacks a tar package into a new folder beside the installed application and swaps it in. unpack
 * streams entries from libarchive's reader to its disk writer. For each entry it refuses absolute
 * paths, ".." steps, outward links and other entry types, rewrites the path under the target
 * folder, and charges the sizes against a budget derived from the package's size. install requires
 * the installed folder to have a version file, creates the new folder with the same permission
 * bits, unpacks, compares the version and calls swap_in. ScratchFolder removes the new and
 * previous folders when install returns, unless swap_in keeps the previous one.
 */
#include "package_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "framework/log.hpp"

namespace fw::package {
namespace {

namespace fs = std::filesystem;

// Deleters so the reader and disk writer are freed on every return path of unpack.
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A folder that is removed when dropped unless kept.
class ScratchFolder {
 public:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Removal errors can only be logged here; a path that no longer exists, as after a completed
  // swap, removes nothing.
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) log::warn("fw::package", "cannot remove " + log::quoted(path_) + ": " + ec.message());
  }
  const fs::path& path() const { return path_; }
  // An empty path is what makes the destructor skip removal.
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

std::string quoted_text(std::string_view text) { return log::quoted(fs::path(std::string(text))); }

// The entry's path relative to the folder, or an error when it would leave the folder.
Result<fs::path> inside_path(std::string_view name) {
  const fs::path path{std::string(name)};
  if (path.is_absolute())
    return make_error("the package entry " + quoted_text(name) +
                      " would land outside the application folder");
  fs::path relative;
  // Any ".." is refused even where it would stay inside, so "a/../b" fails. "." and empty parts,
  // such as a trailing slash, are dropped, and a name made only of them yields an empty path,
  // which unpack skips.
  for (const auto& part : path) {
    if (part == "..")
      return make_error("the package entry " + quoted_text(name) +
                        " would land outside the application folder");
    if (part == "." || part.empty()) continue;
    relative /= part;
  }
  return relative;
}

// A link's target must resolve, from the link's own folder, to a place inside the folder.
Status link_stays_inside(const fs::path& link, std::string_view target) {
  const fs::path to{std::string(target)};
  const fs::path from = link.parent_path();
  // depth counts folders below the top of the unpacked folder. For the link "a/b/l", from is "a/b"
  // and depth starts at 2. "../../x" then goes to 0 and back to 1 and passes, while "../../../x"
  // reaches -1 and is refused.
  auto depth = std::distance(from.begin(), from.end());
  bool escapes = to.is_absolute();
  for (const auto& part : to) {
    if (escapes) break;
    if (part == "..")
      escapes = --depth < 0;
    else if (part != "." && !part.empty())
      ++depth;
  }
  if (escapes)
    return make_error("the package link " + log::quoted(link) + " would point outside the " +
                      "application folder");
  return {};
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

// A dotted name in the installed folder's parent keeps both folders on one file system for the
// renames; two random values in hex keep names apart.
fs::path sibling(const fs::path& folder, std::string_view purpose) {
  std::random_device random;
  std::ostringstream name;
  name << "." << folder.filename().string() << "." << purpose << "-" << std::hex << random()
       << random();
  return folder.parent_path() / name.str();
}

Status swap_in(const fs::path& fresh, const fs::path& installed, ScratchFolder& previous_folder) {
  const fs::path& previous = previous_folder.path();
  // One atomic exchange where the file system offers it; else two renames, undone on failure.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
    std::error_code ec;
    fs::rename(fresh, previous, ec);
    return {};
  }
  std::error_code ec;
  fs::rename(installed, previous, ec);
  if (ec) return make_error("cannot move " + log::quoted(installed) + " aside: " + ec.message());
  fs::rename(fresh, installed, ec);
  if (ec) {
    std::error_code undo;
    fs::rename(previous, installed, undo);
    // The installed version now lives only under its temporary name: never delete it.
    if (undo) previous_folder.keep();
    return make_error("cannot move the new version into " + log::quoted(installed) + ": " +
                      ec.message());
  }
  return {};
}

}  // namespace

Status unpack(const fs::path& archive_file, const fs::path& into, const UnpackLimits& limits) {
  std::error_code size_error;
  const std::uint64_t package_size = fs::file_size(archive_file, size_error);
  if (size_error) return make_error("the package cannot be read: " + size_error.message());
  // A ratio of zero counts as one, so the division below is never by zero.
  const std::uint64_t ratio = std::max<std::uint64_t>(limits.max_ratio, 1);
  // Comparing with max_bytes / ratio avoids overflowing package_size * ratio. With the defaults, a
  // 10 MiB package gets 200 MiB. A 300 MiB package would pass 4 GiB, so it gets 4 GiB.
  const std::uint64_t budget =
      package_size > limits.max_bytes / ratio ? limits.max_bytes : package_size * ratio;
  std::uint64_t unpacked = 0;
  const auto too_large = [&] {
    return make_error("the package unpacks to more than " + std::to_string(budget) +
                      " bytes, more than a package of " + std::to_string(package_size) +
                      " bytes may hold");
  };
  // Counts what an entry adds; false once the total passes the budget.
  const auto take = [&](std::uint64_t bytes) {
    // unpacked never passes budget, so budget - unpacked cannot wrap.
    if (bytes > budget - unpacked) return false;
    unpacked += bytes;
    return true;
  };

  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return make_error("cannot start unpacking the package");
  // Any compression filter is read, but only the tar format.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  // Besides keeping permissions and times, these options make libarchive's disk writer itself
  // refuse writing through symlinks or to paths holding "..", on top of the checks below.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
    return make_error("the package is not a readable archive: " + archive_text(in.get()));
  archive_entry* entry = nullptr;
  while (true) {
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
      return make_error("the package is damaged: " + archive_text(in.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    auto relative = inside_path(name);
    if (!relative) return std::move(relative).take_error();
    if (relative->empty()) continue;  // the folder itself
    const auto type = archive_entry_filetype(entry);
    // Hard links are tested first since their file type may read as regular; the target is
    // rewritten under `into` so the link joins the unpacked copy.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = inside_path(hardlink);
      if (!target) return std::move(target).take_error();
      archive_entry_copy_hardlink(entry, (into / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (auto inside = link_stays_inside(*relative, target != nullptr ? target : ""); !inside)
        return inside;
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return make_error("the package entry " + quoted_text(name) +
                        " is neither a file, a folder nor a link");
    }
    // The announced size is counted before anything is written; the data below cannot go past it
    // unnoticed either.
    const std::uint64_t announced =
        archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0
            ? static_cast<std::uint64_t>(archive_entry_size(entry))
            : 0;
    if (!take(announced)) return too_large();
    // The path is rewritten under `into` only after all checks, so the writer never sees the
    // entry's own name.
    archive_entry_copy_pathname(entry, (into / *relative).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return make_error("cannot unpack " + quoted_text(name) + ": " + archive_text(out.get()));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t extent = 0;  // how far into the file the data reached
    while (true) {
      const int got = archive_read_data_block(in.get(), &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      if (got != ARCHIVE_OK) return make_error("the package is damaged: " + archive_text(in.get()));
      // A negative offset counts as zero. Only bytes beyond both the announced size and earlier
      // blocks are charged. With 100 bytes announced, a block ending at 150 takes 50 more, and a
      // later block ending at 120 takes nothing.
      const std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
      if (end > std::max(extent, announced) && !take(end - std::max(extent, announced)))
        return too_large();
      extent = std::max(extent, end);
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return make_error("cannot unpack " + quoted_text(name) + ": " + archive_text(out.get()));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return make_error("cannot unpack " + quoted_text(name) + ": " + archive_text(out.get()));
  }
  // Closing the disk writer can still fail, and that fails the whole unpack.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return make_error("cannot finish unpacking: " + archive_text(out.get()));
  return {};
}

Result<std::string> folder_version(const fs::path& folder, const std::string& version_file) {
  std::ifstream in(folder / version_file);
  std::string version;
  // A missing file and an empty one both fail here; only the first line is read.
  if (!in || !std::getline(in, version))
    return make_error(log::quoted(folder) + " has no version file " + quoted_text(version_file));
  while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) version.pop_back();
  return version;
}

Status install(const InstallRequest& request) {
  const fs::path installed = request.app_folder;
  // Only a readable version is required of the installed folder; its value is not compared.
  if (auto current = folder_version(installed, request.version_file); !current)
    return make_error(log::quoted(installed) +
                      " is not an installed application folder, so it is not updated in place");
  struct stat info {};
  if (::stat(installed.c_str(), &info) != 0)
    return make_error("cannot read " + log::quoted(installed) + ": " + std::strerror(errno));

  ScratchFolder fresh(sibling(installed, "update"));
  // The new folder takes the installed folder's permission bits, so the swapped-in folder keeps
  // its mode.
  if (::mkdir(fresh.path().c_str(), info.st_mode & 07777) != 0)
    return make_error("cannot create " + log::quoted(fresh.path()) + ": " + std::strerror(errno));
  // Any return from here until the swap drops fresh and removes the partly unpacked folder,
  // leaving the installed one untouched.
  if (auto unpacked = unpack(request.archive, fresh.path(), request.limits); !unpacked)
    return unpacked;
  auto version = folder_version(fresh.path(), request.version_file);
  if (!version)
    return make_error("the package holds no version file " + quoted_text(request.version_file));
  // Checked before the swap, so a package of another version is never swapped in.
  if (*version != request.expected_version)
    return make_error("the package holds version " + *version + ", not the version " +
                      request.expected_version + " that the update feed announced");

  // previous is declared after fresh, so it is destroyed first when install returns, deleting the
  // old version unless swap_in kept it.
  ScratchFolder previous(sibling(installed, "previous"));
  if (auto swapped = swap_in(fresh.path(), installed, previous); !swapped) return swapped;
  return {};
}

}  // namespace fw::package
