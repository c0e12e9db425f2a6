#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backends/chromium_process.hpp"
#include "framework/result.hpp"

namespace fw::chromium {

// Splits the browser's byte stream into messages; each one ends with a NUL byte.
class NulFramer {
 public:
  // Appends `bytes` and returns the messages completed by them, in order.
  std::vector<std::string> feed(std::string_view bytes);
  // Bytes of a message not yet complete.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

// One DevTools protocol message, ready to write: JSON followed by NUL.
std::string frame_command(std::int64_t id, std::string_view method, const nlohmann::json& params,
                          std::string_view session_id);

struct DevToolsEvent {
  std::string method;
  nlohmann::json params;
  std::string session_id;  // empty: the browser-level session
};

// A DevTools client over the browser's pipe, on the event loop. Commands get increasing ids; the
// reply (result object, or the browser's error text) goes to the command's callback. The peer is
// a stream socket: writes use MSG_NOSIGNAL, so a browser that went away cannot kill us by SIGPIPE.
class DevToolsPipe : public std::enable_shared_from_this<DevToolsPipe> {
 public:
  using Reply = std::function<void(Result<nlohmann::json>)>;
  using EventHandler = std::function<void(const DevToolsEvent&)>;

  static std::shared_ptr<DevToolsPipe> create(boost::asio::io_context& loop, UniqueFd fd);
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Starts reading. `on_gone` runs once, on the loop, when the browser closes its end (or the
  // pipe fails); pending commands then get an error first.
  void start(EventHandler on_event, std::function<void()> on_gone);
  // Queues a command; writing starts at once. `session_id` empty: the browser-level session.
  void call(std::string_view method, nlohmann::json params = nlohmann::json::object(),
            Reply reply = {}, std::string_view session_id = {});
  // Writes everything queued without the loop (for shutting down after the loop has ended);
  // false when that did not finish within `timeout`.
  bool flush(std::chrono::milliseconds timeout);
  bool is_open() const { return !gone_ && descriptor_.is_open(); }
  // Closes our end; no callback runs afterwards.
  void close();

 private:
  DevToolsPipe(boost::asio::io_context& loop, UniqueFd fd);
  void read_more();
  void write_pending();
  void dispatch(const std::string& message);
  void fail(std::string reason);

  boost::asio::io_context& loop_;
  boost::asio::posix::stream_descriptor descriptor_;
  std::array<char, 64 * 1024> read_buffer_{};
  NulFramer framer_;
  std::string outbox_;
  std::size_t written_ = 0;
  bool waiting_to_write_ = false;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, Reply> replies_;
  EventHandler on_event_;
  std::function<void()> on_gone_;
  bool gone_ = false;
  bool closed_ = false;
};

}  // namespace fw::chromium
