#include "https_fetch.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "framework/log.hpp"

namespace fw::https {
namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<Easy> make_easy(const std::string& url, const Options& options) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!url.starts_with("https://")) return make_error("the address " + url + " is not https");
  Easy curl(curl_easy_init());
  if (!curl) return make_error("cannot start an HTTPS request");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A connection that stalls for a minute is given up instead of hanging the update for good.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  if (!options.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  return curl;
}

Status perform(CURL* curl, const std::string& url, const char* error_buffer) {
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) return {};
  const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  if (code == CURLE_PARTIAL_FILE)
    return make_error("the download from " + url + " ended early: " + detail);
  return make_error("the request to " + url + " failed: " + detail);
}

struct TextSink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

std::size_t write_text(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<TextSink*>(user);
  if (sink.body.size() + size * count > sink.max_bytes) {
    sink.too_large = true;
    return 0;
  }
  sink.body.append(data, size * count);
  return size * count;
}

struct FileSink {
  CURL* curl = nullptr;
  std::FILE* file = nullptr;
  const DownloadEvents* events = nullptr;
  bool started = false;
  bool write_failed = false;

  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    std::optional<std::uint64_t> announced;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      announced = static_cast<std::uint64_t>(length);
    if (events->started) events->started(announced);
  }
};

std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<FileSink*>(user);
  sink.start();
  const std::size_t bytes = size * count;
  if (std::fwrite(data, 1, bytes, sink.file) != bytes) {
    sink.write_failed = true;
    return 0;
  }
  if (sink.events->progress) sink.events->progress(bytes);
  return bytes;
}

}  // namespace

Result<std::string> get_text(const std::string& url, const Options& options,
                             std::size_t max_bytes) {
  auto curl = make_easy(url, options);
  if (!curl) return std::move(curl).take_error();
  char error_buffer[CURL_ERROR_SIZE] = {};
  TextSink sink{{}, max_bytes, false};
  curl_easy_setopt(curl->get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl->get(), CURLOPT_WRITEFUNCTION, &write_text);
  curl_easy_setopt(curl->get(), CURLOPT_WRITEDATA, &sink);
  auto done = perform(curl->get(), url, error_buffer);
  if (sink.too_large)
    return make_error("the answer from " + url + " is larger than " + std::to_string(max_bytes) +
                      " bytes");
  if (!done) return std::move(done).take_error();
  return std::move(sink.body);
}

Status download(const std::string& url, const Options& options, const std::filesystem::path& file,
                const DownloadEvents& events) {
  auto curl = make_easy(url, options);
  if (!curl) return std::move(curl).take_error();
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
  if (!out) return make_error("cannot write " + log::quoted(file));
  char error_buffer[CURL_ERROR_SIZE] = {};
  FileSink sink{curl->get(), out.get(), &events};
  curl_easy_setopt(curl->get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl->get(), CURLOPT_WRITEFUNCTION, &write_file);
  curl_easy_setopt(curl->get(), CURLOPT_WRITEDATA, &sink);
  auto done = perform(curl->get(), url, error_buffer);
  if (sink.write_failed) return make_error("cannot write " + log::quoted(file));
  if (!done) return done;
  sink.start();  // an empty body still starts and ends
  if (std::fflush(out.get()) != 0) return make_error("cannot write " + log::quoted(file));
  return {};
}

}  // namespace fw::https
