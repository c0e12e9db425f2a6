#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The black band below the picture that carries a take's comment: the wrapped text, its height
// and the filter that draws it.
namespace quorbis::batch_export {

inline constexpr std::size_t kWrapWidth = 130;

// Wraps each line of `text` greedily at `width` bytes; a word longer than that stands alone.
// Empty lines are kept (except before any text), lines of blanks only disappear.
std::string wrap_text(std::string_view text, std::size_t width);

struct CommentPadding {
  std::uint32_t height = 0;  // rows added below the picture
  std::uint32_t lines = 0;
};

// Counts `text`'s lines as drawn `chars_per_line` characters wide (at least one line).
CommentPadding calculate_comment_padding(std::string_view text, std::size_t chars_per_line);

// `path` written so that the filter graph and then the filter's own options hand it to the
// filter unchanged, whatever quotes, colons, backslashes, commas or brackets it holds.
std::string escape_filter_path(std::string_view path);

// The video filter: `band_height` black rows below the picture, the heading and the text of
// `comment_file` drawn as written (no expansion of "%" sequences or backslashes).
std::string band_filter(const std::filesystem::path& comment_file, std::uint32_t band_height);

// The output path with its extension replaced by "comment.txt".
std::filesystem::path comment_file_path(const std::filesystem::path& output);

struct CommentBand {
  std::filesystem::path file;  // the wrapped comment, for the filter to read
  std::uint32_t height = 0;
  std::string filter;
};

// Writes the wrapped comment beside `output` and returns the band, or nothing when the comment is
// absent or blank, or when its file cannot be written (logged).
std::optional<CommentBand> prepare_comment_band(const std::optional<std::string>& comment,
                                                const std::filesystem::path& output);

}  // namespace quorbis::batch_export
