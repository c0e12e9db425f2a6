/*
 * Runs the probe program with one narrow -show_entries query at a time and parses its plain output
 * into a codec name, a duration or a picture size. ask builds the shared command line, passes on
 * any descriptor the MediaInput carries together with the stop token, and reduces every failure to
 * an empty answer. Each caller therefore judges absence by whether that text parses. probe_input
 * combines the codec query and the optional picture query for a conversion, running them
 * concurrently.
 */
#include "export/media_probe.hpp"

#include <charconv>
#include <cmath>
#include <future>
#include <string_view>
#include <system_error>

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
  // The default writer with no wrappers and no keys prints bare values, one per line, which is
  // what the parsers below expect.
  args.insert(args.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1",
                           input.argument()});
  fw::process::Command command{probe, std::move(args)};
  command.pass_fds = input.passed();
  command.stop = std::move(stop);
  auto output = fw::process::run(command, fw::limits::kHelperProgramTimeLimit);
  // A failed run of any kind gives the same empty string as a file that has no such stream.
  if (!output) return {};
  return std::string(unicode::trim(output->out));
}

}  // namespace

std::string probe_audio_codec(const std::string& probe, const media::MediaInput& input,
                              std::stop_token stop) {
  // "a:0" restricts the query to the first audio stream.
  return ask(probe, "stream=codec_name", std::string("a:0"), input, std::move(stop));
}

std::optional<double> probe_duration(const std::string& probe, const media::MediaInput& input,
                                     std::stop_token stop) {
  const std::string answer = ask(probe, "format=duration", std::nullopt, input, std::move(stop));
  if (answer.empty()) return std::nullopt;
  double seconds = 0.0;
  const char* end = answer.data() + answer.size();
  const auto [ptr, ec] = std::from_chars(answer.data(), end, seconds);
  // The whole trimmed answer must be one finite number: "12.5" gives 12.5, while "N/A" or "12.5s"
  // give nothing.
  if (ec != std::errc() || ptr != end || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

std::optional<PictureSize> probe_picture_size(const std::string& probe,
                                              const media::MediaInput& input,
                                              std::stop_token stop) {
  // One value a line: the width, then the height.
  const std::string answer =
      ask(probe, "stream=width,height", std::string("v:0"), input, std::move(stop));
  // Without a line break there is no second value; an empty answer, such as from a file with no
  // video stream, ends here.
  const auto newline = answer.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  const auto read = [](std::string_view text) -> std::optional<std::uint32_t> {
    text = unicode::trim(text);
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A zero dimension counts as unknown, as does any text that is not wholly digits after
    // trimming; "1920\n1080" gives 1920 by 1080.
    if (ec != std::errc() || ptr != end || value == 0) return std::nullopt;
    return value;
  };
  const std::string_view text(answer);
  const auto width = read(text.substr(0, newline));
  // The height is everything after the first newline, so a third line leaves a newline inside it
  // and makes the parse fail.
  const auto height = read(text.substr(newline + 1));
  if (!width || !height) return std::nullopt;
  return PictureSize{*width, *height};
}

InputFacts probe_input(const std::string& probe, const media::MediaInput& input, bool with_picture,
                       std::stop_token stop) {
  // The two questions run side by side: asking for the picture adds no wait. Each probe opens
  // /dev/fd/N afresh, so they do not share a file offset.
  std::future<std::optional<PictureSize>> picture;
  if (with_picture)
    picture =
        std::async(std::launch::async, [&] { return probe_picture_size(probe, input, stop); });
  // The codec query runs on this thread while the picture query runs on the other.
  InputFacts facts{probe_audio_codec(probe, input, stop), std::nullopt};
  // valid() is true only when the picture query was started; otherwise picture stays empty.
  if (picture.valid()) facts.picture = picture.get();
  return facts;
}

}  // namespace quorbis::batch_export
