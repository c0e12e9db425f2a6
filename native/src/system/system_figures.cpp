/*
 * Answers two interface commands. The first samples processor and memory use through one
 * process-wide `SystemSampler`, guarded by a mutex and converted into rounded figures. The second
 * totals the sizes of the application's media folders and database and reads the volume's capacity
 * with `statvfs`. Both results are returned as ordered JSON objects.
 */
#include "system/system_figures.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "storage/app_data_dir.hpp"

namespace quorbis::system_figures {
namespace {

namespace fs = std::filesystem;

// Creating a sampler reads the whole process file system once, and processor use is measured
// between refreshes, so one sampler serves the process for its whole life.
struct SharedSampler {
  // Held for the whole of a sampling, because the sampler's refreshes update its previous-reading
  // baselines.
  std::mutex mutex;
  // Set when a sampling failed half-way: the sampler's readings can no longer be trusted.
  bool poisoned = false;
  SystemSampler sampler;
};

SharedSampler& shared_sampler() {
  // Built on first use, which takes the sampler's priming readings. Every later call shares it.
  static SharedSampler shared;
  return shared;
}

fw::Result<fw::Json> sample_shared_sampler() {
  SharedSampler& shared = shared_sampler();
  std::lock_guard lock(shared.mutex);
  // Once poisoned, the sampler is never used again for the rest of the process's life. Every later
  // call gets this error.
  if (shared.poisoned) return fw::make_error("poisoned lock: another task failed inside");
  Readings readings;
  try {
    readings = sample(shared.sampler, static_cast<int>(::getpid()));
  } catch (...) {
    shared.poisoned = true;
    // The exception continues to the caller after the flag is set. The lock guard still releases
    // the mutex.
    throw;
  }
  return fw::Json(to_json(performance_from(readings)));
}

}  // namespace

// Example: 12.34 becomes 123.4, rounds to 123, and comes back as 12.3.
double round_to_tenth(double value) { return std::round(value * 10.0) / 10.0; }

double round_to_whole(double value) { return std::round(value); }

SystemPerformance performance_from(const Readings& readings) {
  SystemPerformance figures;
  const std::size_t processors = readings.cpu_usage.size();
  if (processors > 0) {
    double sum = 0;
    for (const float usage : readings.cpu_usage) sum += static_cast<double>(usage);
    // Example: per-processor usage of 20 and 35 averages to 27.5. With no processors the figure
    // stays 0.
    figures.cpu_percent = round_to_tenth(sum / static_cast<double>(processors));
  }
  const auto total = static_cast<double>(readings.memory_total_bytes);
  const auto used = static_cast<double>(readings.memory_used_bytes);
  // The zero check avoids dividing by zero. Example: 2 GiB used of 8 GiB gives 25.0, 2048 MB used
  // and 8192 MB total.
  if (readings.memory_total_bytes > 0)
    figures.memory_percent = round_to_tenth(used / total * 100.0);
  figures.memory_used_mb = round_to_whole(used / kBytesPerMiB);
  figures.memory_total_mb = round_to_whole(total / kBytesPerMiB);
  if (readings.process) {
    const double cpu = readings.process->cpu_percent;
    figures.app_cpu_percent =
        round_to_tenth(processors > 0 ? cpu / static_cast<double>(processors) : cpu);
    figures.app_memory_mb =
        round_to_tenth(static_cast<double>(readings.process->memory_bytes) / kBytesPerMiB);
  }
  return figures;
}

nlohmann::ordered_json to_json(const SystemPerformance& figures) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["app_cpu_percent"] = figures.app_cpu_percent;
  json["app_memory_mb"] = figures.app_memory_mb;
  json["cpu_percent"] = figures.cpu_percent;
  json["memory_percent"] = figures.memory_percent;
  json["memory_total_mb"] = figures.memory_total_mb;
  json["memory_used_mb"] = figures.memory_used_mb;
  return json;
}

// The usage read here is the change since the previous refresh of the same sampler.
Readings sample(SystemSampler& sampler, int pid) {
  sampler.refresh_cpu();
  sampler.refresh_memory();
  sampler.refresh_process(pid);
  Readings readings;
  readings.cpu_usage = sampler.cpu_usage();
  readings.memory_total_bytes = sampler.total_memory();
  readings.memory_used_bytes = sampler.used_memory();
  readings.process = sampler.process(pid);
  return readings;
}

std::uint64_t dir_size(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // `symlink_status` keeps links from being followed. An entry whose status cannot be read is
    // skipped, not counted.
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

fw::Result<DiskSpaceInfo> measure_disk_space(const fs::path& data_dir) {
  DiskSpaceInfo info;
  info.videos_bytes = dir_size(data_dir / storage::kVideosFolder);
  info.thumbnails_bytes = dir_size(data_dir / storage::kThumbnailsFolder);
  std::error_code ec;
  // A missing or unreadable database counts as 0 bytes.
  const auto database = fs::file_size(data_dir / "app.db", ec);
  info.database_bytes = ec ? 0 : database;
  info.app_total_bytes = info.videos_bytes + info.thumbnails_bytes + info.database_bytes;

  // `f_frsize` is the unit that both `f_blocks` and `f_bavail` are counted in. `f_bavail` is the
  // space open to unprivileged users, not all the free blocks.
  struct statvfs volume {};
  if (::statvfs(data_dir.c_str(), &volume) != 0)
    return fw::make_error("Failed to get disk space: " +
                          std::error_code(errno, std::system_category()).message());
  const auto fragment = static_cast<std::uint64_t>(volume.f_frsize);
  info.disk_total_bytes = fragment * static_cast<std::uint64_t>(volume.f_blocks);
  info.disk_free_bytes = fragment * static_cast<std::uint64_t>(volume.f_bavail);
  return info;
}

nlohmann::ordered_json to_json(const DiskSpaceInfo& info) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["videos_bytes"] = info.videos_bytes;
  json["thumbnails_bytes"] = info.thumbnails_bytes;
  json["database_bytes"] = info.database_bytes;
  json["app_total_bytes"] = info.app_total_bytes;
  json["disk_total_bytes"] = info.disk_total_bytes;
  json["disk_free_bytes"] = info.disk_free_bytes;
  return json;
}

fw::Result<fw::Json> get_system_performance(const fw::Json& /*args*/, fw::AppHandle& /*app*/) {
  return sample_shared_sampler();
}

fw::Result<fw::Json> get_disk_space_info(const fw::Json& /*args*/, fw::AppHandle& app) {
  // The media folders are measured where they would be, never created: a missing one counts 0.
  auto data_dir = storage::get_app_data_dir(app);
  // The data-directory lookup's error is passed to the caller unchanged.
  if (!data_dir) return std::move(data_dir).take_error();
  auto info = measure_disk_space(*data_dir);
  if (!info) return std::move(info).take_error();
  return fw::Json(to_json(*info));
}

}  // namespace quorbis::system_figures
