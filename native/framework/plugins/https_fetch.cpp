/*
 * Performs HTTPS GET requests through a libcurl that is loaded at run time. Client::load opens the
 * library, resolves the functions it uses into a LoadedCurl, and runs the global init. Each
 * request builds an easy handle in make_easy with fixed https-only, peer-verifying options, adds a
 * write callback with its sink, and runs perform. get_text collects the body in a TextSink capped
 * at max_bytes. download streams the body into a file through a FileSink that applies the limit
 * and the caller's DownloadEvents. A failure recorded by a sink is reported instead of libcurl's
 * write error.
 */
#include "https_fetch.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "framework/log.hpp"
#include "framework/shared_library.hpp"

namespace fw::https {

// The function types are those of the headers the build saw; libcurl keeps its ABI under its
// soname.
struct LoadedCurl {
  // Still open while the destructor body calls global_cleanup, since members are destroyed only
  // after the body.
  SharedLibrary library;
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  // Set only after global_init succeeds, so a load that fails earlier never calls global_cleanup.
  bool initialised = false;

  explicit LoadedCurl(SharedLibrary loaded) : library(std::move(loaded)) {}
  LoadedCurl(const LoadedCurl&) = delete;
  LoadedCurl& operator=(const LoadedCurl&) = delete;
  // libcurl counts its users: this ends only this one's share.
  ~LoadedCurl() {
    if (initialised) global_cleanup();
  }
};

namespace {

// Stores the symbol in `into` only when it is found; otherwise it returns the library's error.
template <class Pointer>
Status resolve(const SharedLibrary& library, const char* name, Pointer& into) {
  auto function = library.function<Pointer>(name);
  if (!function) return std::move(function).take_error();
  into = *function;
  return {};
}

// Keeps a pointer to the LoadedCurl, which must outlive every handle it cleans up.
struct EasyCleanup {
  const LoadedCurl* curl = nullptr;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<Easy> make_easy(const LoadedCurl& curl, const std::string& url, const Options& options) {
  if (!url.starts_with("https://")) return make_error("the address " + url + " is not https");
  Easy easy(curl.easy_init(), EasyCleanup{&curl});
  if (!easy) return make_error("cannot start an HTTPS request");
  CURL* c = easy.get();
  // A refused option could leave the request less guarded than asked (plain HTTP, no peer check),
  // so any refusal ends it before it starts.
  CURLcode refused = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    // Only the first refusal is kept, and every later option is skipped once one is refused.
    if (refused == CURLE_OK) refused = curl.easy_setopt(c, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT, 30L);
  // A connection that stalls for a minute is given up instead of hanging the update for good.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, 60L);
  // Without a user agent or CA file, libcurl's default agent and the system's trust store apply.
  if (!options.user_agent.empty()) set(CURLOPT_USERAGENT, options.user_agent.c_str());
  if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
  if (refused != CURLE_OK)
    return make_error("cannot set up the request to " + url + ": " + curl.easy_strerror(refused));
  return easy;
}

// `error_buffer` must be zeroed before the request, so that an empty buffer means libcurl left no
// detail and easy_strerror is used instead.
Status perform(const LoadedCurl& curl, CURL* easy, const std::string& url,
               const char* error_buffer) {
  const CURLcode code = curl.easy_perform(easy);
  if (code == CURLE_OK) return {};
  const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl.easy_strerror(code);
  // libcurl reports a body shorter than its announced length this way.
  if (code == CURLE_PARTIAL_FILE)
    return make_error("the download from " + url + " ended early: " + detail);
  return make_error("the request to " + url + " failed: " + detail);
}

// The body so far and its limit; too_large marks that write_text stopped the transfer.
struct TextSink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

// Returning 0 instead of the byte count makes libcurl stop with a write error. With max_bytes
// 1000, a body of 900 and a chunk of 200, 1100 > 1000, so nothing of that chunk is kept.
std::size_t write_text(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<TextSink*>(user);
  if (sink.body.size() + size * count > sink.max_bytes) {
    sink.too_large = true;
    return 0;
  }
  sink.body.append(data, size * count);
  return size * count;
}

// Shared state of one download, reached from write_file through libcurl's user pointer.
struct FileSink {
  const LoadedCurl* curl = nullptr;
  CURL* easy = nullptr;
  std::FILE* file = nullptr;
  const DownloadEvents* events = nullptr;
  std::string url;
  std::filesystem::path path;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool started = false;
  // What ended the download from here (returning 0 makes libcurl stop with a write error).
  std::optional<Error> failure;

  Error too_large() const {
    return make_error("the download from " + url + " is larger than the limit of " +
                      std::to_string(max_bytes) + " bytes");
  }

