#include "export/media_probe.hpp"

#include <charconv>
#include <cmath>

#include "export/unicode_text.hpp"
#include "framework/limits.hpp"
#include "framework/process.hpp"

namespace quorbis::batch_export {
namespace {

// The probe's standard output without white space at both ends; its exit status tells nothing
// more than an empty answer does.
std::string ask(const std::string& probe, const std::string& entries,
                const std::optional<std::string>& streams, const media::MediaInput& input,
                std::stop_token stop) {
  std::vector<std::string> args = {"-v", "error"};
  if (streams) {
    args.push_back("-select_streams");
    args.push_back(*streams);
  }
  args.insert(args.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1",
                           input.argument()});
  fw::process::Command command{probe, std::move(args)};
  command.pass_fds = input.passed();
  command.stop = std::move(stop);
  auto output = fw::process::run(command, fw::limits::kHelperProgramTimeLimit);
  if (!output) return {};
  return std::string(unicode::trim(output->out));
}

}  // namespace

std::string probe_audio_codec(const std::string& probe, const media::MediaInput& input,
                              std::stop_token stop) {
  return ask(probe, "stream=codec_name", std::string("a:0"), input, std::move(stop));
}

std::optional<double> probe_duration(const std::string& probe, const media::MediaInput& input,
                                     std::stop_token stop) {
  const std::string answer = ask(probe, "format=duration", std::nullopt, input, std::move(stop));
  if (answer.empty()) return std::nullopt;
  double seconds = 0.0;
  const char* end = answer.data() + answer.size();
  const auto [ptr, ec] = std::from_chars(answer.data(), end, seconds);
  if (ec != std::errc() || ptr != end || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

}  // namespace quorbis::batch_export
