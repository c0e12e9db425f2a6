#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "framework/app.hpp"
#include "system/system_sampler.hpp"

// Figures about the machine and the application's storage for the interface's gauges and
// telemetry.
namespace quorbis::system_figures {

// Asynchronous command bodies.
fw::Result<fw::Json> get_system_performance(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> get_disk_space_info(const fw::Json& args, fw::AppHandle& app);

inline constexpr double kBytesPerMiB = 1'048'576.0;

// Halves away from zero.
double round_to_tenth(double value);
double round_to_whole(double value);

// What one sampling read, before conversion and rounding.
struct Readings {
  std::vector<float> cpu_usage;  // percent per logical processor
  std::uint64_t memory_total_bytes = 0;
  std::uint64_t memory_used_bytes = 0;
  std::optional<ProcessReading> process;  // the own process, when the sampler found it
};

struct SystemPerformance {
  double app_cpu_percent = 0;
  double app_memory_mb = 0;
  double cpu_percent = 0;
  double memory_percent = 0;
  double memory_total_mb = 0;
  double memory_used_mb = 0;
};

SystemPerformance performance_from(const Readings& readings);
// Keys in alphabetical order; every value a floating-point number.
nlohmann::ordered_json to_json(const SystemPerformance& figures);

// One sampling of a sampler: refresh processors, memory and the process `pid`, then read.
Readings sample(SystemSampler& sampler, int pid);

struct DiskSpaceInfo {
  std::uint64_t videos_bytes = 0;
  std::uint64_t thumbnails_bytes = 0;
  std::uint64_t database_bytes = 0;
  std::uint64_t app_total_bytes = 0;
  std::uint64_t disk_total_bytes = 0;
  std::uint64_t disk_free_bytes = 0;
};

// Sum of the sizes of the regular files directly inside `dir`: subfolders are not entered and
// links are not followed; a folder that cannot be listed counts 0.
std::uint64_t dir_size(const std::filesystem::path& dir);

// The figures of an application data directory, or "Failed to get disk space: ..." when the
// volume cannot be examined.
fw::Result<DiskSpaceInfo> measure_disk_space(const std::filesystem::path& data_dir);

// Keys in the order of the record.
nlohmann::ordered_json to_json(const DiskSpaceInfo& info);

}  // namespace quorbis::system_figures