  // Does its work only on the first call; later calls just report whether that start, or any later
  // write, failed.
  bool start() {
    if (started) return !failure;
    started = true;
    // Stays -1 when the server announced no length, which leaves `announced` empty.
    curl_off_t length = -1;
    std::optional<std::uint64_t> announced;
    if (curl->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      announced = static_cast<std::uint64_t>(length);
    if (announced && *announced > max_bytes) {
      failure = too_large();
      return false;
    }
    // The started event runs only once the announced length is within the limit.
    if (events->started)
      if (auto accepted = events->started(announced); !accepted) {
        failure = std::move(accepted).take_error();
        return false;
      }
    return true;
  }
};

// Each check stores its error in `failure` before returning 0, so download can report that error
// instead of libcurl's generic one.
std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<FileSink*>(user);
  if (!sink.start()) return 0;
  const std::size_t bytes = size * count;
  // Written as a subtraction because received never exceeds max_bytes, so the sum cannot overflow.
  // With max 100, received 90 and a chunk of 20, 20 > 10 stops the download.
  if (bytes > sink.max_bytes - sink.received) {
    sink.failure = sink.too_large();
    return 0;
  }
  sink.received += bytes;
  if (std::fwrite(data, 1, bytes, sink.file) != bytes) {
    sink.failure = make_error("cannot write " + log::quoted(sink.path));
    return 0;
  }
  // The received event sees each chunk only after it has been written to the file, and progress
  // only after received accepts it.
  if (sink.events->received)
    if (auto taken = sink.events->received({data, bytes}); !taken) {
      sink.failure = std::move(taken).take_error();
      return 0;
    }
  if (sink.events->progress) sink.events->progress(bytes);
  return bytes;
}

}  // namespace

Result<Client> Client::load(const std::string& library) {
  const auto unusable = [](const std::string& why) {
    return make_error("the HTTPS client cannot be loaded: " + why);
  };
  auto loaded = SharedLibrary::open(library);
  if (!loaded) return unusable(loaded.error());
  auto curl = std::make_unique<LoadedCurl>(std::move(loaded).value());
  // Every resolve in the list runs before the loop starts; the first failure in list order is the
  // one reported.
  for (auto resolved : {resolve(curl->library, "curl_global_init", curl->global_init),
                        resolve(curl->library, "curl_global_cleanup", curl->global_cleanup),
                        resolve(curl->library, "curl_easy_init", curl->easy_init),
                        resolve(curl->library, "curl_easy_setopt", curl->easy_setopt),
                        resolve(curl->library, "curl_easy_perform", curl->easy_perform),
                        resolve(curl->library, "curl_easy_getinfo", curl->easy_getinfo),
                        resolve(curl->library, "curl_easy_strerror", curl->easy_strerror),
                        resolve(curl->library, "curl_easy_cleanup", curl->easy_cleanup)})
    if (!resolved) return unusable(resolved.error());
  if (const CURLcode code = curl->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return unusable(curl->easy_strerror(code));
  // Set only here, so the destructor runs global_cleanup only for a successful init.
  curl->initialised = true;
  return Client(std::move(curl));
}

// Defined here, where LoadedCurl is complete, because the unique_ptr's deleter needs its full
// type.
Client::Client(std::unique_ptr<const LoadedCurl> curl) : curl_(std::move(curl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<std::string> Client::get_text(const std::string& url, const Options& options,
                                     std::size_t max_bytes) const {
  auto easy = make_easy(*curl_, url, options);
  if (!easy) return std::move(easy).take_error();
  char error_buffer[CURL_ERROR_SIZE] = {};
  TextSink sink{{}, max_bytes, false};
  const auto set = curl_->easy_setopt;
  set(easy->get(), CURLOPT_ERRORBUFFER, error_buffer);
  set(easy->get(), CURLOPT_WRITEFUNCTION, &write_text);
  set(easy->get(), CURLOPT_WRITEDATA, &sink);
  auto done = perform(*curl_, easy->get(), url, error_buffer);
  // Checked before `done` because the write error libcurl reports would not say that the limit was
  // the cause.
  if (sink.too_large)
    return make_error("the answer from " + url + " is larger than " + std::to_string(max_bytes) +
                      " bytes");
  if (!done) return std::move(done).take_error();
  return std::move(sink.body);
}

Status Client::download(const std::string& url, const Options& options,
                        const std::filesystem::path& file, const DownloadEvents& events,
                        std::uint64_t max_bytes) const {
  auto easy = make_easy(*curl_, url, options);
  if (!easy) return std::move(easy).take_error();
  // Opened only after make_easy succeeds, so a refused address creates or truncates no file.
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
  if (!out) return make_error("cannot write " + log::quoted(file));
  char error_buffer[CURL_ERROR_SIZE] = {};
  FileSink sink{curl_.get(), easy->get(), out.get(), &events, url, file, max_bytes, 0, false, {}};
  const auto set = curl_->easy_setopt;
  set(easy->get(), CURLOPT_ERRORBUFFER, error_buffer);
  set(easy->get(), CURLOPT_WRITEFUNCTION, &write_file);
  set(easy->get(), CURLOPT_WRITEDATA, &sink);
  auto done = perform(*curl_, easy->get(), url, error_buffer);
  // A sink failure comes first; libcurl would only report it as a write error.
  if (sink.failure) return std::move(*sink.failure);
  if (!done) return done;
  // With an empty body, write_file never runs, so start runs here to apply the announced-length
  // check and the started event.
  if (!sink.start()) return std::move(*sink.failure);  // an empty body still starts and ends
  // Flushed here so that a buffered write that fails is reported; FileCloser ignores fclose's
  // result.
  if (std::fflush(out.get()) != 0) return make_error("cannot write " + log::quoted(file));
  return {};
}

}  // namespace fw::https
