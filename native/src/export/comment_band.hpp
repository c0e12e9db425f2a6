#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "export/media_probe.hpp"

// The black band below the picture that carries a take's comment: the wrapped text, its height
// and the filter that draws it.
namespace quorbis::batch_export {

inline constexpr std::size_t kWrapWidth = 130;

// The band's measures: rows are counted from the top of the band, sizes and positions in pixels.
// The defaults are those of a 1920 × 1080 picture.
struct BandLayout {
  std::size_t wrap_width = kWrapWidth;  // bytes for wrapping, characters for counting lines
  std::uint32_t label_size = 24;        // font size of the heading
  std::uint32_t text_size = 28;
  std::uint32_t left = 40;  // x of the heading and the text
  std::uint32_t label_row = 20;
  std::uint32_t text_row = 50;
  std::uint32_t line_spacing = 8;
  std::uint32_t base_height = 70;  // the band's height before its text lines
  std::uint32_t line_height = 36;  // added for each text line

  bool operator==(const BandLayout&) const = default;
};

// The full-HD band scaled to `picture` (by the smaller of width / 1920 and height / 1080), so that
// every line of text ends inside the picture as it does at full HD. A picture of unknown size
// gets the full-HD band.
BandLayout band_layout(const std::optional<PictureSize>& picture);

// Whether a take with this comment gets a band: a comment that is present and not blank.
bool has_comment_band(const std::optional<std::string>& comment);

// Wraps each line of `text` greedily at `width` bytes; a word longer than that stands alone.
// Empty lines are kept (except before any text), lines of blanks only disappear.
std::string wrap_text(std::string_view text, std::size_t width);

struct CommentPadding {
  std::uint32_t height = 0;  // rows added below the picture
  std::uint32_t lines = 0;
};

// Counts `text`'s lines as drawn `chars_per_line` characters wide (at least one line), for the
// full-HD band.
CommentPadding calculate_comment_padding(std::string_view text, std::size_t chars_per_line);
// The same for a band of `layout`, counted at its wrap width.
CommentPadding calculate_comment_padding(std::string_view text, const BandLayout& layout);

// `path` written so that the filter graph and then the filter's own options hand it to the
// filter unchanged, whatever quotes, colons, backslashes, commas or brackets it holds.
std::string escape_filter_path(std::string_view path);

// The video filter: `band_height` black rows below the picture, the heading and the text of
// `comment_file` drawn as written (no expansion of "%" sequences or backslashes) at the sizes and
// places of `layout`.
std::string band_filter(const std::filesystem::path& comment_file, std::uint32_t band_height,
                        const BandLayout& layout);

inline constexpr std::string_view kCommentFileExtension = "comment.txt";

// The output path with its extension replaced by kCommentFileExtension.
std::filesystem::path comment_file_path(const std::filesystem::path& output);

struct CommentBand {
  std::filesystem::path file;  // the wrapped comment, for the filter to read
  std::uint32_t height = 0;
  std::string filter;
};

// Writes the comment, wrapped for a band drawn on `picture`, beside `output` and returns the band,
// or nothing when the comment is absent or blank, or when its file cannot be written (logged).
std::optional<CommentBand> prepare_comment_band(const std::optional<std::string>& comment,
                                                const std::filesystem::path& output,
                                                const std::optional<PictureSize>& picture);

}  // namespace quorbis::batch_export
