#include "asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

#include "text.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWildcardSuffix = "/**";

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

Result<std::string> expand_variables(std::string_view text,
                                     const std::map<std::string, fs::path>& vars) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    // A '$' must be followed by a letter or '_'. The name then runs over letters, digits and '_',
    // so "$DATA/x" names DATA and "$DATA_2/x" names DATA_2.
    std::size_t end = i + 1;
    if (end >= text.size() || !is_name_start(text[end]))
      return make_error("asset scope pattern has a '$' without a variable name: " +
                        std::string(text));
    while (end < text.size() && is_name_char(text[end])) ++end;
    const std::string name(text.substr(i + 1, end - i - 1));
    const auto found = vars.find(name);
    if (found == vars.end())
      return make_error("asset scope pattern names an unknown variable $" + name);
    // An empty or relative value would silently widen the scope to some other folder.
    if (!found->second.is_absolute())
      return make_error("asset scope variable $" + name + " is not an absolute path");
    // The value's text is inserted as is; make normalises the whole folder afterwards.
    out += found->second.string();
    i = end;
  }
  return out;
}

// Both paths canonical: no ".", "..", links or trailing separator left to fool the comparison.
bool strictly_below(const fs::path& file, const fs::path& dir) {
  // Compares whole components, not characters. "/srv/media/a.mp4" is below "/srv/media",
  // "/srv/media2/a.mp4" is not, and the folder is not below itself because `f` must have a
  // component left.
  const auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  return d == dir.end() && f != file.end();
}

AssetResolution refused(std::string reason) {
  return {AssetLookup::Refused, {}, std::move(reason)};
}

bool is_missing(const std::error_code& ec) {
  // Both count as missing. ENOTDIR arises when a middle component is a file, as in "/a.txt/b".
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// ---- ranges ----

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// Whole sends the entire file with 200, Part sends `range` with 206, and Unsatisfiable gives 416.
enum class RangeKind { Whole, Part, Unsatisfiable };

struct RangeChoice {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;
};

// Only plain decimal digits pass, so signs, spaces and "0x" are rejected before from_chars. A
// value too large for 64 bits makes from_chars fail, and the header is then ignored.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Anything but one well-formed byte range is ignored (Whole), which HTTP permits.
RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t total) {
  if (!header) return {};
  const std::string_view value = trim(*header);
  const auto eq = value.find('=');
  // The unit ignores case, so "Bytes=0-9" counts, while "items=0-9" leaves the whole file.
  if (eq == std::string_view::npos || !iequals(trim(value.substr(0, eq)), "bytes")) return {};
  const std::string_view spec = trim(value.substr(eq + 1));
  const auto dash = spec.find('-');
  // Several ranges, as in "bytes=0-1,5-6", fall back to the whole file.
  if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) return {};
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));

  if (first_text.empty()) {
    const auto suffix = parse_number(last_text);
    if (!suffix) return {};
    // A suffix range asks for the last N bytes. "bytes=-500" on 1200 bytes gives 700-1199, on 300
    // bytes it gives 0-299, and "-0" or an empty file is unsatisfiable.
    if (*suffix == 0 || total == 0) return {RangeKind::Unsatisfiable, {}};
    return {RangeKind::Part, {*suffix >= total ? 0 : total - *suffix, total - 1}};
  }
  const auto first = parse_number(first_text);
  if (!first) return {};
  // An open end, as in "bytes=100-", runs to the end of the file. A last below first makes the
  // header ignored, not refused.
  std::uint64_t last = UINT64_MAX;
  if (!last_text.empty()) {
    const auto parsed = parse_number(last_text);
    if (!parsed || *parsed < *first) return {};
    last = *parsed;
  }
  // A start at or past the end gives 416. A last past the end is clipped, so "bytes=0-999" on a
  // 10-byte file gives 0-9.
  if (*first >= total) return {RangeKind::Unsatisfiable, {}};
  return {RangeKind::Part, {*first, std::min(last, total - 1)}};
}

// ---- responses ----

http::Response& with_asset_headers(http::Response& response) {
  response.set("Cache-Control", "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  return response;
}

http::Response text(int status, std::string body) {
  auto response = http::text_response(status, std::move(body));
  with_asset_headers(response);
  return response;
}

}  // namespace

Result<AssetScope> AssetScope::make(const std::vector<std::string>& patterns,
                                    const std::map<std::string, fs::path>& vars) {
  std::vector<fs::path> folders;
  for (const std::string& pattern : patterns) {
    const std::string_view text(pattern);
    if (text.size() < kWildcardSuffix.size() || !text.ends_with(kWildcardSuffix))
      return make_error("asset scope pattern must end with \"/**\": " + pattern);
    const std::string_view dir = text.substr(0, text.size() - kWildcardSuffix.size());
    if (dir.find_first_of("*?[]{}") != std::string_view::npos)
      return make_error("asset scope pattern has an unsupported wildcard: " + pattern);
    auto expanded = expand_variables(dir, vars);
    if (!expanded) return std::move(expanded).take_error();
    fs::path folder = dir.empty() ? fs::path("/") : fs::path(expanded.value()).lexically_normal();
    // Drops the trailing separator that normalisation keeps, so "/a/b/" becomes "/a/b" and
    // strictly_below compares real components. The root "/" has no relative path and is kept.
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    if (!folder.is_absolute())
      return make_error("asset scope folder is not absolute: " + folder.string());
    folders.push_back(std::move(folder));
  }
  return AssetScope(std::move(folders));
}

