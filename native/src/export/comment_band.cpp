#include "export/comment_band.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "export/export_types.hpp"
#include "export/unicode_text.hpp"
#include "framework/assets.hpp"
#include "framework/log.hpp"

namespace quorbis::batch_export {
namespace {

constexpr std::uint32_t kBandBase = 70;
constexpr std::uint32_t kBandPerLine = 36;
// Rows below the top of the band, whatever the picture's height: the band begins at h - P in the
// padded frame (h its height, P the band's).
constexpr std::uint32_t kLabelOffset = 20;
constexpr std::uint32_t kTextOffset = 50;

// The drawing row `offset` rows into the band, as an expression of the padded frame's height.
std::string band_row(std::uint32_t band_height, std::uint32_t offset) {
  return "h-" + std::to_string(band_height) + "+" + std::to_string(offset);
}

// Lines end at "\n" (a "\r" before it is dropped); nothing after a final "\n" is a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

void append_line(std::string& out, std::string_view line) {
  if (!out.empty()) out += '\n';
  out += line;
}

std::string escape(std::string_view text, std::string_view specials) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (specials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string wrap_text(std::string_view text, std::size_t width) {
  std::string out;
  for (const std::string_view line : split_lines(text)) {
    if (line.empty()) {
      if (!out.empty()) out += '\n';
      continue;
    }
    const auto words = unicode::split_words(line);
    if (words.empty()) continue;
    std::string current(words.front());
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (current.size() + 1 + words[i].size() <= width) {
        current += ' ';
        current += words[i];
      } else {
        append_line(out, current);
        current.assign(words[i]);
      }
    }
    append_line(out, current);
  }
  return out;
}

CommentPadding calculate_comment_padding(std::string_view text, std::size_t chars_per_line) {
  if (chars_per_line == 0) chars_per_line = 1;
  std::size_t lines = 0;
  for (const std::string_view line : split_lines(text)) {
    if (line.empty()) {
      lines += 1;
    } else {
      lines += (unicode::count_chars(line) + chars_per_line - 1) / chars_per_line;
    }
  }
  if (lines == 0) lines = 1;
  const auto count = static_cast<std::uint32_t>(lines);
  return CommentPadding{kBandBase + kBandPerLine * count, count};
}

std::string escape_filter_path(std::string_view path) {
  // Two readers take the text apart in turn, and each turns "\x" into "x" and drops quotes: the
  // filter graph (which ends a filter at , ; [ ]) and then the filter's option list (which ends
  // a value at :). Escaping for the inner reader first and then for the outer one leaves every
  // character of the path as it is.
  const std::string for_options = escape(path, "\\':");
  return escape(for_options, "\\'[],;");
}

std::string band_filter(const std::filesystem::path& comment_file, std::uint32_t band_height) {
  std::string filter = "pad=width=iw:height=ih+";
  filter += std::to_string(band_height);
  filter += ":x=0:y=0:color=black,drawtext=text=Notes:fontsize=24:fontcolor=white@0.7:x=40:y=";
  filter += band_row(band_height, kLabelOffset);
  filter += ",drawtext=textfile=";
  filter += escape_filter_path(fw::utf8_lossy(comment_file.native()));
  filter += ":fontsize=28:fontcolor=white:x=40:y=";
  filter += band_row(band_height, kTextOffset);
  filter += ":line_spacing=8:expansion=none";
  return filter;
}

std::filesystem::path comment_file_path(const std::filesystem::path& output) {
  std::filesystem::path file = output;
  file.replace_extension("comment.txt");
  return file;
}

std::optional<CommentBand> prepare_comment_band(const std::optional<std::string>& comment,
                                                const std::filesystem::path& output) {
  if (!comment) return std::nullopt;
  const std::string_view trimmed = unicode::trim(*comment);
  if (trimmed.empty()) return std::nullopt;

  CommentBand band;
  band.file = comment_file_path(output);
  {
    const std::string wrapped = wrap_text(trimmed, kWrapWidth);
    errno = 0;
    std::ofstream out(band.file, std::ios::binary | std::ios::trunc);
    if (out) out.write(wrapped.data(), static_cast<std::streamsize>(wrapped.size()));
    if (out) out.close();
    if (!out) {
      const int err = errno;
      fw::log::error(kLogTarget, std::string("[BATCH_EXPORT] Failed to write comment file: ") +
                                     std::strerror(err != 0 ? err : EIO));
      return std::nullopt;
    }
  }
  // The height follows what the filter will read, so it is measured on the file itself.
  std::string written;
  if (std::ifstream in(band.file, std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    written = text.str();
  }
  band.height = calculate_comment_padding(written, kWrapWidth).height;
  band.filter = band_filter(band.file, band.height);
  return band;
}

}  // namespace quorbis::batch_export
