#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "unique_fd.hpp"

// Plain request and response records shared by the handlers behind the loopback server, so that
// the handlers stay testable without a socket.
namespace fw::http {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // raw request target: path plus optional "?query", still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;

  std::optional<std::string_view> header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
      if (name == lower_name) return std::string_view(value);
    return std::nullopt;
  }
};

// A body that stays in its file: the server reads it in bounded pieces, off its loop, as the
// client takes them.
struct FileBody {
  std::shared_ptr<const UniqueFd> file;  // open for reading
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent instead of `body` when present.
  std::optional<FileBody> file;

  Response& set(std::string name, std::string value) {
    for (auto& h : headers)
      if (h.first == name) {
        h.second = std::move(value);
        return *this;
      }
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return std::string_view(v);
    return std::nullopt;
  }
};

inline Response text_response(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.set("Content-Type", "text/plain; charset=utf-8");
  return r;
}

}  // namespace fw::http
