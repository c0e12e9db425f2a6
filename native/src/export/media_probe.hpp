#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Questions about an input file answered by the probe program (see probe_program_for).
namespace quorbis::batch_export {

// The codec name of the first audio stream; empty when there is none or the probe cannot run.
std::string probe_audio_codec(const std::string& probe, const std::filesystem::path& input);

// The container's duration in seconds, when the probe can tell.
std::optional<double> probe_duration(const std::string& probe, const std::filesystem::path& input);

}  // namespace quorbis::batch_export
