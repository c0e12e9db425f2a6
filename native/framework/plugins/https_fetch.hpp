#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/result.hpp"

// HTTPS requests for the updater: only https addresses (redirects included), the peer's
// certificate always verified, against the system's trust store or a given CA file.
namespace fw::https {

struct Options {
  std::filesystem::path ca_file;  // empty: the system's trust store
  std::string user_agent;
};

// The body of a GET, refused when it is larger than `max_bytes`.
Result<std::string> get_text(const std::string& url, const Options& options, std::size_t max_bytes);

struct DownloadEvents {
  // Once, before the first chunk; the length when the server announced one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
};

// Writes the body of a GET to `file` (created or truncated). A body cut short of its announced
// length is an error.
Status download(const std::string& url, const Options& options, const std::filesystem::path& file,
                const DownloadEvents& events);

}  // namespace fw::https
