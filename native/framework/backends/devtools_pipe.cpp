/*
 * Speaks the DevTools protocol over the browser's pipe. Outgoing commands are JSON ended by NUL
 * and queued in one outbox. Incoming bytes are cut into messages by NulFramer, and dispatch routes
 * each one either to the callback waiting under its id or to the event handler. Reads and writes
 * run on the asio loop and hold a shared pointer to the pipe while they are pending. Two flags end
 * the exchange: gone_ (set by fail when the browser's end breaks) still answers pending and later
 * commands with errors, while closed_ (set by close) silences every callback.
 */
#include "framework/backends/devtools_pipe.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

#include "framework/json_parser.hpp"

namespace fw::chromium {

// Messages can straddle reads, so the unfinished tail stays in buffer_ for the next call. Example:
// buffer_ holds "ab" and feed("c\0d\0e") searches from 2. It yields "abc" (end 3) and "d" (end 5),
// then erases the first 6 bytes and keeps "e".
std::vector<std::string> NulFramer::feed(std::string_view bytes) {
  std::vector<std::string> messages;
  // Only the new bytes can hold a terminator: earlier ones were searched already.
  std::size_t search_from = buffer_.size();
  buffer_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end = buffer_.find('\0', search_from); end != std::string::npos;
       end = buffer_.find('\0', start)) {
    messages.emplace_back(buffer_, start, end - start);
    start = end + 1;
  }
  // Removes only the messages handed out; bytes after the last NUL are kept, and a feed with no
  // NUL just grows the buffer.
  buffer_.erase(0, start);
  return messages;
}

std::string frame_command(std::int64_t id, std::string_view method, const nlohmann::json& params,
                          std::string_view session_id) {
  nlohmann::json message{{"id", id}, {"method", method}, {"params", params}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  std::string framed = message.dump();
  framed += '\0';
  return framed;
}

std::shared_ptr<DevToolsPipe> DevToolsPipe::create(boost::asio::io_context& loop, UniqueFd fd) {
  return std::shared_ptr<DevToolsPipe>(new DevToolsPipe(loop, std::move(fd)));
}

DevToolsPipe::DevToolsPipe(boost::asio::io_context& loop, UniqueFd fd)
    : loop_(loop), descriptor_(loop, fd.release()) {}

void DevToolsPipe::start(EventHandler on_event, std::function<void()> on_gone) {
  on_event_ = std::move(on_event);
  on_gone_ = std::move(on_gone);
  read_more();
}

void DevToolsPipe::read_more() {
  descriptor_.async_read_some(
      boost::asio::buffer(read_buffer_),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        if (self->closed_) return;
        if (ec) {
          self->fail(ec == boost::asio::error::eof ? "the browser closed the DevTools pipe"
                                                   : "the DevTools pipe failed: " + ec.message());
          return;
        }
        for (const auto& message : self->framer_.feed({self->read_buffer_.data(), n})) {
          self->dispatch(message);
          // An event handler or reply may close the pipe or trigger fail; the rest of this read's
          // messages are then dropped and no further read is started.
          if (self->closed_ || self->gone_) return;
        }
        self->read_more();
      });
}

void DevToolsPipe::dispatch(const std::string& text) {
  auto parsed = parse_json_sorted(text);
  if (!parsed || !parsed->is_object()) return;  // nothing sensible to do with a garbled message
  auto& message = *parsed;
  // A message with an integer id is a reply. Ids not waiting (already answered, or never issued)
  // are ignored, and a command sent without a callback still has its entry removed here.
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    auto it = replies_.find(id->get<std::int64_t>());
    if (it == replies_.end()) return;
    Reply reply = std::move(it->second);
    replies_.erase(it);
    if (!reply) return;
    if (auto error = message.find("error"); error != message.end()) {
      std::string text =
          error->is_object() && error->contains("message") && (*error)["message"].is_string()
              ? (*error)["message"].get<std::string>()
              : error->dump();
      reply(make_error(std::move(text)));
    } else {
      auto result = message.find("result");
      reply(result != message.end() ? *result : nlohmann::json::object());
    }
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() || !on_event_) return;
  DevToolsEvent event;
  event.method = method->get<std::string>();
  if (auto params = message.find("params"); params != message.end()) event.params = *params;
  if (auto session = message.find("sessionId"); session != message.end() && session->is_string())
    event.session_id = session->get<std::string>();
  on_event_(event);
}

void DevToolsPipe::call(std::string_view method, nlohmann::json params, Reply reply,
                        std::string_view session_id) {
  // The id is consumed even when nothing is sent. After fail the reply still gets an error, posted
  // so it runs after the caller returns; after close it is dropped, since no callback runs after
  // close.
  const std::int64_t id = next_id_++;
  if (gone_ || closed_) {
    if (reply && !closed_)
      boost::asio::post(loop_, [reply = std::move(reply)] {
        reply(make_error("the browser is no longer running"));
      });
    return;
  }
  replies_.emplace(id, std::move(reply));
  outbox_ += frame_command(id, method, params, session_id);
  write_pending();
}

void DevToolsPipe::write_pending() {
  // While a writability wait is pending, new commands only append to outbox_ and the wait's
  // handler resumes writing them. written_ counts the bytes of outbox_ already sent, so outbox_ is
  // cleared only once all of it is out.
  if (waiting_to_write_) return;
  while (written_ < outbox_.size()) {
    const ssize_t n = ::send(descriptor_.native_handle(), outbox_.data() + written_,
                             outbox_.size() - written_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waiting_to_write_ = true;
      descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_write,
                             [self = shared_from_this()](const boost::system::error_code& ec) {
                               self->waiting_to_write_ = false;
                               if (self->closed_ || ec) return;
                               self->write_pending();
                             });
      return;
    }
    // Failing inside `call` would run callbacks in the middle of the caller's work.
    const std::string reason = "cannot write to the browser: " + std::string(std::strerror(errno));
    boost::asio::post(loop_, [self = shared_from_this(), reason] { self->fail(reason); });
    return;
  }
  outbox_.clear();
  written_ = 0;
}

bool DevToolsPipe::flush(std::chrono::milliseconds timeout) {
  if (closed_ || gone_) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int fd = descriptor_.native_handle();
  while (written_ < outbox_.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    const ssize_t n = ::send(fd, outbox_.data() + written_, outbox_.size() - written_,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
      written_ += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
  }
  outbox_.clear();
  written_ = 0;
  return true;
}

void DevToolsPipe::fail(std::string reason) {
  if (gone_ || closed_) return;
  gone_ = true;
  // Replies are moved out first, so a reply that issues a new call finds gone_ set and cannot
  // alter the map being iterated. on_gone_ is moved out so it can run only once.
  auto replies = std::move(replies_);
  replies_.clear();
  for (auto& [id, reply] : replies)
    if (reply) reply(make_error(reason));
  if (on_gone_) {
    auto on_gone = std::move(on_gone_);
    on_gone();
  }
}

void DevToolsPipe::close() {
  if (closed_) return;
  closed_ = true;
  replies_.clear();
  on_event_ = nullptr;
  on_gone_ = nullptr;
  boost::system::error_code ignored;
  descriptor_.close(ignored);
}

}  // namespace fw::chromium
