#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "export/ffmpeg_finder.hpp"

// Questions about an input file answered by the probe program (see probe_program_for).
namespace quorbis::batch_export {

// The codec name of the first audio stream; empty when there is none or the probe cannot run.
// A probe still running when `stop` is requested is killed.
std::string probe_audio_codec(const std::string& probe, const media::MediaInput& input,
                              std::stop_token stop = {});

// The container's duration in seconds, when the probe can tell.
std::optional<double> probe_duration(const std::string& probe, const media::MediaInput& input,
                                     std::stop_token stop = {});

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The first video stream's picture size, when the probe can tell.
std::optional<PictureSize> probe_picture_size(const std::string& probe,
                                              const media::MediaInput& input,
                                              std::stop_token stop = {});

// What a conversion needs to know about its input before FFmpeg runs.
struct InputFacts {
  std::string audio_codec;             // as probe_audio_codec answers it
  std::optional<PictureSize> picture;  // asked only when the take gets a comment band
};
InputFacts probe_input(const std::string& probe, const media::MediaInput& input, bool with_picture,
                       std::stop_token stop = {});

}  // namespace quorbis::batch_export
