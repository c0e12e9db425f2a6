/*
 * Reads Linux process-file-system texts below a root folder: `stat`, `meminfo`, and a process's
 * `stat` and `statm`. It turns them into processor, memory and per-process readings. Processor
 * figures are cumulative counters, so `SystemSampler` keeps the previous snapshot of each one.
 * Each refresh reports usage as the change since the previous refresh and then stores the new
 * snapshot. The constructor primes these baselines, so that even the first public refresh has
 * something to compare against.
 */
#include "system/system_sampler.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>

namespace quorbis {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_small_file(const fs::path& path) {
  // The process file system reports no sizes, so read until the end.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get()))
    text.append(buffer, got);
  // Tells a read error apart from the normal end of file, since both stop the loop above.
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

// Example: with `rest` = "  12 34", the field "12" is returned and `rest` becomes " 34". With only
// blanks left, an empty field is returned and `rest` is emptied.
std::string_view next_field(std::string_view& rest) {
  const auto start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const auto end = rest.find_first_of(" \t\n");
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

std::optional<std::uint64_t> to_number(std::string_view field) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // An empty text, trailing characters, a sign or a value too large for 64 bits all give nothing.
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return value;
}

std::uint64_t ticks_per_second() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // Falls back to 100 ticks per second when `sysconf` cannot answer.
  return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

std::uint64_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

}  // namespace

std::vector<CpuTimes> parse_cpu_times(std::string_view stat_text) {
  std::vector<CpuTimes> result;
  while (!stat_text.empty()) {
    const auto end = stat_text.find('\n');
    std::string_view line = stat_text.substr(0, end);
    stat_text.remove_prefix(end == std::string_view::npos ? stat_text.size() : end + 1);

    const std::string_view name = next_field(line);
    // Only lines such as "cpu0" are kept; the combined "cpu" line is skipped. The result has one
    // entry per logical processor, in file order.
    if (name.size() <= 3 || !name.starts_with("cpu") || !to_number(name.substr(3))) continue;
    // user nice system idle iowait irq softirq steal; guest time is already inside user.
    std::uint64_t fields[8] = {};
    // Fields the line does not have count as 0.
    for (auto& field : fields) field = to_number(next_field(line)).value_or(0);
    CpuTimes times;
    for (const auto value : fields) times.total += value;
    // Idle and iowait are not busy. Example: 100 0 50 800 50 0 0 0 gives total 1000 and busy 150.
    times.busy = times.total - fields[3] - fields[4];
    result.push_back(times);
  }
  return result;
}

float cpu_usage_percent(const CpuTimes& before, const CpuTimes& after) {
  // If no time has passed, or a counter has gone backwards, the result is 0 rather than a division
  // by zero or a wrapped difference.
  if (after.total <= before.total || after.busy < before.busy) return 0.0F;
  const double total = static_cast<double>(after.total - before.total);
  const double busy = static_cast<double>(after.busy - before.busy);
  // Example: from total 1000 and busy 150 to total 1400 and busy 350 gives 200 / 400, which is
  // 50%.
  return static_cast<float>(std::min(100.0, busy / total * 100.0));
}

std::optional<MemoryReading> parse_meminfo(std::string_view meminfo_text) {
  std::optional<std::uint64_t> total, available, free, buffers, cached, reclaimable;
  while (!meminfo_text.empty()) {
    const auto end = meminfo_text.find('\n');
    std::string_view line = meminfo_text.substr(0, end);
    meminfo_text.remove_prefix(end == std::string_view::npos ? meminfo_text.size() : end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    const auto kib = to_number(next_field(rest));
    if (!kib) continue;
    // The file reports kibibytes, so each value is converted to bytes.
    const std::uint64_t bytes = *kib * 1024;
    if (key == "MemTotal")
      total = bytes;
    else if (key == "MemAvailable")
      available = bytes;
    else if (key == "MemFree")
      free = bytes;
    else if (key == "Buffers")
      buffers = bytes;
    else if (key == "Cached")
      cached = bytes;
    else if (key == "SReclaimable")
      reclaimable = bytes;
  }
  if (!total) return std::nullopt;
  // Kernels before 3.14 do not report MemAvailable; estimate it the way they would.
  const std::uint64_t avail = available.value_or(free.value_or(0) + buffers.value_or(0) +
                                                 cached.value_or(0) + reclaimable.value_or(0));
  // Used memory is clamped at 0 in case the available memory exceeds the total.
  return MemoryReading{*total, avail < *total ? *total - avail : 0};
}

std::optional<std::uint64_t> parse_process_cpu_ticks(std::string_view stat_text) {
  // The command name in parentheses may itself hold blanks and parentheses.
  const auto close = stat_text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_text.substr(close + 1);
  // Fields from the state (3rd) on; utime is the 14th and stime the 15th.
  for (int field = 3; field < 14; ++field) next_field(rest);
  const auto user = to_number(next_field(rest));
  const auto system = to_number(next_field(rest));
  if (!user || !system) return std::nullopt;
  return *user + *system;
}

std::optional<std::uint64_t> parse_resident_pages(std::string_view statm_text) {
  next_field(statm_text);  // total program size
  // The second field of `statm` is the resident size in pages.
  return to_number(next_field(statm_text));
}

SystemSampler::SystemSampler(fs::path proc_root) : root_(std::move(proc_root)) {
  // The first `refresh_cpu` has no baseline, so it reports zeros. The second one measures usage
  // over the short interval since then. The refresh of the own process gives a later
  // `refresh_process` of it a baseline.
  refresh_cpu();
  refresh_memory();
  refresh_process(static_cast<int>(::getpid()));
  refresh_cpu();
  refresh_memory();
}

void SystemSampler::refresh_cpu() {
  const auto text = read_small_file(root_ / "stat");
  // If the file cannot be read, the previous snapshot and usage are kept.
  if (!text) return;
  std::vector<CpuTimes> now = parse_cpu_times(*text);
  std::vector<float> usage(now.size(), 0.0F);
  // When the number of processors changes, this round reports 0 for every processor and starts
  // over from the new snapshot.
  if (now.size() == cpu_times_.size())
    for (std::size_t i = 0; i < now.size(); ++i)
      usage[i] = cpu_usage_percent(cpu_times_[i], now[i]);
  cpu_times_ = std::move(now);
  cpu_usage_ = std::move(usage);
}

void SystemSampler::refresh_memory() {
  const auto text = read_small_file(root_ / "meminfo");
  if (!text) return;
  if (const auto memory = parse_meminfo(*text)) memory_ = *memory;
}

void SystemSampler::refresh_process(int pid) {
  const fs::path dir = root_ / std::to_string(pid);
  const auto stat = read_small_file(dir / "stat");
  const auto ticks = stat ? parse_process_cpu_ticks(*stat) : std::nullopt;
  const auto statm = ticks ? read_small_file(dir / "statm") : std::nullopt;
  const auto pages = statm ? parse_resident_pages(*statm) : std::nullopt;
  if (!pages) {
    // Any read or parse failure removes the baseline, so the next successful reading reports no
    // processor usage.
    processes_.erase(pid);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto found = processes_.find(pid);
  ProcessState state;
  state.cpu_ticks = *ticks;
  state.read_at = now;
  state.reading.memory_bytes = *pages * page_size();
  if (found != processes_.end()) {
    const double seconds = std::chrono::duration<double>(now - found->second.read_at).count();
    if (seconds > 0 && *ticks >= found->second.cpu_ticks) {
      const double cpu_seconds = static_cast<double>(*ticks - found->second.cpu_ticks) /
                                 static_cast<double>(ticks_per_second());
      // Example: 50 ticks at 100 per second over 2 s gives 0.5 s of processor time and 25%. The
      // first reading of a pid leaves this figure unset.
      state.reading.cpu_percent = cpu_seconds / seconds * 100.0;
    }
  }
  processes_[pid] = state;
}

std::optional<ProcessReading> SystemSampler::process(int pid) const {
  const auto found = processes_.find(pid);
  // Returns the reading stored by the last successful `refresh_process` of this pid.
  if (found == processes_.end()) return std::nullopt;
  return found->second.reading;
}

}  // namespace quorbis
