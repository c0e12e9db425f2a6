#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

// A system-information sampler read from the kernel's process file system: processor use per
// logical processor, machine memory, and processor use and resident memory of single processes.
// Processor figures cover the interval since the previous refresh of the same kind.
namespace quorbis {

// Cumulative clock ticks of one logical processor.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// The "cpuN" lines of a stat file, in order; the all-processor "cpu" line is not one of them.
// Waiting for input/output counts as idle.
std::vector<CpuTimes> parse_cpu_times(std::string_view stat_text);

// Busy share of the interval between two readings, in percent; 0 when no tick passed.
float cpu_usage_percent(const CpuTimes& before, const CpuTimes& after);

struct MemoryReading {
  std::uint64_t total_bytes = 0;
  // Total less what is available for new work without swapping.
  std::uint64_t used_bytes = 0;
};

std::optional<MemoryReading> parse_meminfo(std::string_view meminfo_text);

// User plus system clock ticks from a process's stat file.
std::optional<std::uint64_t> parse_process_cpu_ticks(std::string_view stat_text);

// Resident pages from a process's statm file.
std::optional<std::uint64_t> parse_resident_pages(std::string_view statm_text);

struct ProcessReading {
  // Percent of one processor, so up to 100 × the number of processors.
  double cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
};

class SystemSampler {
 public:
  // Loads processors, memory and the own process, then refreshes processors and memory once.
  explicit SystemSampler(std::filesystem::path proc_root = "/proc");

  void refresh_cpu();
  void refresh_memory();
  // Re-reads one process; a process that has gone is dropped from the table.
  void refresh_process(int pid);

  // Percent per logical processor.
  const std::vector<float>& cpu_usage() const { return cpu_usage_; }
  std::uint64_t total_memory() const { return memory_.total_bytes; }
  std::uint64_t used_memory() const { return memory_.used_bytes; }
  std::optional<ProcessReading> process(int pid) const;

 private:
  struct ProcessState {
    std::uint64_t cpu_ticks = 0;
    std::chrono::steady_clock::time_point read_at;
    ProcessReading reading;
  };

  std::filesystem::path root_;
  std::vector<CpuTimes> cpu_times_;
  std::vector<float> cpu_usage_;
  MemoryReading memory_;
  std::map<int, ProcessState> processes_;
};

}  // namespace quorbis
