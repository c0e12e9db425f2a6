#include "export/comment_band.hpp"

#include <algorithm>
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

// The picture the band's measures were made for.
constexpr std::uint64_t kFullHdWidth = 1920;
constexpr std::uint64_t kFullHdHeight = 1080;

// The drawing row `offset` rows into the band, as an expression of the padded frame's height: the
// band begins at h - P in the padded frame (h its height, P the band's), whatever the picture's.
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

BandLayout band_layout(const std::optional<PictureSize>& picture) {
  const BandLayout full;
  if (!picture || picture->width == 0 || picture->height == 0) return full;
  // The scale num / den is the smaller of width / 1920 and height / 1080, kept exact so that a
  // picture of the same shape always gets the same band.
  std::uint64_t num = picture->width;
  std::uint64_t den = kFullHdWidth;
  if (std::uint64_t{picture->height} * kFullHdWidth <
      std::uint64_t{picture->width} * kFullHdHeight) {
    num = picture->height;
    den = kFullHdHeight;
  }
  if (num == den) return full;
  const auto scaled = [num, den](std::uint32_t value) {
    const std::uint64_t rounded = (2 * value * num + den) / (2 * den);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, rounded));
  };
  BandLayout layout;
  layout.label_size = scaled(full.label_size);
  layout.text_size = scaled(full.text_size);
  layout.left = scaled(full.left);
  layout.label_row = scaled(full.label_row);
  layout.text_row = scaled(full.text_row);
  layout.line_spacing = scaled(full.line_spacing);
  layout.base_height = scaled(full.base_height);
  // The text filter steps down by its glyphs' height, fitted to whole pixels: at a size other
  // than the full-HD one a line of text can stand a row taller than its font size.
  layout.line_height = layout.text_size + 1 + layout.line_spacing;
  // A full line is as wide, relative to the picture, as at full HD. A character of words is about
  // half the font size wide, and up to half a pixel wider where small glyphs' advances are rounded
  // to whole pixels: counted at the font size plus one, the rounding cannot push a line out.
  const std::uint64_t line_width = kWrapWidth * (full.text_size + 1) * num;
  layout.wrap_width = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, line_width / (den * (layout.text_size + 1))));
  return layout;
}

bool has_comment_band(const std::optional<std::string>& comment) {
  return comment && !unicode::trim(*comment).empty();
}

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
  BandLayout full;
  full.wrap_width = chars_per_line;
  return calculate_comment_padding(text, full);
}

CommentPadding calculate_comment_padding(std::string_view text, const BandLayout& layout) {
  const std::size_t chars_per_line = std::max<std::size_t>(1, layout.wrap_width);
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
  std::uint32_t height = layout.base_height + layout.line_height * count;
  // The encoder's 4:2:0 pictures have an even number of rows; the pad filter would drop the last.
  height += height % 2;
  return CommentPadding{height, count};
}

std::string escape_filter_path(std::string_view path) {
  // Two readers take the text apart in turn, and each turns "\x" into "x" and drops quotes: the
  // filter graph (which ends a filter at , ; [ ]) and then the filter's option list (which ends
  // a value at :). Escaping for the inner reader first and then for the outer one leaves every
  // character of the path as it is.
  const std::string for_options = escape(path, "\\':");
  return escape(for_options, "\\'[],;");
}

std::string band_filter(const std::filesystem::path& comment_file, std::uint32_t band_height,
                        const BandLayout& layout) {
  const std::string left = std::to_string(layout.left);
  std::string filter = "pad=width=iw:height=ih+";
  filter += std::to_string(band_height);
  filter += ":x=0:y=0:color=black,drawtext=text=Notes:fontsize=";
  filter += std::to_string(layout.label_size);
  filter += ":fontcolor=white@0.7:x=" + left + ":y=";
  filter += band_row(band_height, layout.label_row);
  filter += ",drawtext=textfile=";
  filter += escape_filter_path(fw::utf8_lossy(comment_file.native()));
  filter += ":fontsize=";
  filter += std::to_string(layout.text_size);
  filter += ":fontcolor=white:x=" + left + ":y=";
  filter += band_row(band_height, layout.text_row);
  filter += ":line_spacing=";
  filter += std::to_string(layout.line_spacing);
  filter += ":expansion=none";
  return filter;
}

std::filesystem::path comment_file_path(const std::filesystem::path& output) {
  std::filesystem::path file = output;
  file.replace_extension(kCommentFileExtension);
  return file;
}

std::optional<CommentBand> prepare_comment_band(const std::optional<std::string>& comment,
                                                const std::filesystem::path& output,
                                                const std::optional<PictureSize>& picture) {
  if (!has_comment_band(comment)) return std::nullopt;
  const std::string_view trimmed = unicode::trim(*comment);
  const BandLayout layout = band_layout(picture);

  CommentBand band;
  band.file = comment_file_path(output);
  {
    const std::string wrapped = wrap_text(trimmed, layout.wrap_width);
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
  band.height = calculate_comment_padding(written, layout).height;
  band.filter = band_filter(band.file, band.height, layout);
  return band;
}

}  // namespace quorbis::batch_export
