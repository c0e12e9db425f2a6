#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// HTTPS requests for the updater: only https addresses (redirects included), the peer's
// certificate always verified, against the system's trust store or a given CA file.
namespace fw::https {

struct Options {
  std::filesystem::path ca_file;  // empty: the system's trust store
  std::string user_agent;
};

struct DownloadEvents {
  // Once, before the first chunk; the length when the server announced one. An error ends the
  // download before anything is written, with that error.
  std::function<Status(std::optional<std::uint64_t> content_length)> started;
  // Every chunk as it is written (for a check made on the way); an error ends the download.
  std::function<Status(std::string_view bytes)> received;
  std::function<void(std::uint64_t chunk_length)> progress;
};

// The system's libcurl, by the name its ABI is installed under.
inline constexpr const char* kLibcurl = "libcurl.so.4";

// libcurl's functions as loaded (known only where they are called).
struct LoadedCurl;

// Makes the requests through libcurl, which is loaded by load() rather than linked: it and the
// libraries it brings are needed only once a request is made, not on every start.
class Client {
 public:
  // Loads `library` (libcurl's ABI); the error says why no request can be made.
  static Result<Client> load(const std::string& library = kLibcurl);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The body of a GET, refused when it is larger than `max_bytes`.
  Result<std::string> get_text(const std::string& url, const Options& options,
                               std::size_t max_bytes) const;

  // Writes the body of a GET to `file` (created or truncated). A body cut short of its announced
  // length is an error, and so is one larger than `max_bytes`: refused as soon as its announced
  // length says so, else once that many bytes have arrived.
  Status download(const std::string& url, const Options& options, const std::filesystem::path& file,
                  const DownloadEvents& events, std::uint64_t max_bytes) const;

 private:
  explicit Client(std::unique_ptr<const LoadedCurl> curl);

  std::unique_ptr<const LoadedCurl> curl_;
};

}  // namespace fw::https
