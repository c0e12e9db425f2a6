#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http.hpp"
#include "result.hpp"

// The asset protocol: the page reads local files by absolute path (media elements, images), but
// only files below the folders of a scope that the application configures.
namespace fw {

enum class AssetLookup { Found, Refused, Missing };

struct AssetResolution {
  AssetLookup outcome = AssetLookup::Refused;
  std::filesystem::path file;  // canonical path of a regular file in scope, when Found
  std::string reason;          // short text for the page, otherwise
};

class AssetScope {
 public:
  // Each pattern is "DIR/**": every file at any depth below DIR (not DIR itself). "$NAME" in DIR
  // is replaced by vars[NAME]. Fails on an unknown variable, any other wildcard form, or a
  // folder that is not absolute once the variables are replaced.
  static Result<AssetScope> make(const std::vector<std::string>& patterns,
                                 const std::map<std::string, std::filesystem::path>& vars);

  // `encoded_path` is the percent-encoded absolute path as the page's URL carries it; anything
  // from a '?' or '#' on is dropped (an encoded path never holds them raw). The path is decoded
  // first and canonicalised afterwards, so encoded "..", "/" and symbolic links can never reach
  // a file whose real location is outside the scope. A path that does not exist is Missing only
  // when it would lie in scope, so refusals reveal nothing about other folders.
  AssetResolution resolve(std::string_view encoded_path) const;

  // The scope folders as configured (lexically normal); resolve() canonicalises them per call,
  // because they may be created, or replaced by links, after the scope is made.
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  explicit AssetScope(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

  std::vector<std::filesystem::path> folders_;
};

// Upper bound of one 206 body; a shorter 206 than asked is valid and media elements simply
// request the rest.
inline constexpr std::size_t kAssetMaxRangeBytes = 8 * 1024 * 1024;

// By extension, case-insensitive; application/octet-stream when unknown.
std::string_view asset_content_type(const std::filesystem::path& file);

// Answers one asset request (GET or HEAD, anything else 405). Refused → 403, missing in scope →
// 404. A single "bytes=" range gives 206 (at most `max_range_bytes` of body) or 416. A Range
// header that is malformed, names another unit or several ranges is ignored (allowed by HTTP)
// and the whole file is sent with 200; so is a request without Range, whatever the file's size.
// No file content is read here: a body is the open file and its span (http::FileBody), which the
// server streams. Content-Length is set for every file answer, including HEAD, whose body stays
// empty: the server must send it as given.
http::Response serve_asset(const AssetScope& scope, const http::Request& request,
                           std::string_view encoded_path,
                           std::size_t max_range_bytes = kAssetMaxRangeBytes);

}  // namespace fw