AssetResolution AssetScope::resolve(std::string_view encoded_path) const {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the file
  // name.
  encoded_path = encoded_path.substr(0, encoded_path.find_first_of("?#"));
  const auto decoded = percent_decode(encoded_path);
  if (!decoded) return refused("malformed percent-encoding");
  const std::string& raw = *decoded;
  // The decoded text later becomes a C string for open, where a NUL would cut the name short.
  if (raw.find('\0') != std::string::npos) return refused("path contains a NUL byte");
  if (raw.empty() || raw.front() != '/') return refused("path is not absolute");
  // A trailing '/' names a folder, and folders are never served.
  if (raw.back() == '/') return refused("path names a folder");

  // Folders are canonicalised on each call, so a folder created or replaced by a link after make
  // is judged by where it points now. A folder that fails to canonicalise matches nothing.
  const auto in_scope = [this](const fs::path& candidate) {
    for (const fs::path& folder : folders_) {
      std::error_code ec;
      const fs::path real_folder = fs::weakly_canonical(folder, ec);
      if (!ec && strictly_below(candidate, real_folder)) return true;
    }
    return false;
  };

  std::error_code ec;
  // canonical needs every component to exist and resolves all links, so `real` is where the file
  // truly lies.
  const fs::path real = fs::canonical(raw, ec);
  if (ec) {
    // Only to choose between 404 and 403; a path that was never canonicalised is never opened.
    std::error_code ignored;
    const fs::path approximate = fs::weakly_canonical(raw, ignored);
    // Missing is reported only for a missing-path error whose best-effort canonical form would lie
    // in scope. Any other error, such as denied permission, is a refusal.
    if (is_missing(ec) && !ignored && in_scope(approximate))
      return {AssetLookup::Missing, {}, "file not found"};
    return refused("path is outside the asset scope");
  }
  if (!in_scope(real)) return refused("path is outside the asset scope");
  // Comes after the scope test, so this reason is given only for paths in scope.
  if (!fs::is_regular_file(real, ec)) return refused("path is not a regular file");
  return {AssetLookup::Found, real, {}};
}

std::string_view asset_content_type(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".webm", "video/webm"},       {".mp4", "video/mp4"},
      {".mov", "video/quicktime"},   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".png", "image/png"},
      {".webp", "image/webp"},       {".gif", "image/gif"},
      {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"},
  };
  // Only the last extension counts, compared without case, so "clip.MP4" is video/mp4 and
  // "a.tar.gz" is looked up as ".gz".
  const std::string extension = file.extension().string();
  for (const auto& [ext, type] : kTypes)
    if (iequals(extension, ext)) return type;
  return "application/octet-stream";
}

http::Response serve_asset(const AssetScope& scope, const http::Request& request,
                           std::string_view encoded_path, std::size_t max_range_bytes) {
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") {
    auto response = text(405, "method not allowed");
    response.set("Allow", "GET, HEAD");
    return response;
  }

  const AssetResolution resolution = scope.resolve(encoded_path);
  if (resolution.outcome == AssetLookup::Refused) return text(403, resolution.reason);
  if (resolution.outcome == AssetLookup::Missing) return text(404, resolution.reason);

  // The checked path has no links left; O_NOFOLLOW refuses one swapped in since, and O_NONBLOCK
  // keeps a FIFO swapped in from blocking the open (it is refused by the fstat below).
  UniqueFd fd(::open(resolution.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // errno is read right after the failed open. A file removed since resolve gives 404 and any
  // other failure gives 403.
  if (!fd) {
    const std::error_code ec(errno, std::generic_category());
    if (is_missing(ec)) return text(404, "file not found");
    return text(403, "file cannot be opened");
  }
  struct stat info {};
  // fstat checks the file actually opened, not the path examined earlier, and refuses a FIFO or
  // device swapped in since.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return text(403, "path is not a regular file");
  const auto total = static_cast<std::uint64_t>(info.st_size);

  const RangeChoice choice = choose_range(request.header("range"), total);
  http::Response response;
  with_asset_headers(response);
  response.set("Accept-Ranges", "bytes");
  if (choice.kind == RangeKind::Unsatisfiable) {
    response = text(416, "range not satisfiable");
    response.set("Accept-Ranges", "bytes");
    response.set("Content-Range", "bytes */" + std::to_string(total));
    return response;
  }

  std::uint64_t first = 0;
  std::uint64_t length = total;
  if (choice.kind == RangeKind::Part) {
    first = choice.range.first;
    // The body is capped at max_range_bytes, and at one byte at least even when that is 0.
    // "bytes=0-" on a 20 MiB file with the 8 MiB default gives 0-8388607/20971520.
    length = std::min<std::uint64_t>(choice.range.last - first + 1,
                                     std::max<std::size_t>(max_range_bytes, 1));
    response.status = 206;
    response.set("Content-Range", "bytes " + std::to_string(first) + "-" +
                                      std::to_string(first + length - 1) + "/" +
                                      std::to_string(total));
  }
  response.set("Content-Type", std::string(asset_content_type(resolution.file)));
  response.set("Content-Length", std::to_string(length));
  // A HEAD answer keeps the Content-Length of the span but gets no body, and an empty span has
  // nothing to stream.
  if (head || length == 0) return response;
  // The descriptor moves into shared ownership by the body, so it stays open while the server
  // streams after this function has returned.
  response.file = http::FileBody{std::make_shared<const UniqueFd>(std::move(fd)), first, length};
  return response;
}

}  // namespace fw
