#include "server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "json_parser.hpp"
#include "log.hpp"
#include "text.hpp"

namespace fw {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::string_view kLogTarget = "fw::server";
constexpr std::string_view kInvokePath = "/__fw/invoke";
constexpr std::string_view kEventsPath = "/__fw/events";
constexpr std::string_view kAuthPath = "/__fw/auth";
constexpr std::string_view kAssetPrefix = "/__fw/asset/";
constexpr std::string_view kReservedPrefix = "/__fw/";

// A file body is read in pieces of this size, the next only once the client has taken the last:
// what a connection holds of a file stays this small however large the file is and however slowly
// it is read. Writes have no time limit: a media element may rightly stop reading for a while.
constexpr std::size_t kFileChunkBytes = 256 * 1024;
// File opening and reading happen on these threads, so a slow disk never stalls the loop.
constexpr std::size_t kFileThreads = 2;
// Launch requests held at once before the browser has its cookie: the window's own is one; the
// rest are whatever else on this machine got there first, answered with the splash.
constexpr std::size_t kMaxHeldLaunches = 4;
// Beast reads no more than its buffer has room for, and a buffer sized for a request head would
// take a large body a few hundred bytes (one system call and one timer) at a time. Beast itself
// reads at most this much per call.
constexpr std::size_t kBodyReadBytes = 64 * 1024;

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The decoded value of the first `name=` parameter of the target's query.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string()
                                          : percent_decode(pair.substr(eq + 1), PlusSign::Space);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// A colour is pasted into the splash's style sheet, so anything that could end the declaration
// is refused.
std::string safe_colour(const std::string& colour) {
  const bool ok = !colour.empty() && colour.size() <= 64 &&
                  std::all_of(colour.begin(), colour.end(), [](unsigned char c) {
                    return std::isalnum(c) || c == '#' || c == '(' || c == ')' || c == ',' ||
                           c == '.' || c == '%' || c == ' ' || c == '-';
                  });
  return ok ? colour : "#ffffff";
}

std::string splash_page(const std::string& colour) {
  const std::string c = safe_colour(colour);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;"
         "height:100%;background:" +
         c + "}</style></head><body></body></html>";
}

http::Response splash_response(const std::string& body) {
  http::Response r;
  r.status = 403;
  r.body = body;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  return r;
}

http::Response json_response(std::string body) {
  http::Response r;
  r.body = std::move(body);
  r.set("Content-Type", "application/json");
  return r;
}

bool has_header(const http::Response& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

// A request body in one string, reserved from Content-Length at once with room for the JSON
// parser's padding, so a command call is read into one buffer and parsed where it lies.
struct PaddedBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      ec = {};
      if (!length) return;
      if (*length > body_.max_size() - kJsonPadding) {
        ec = bhttp::error::buffer_overflow;
        return;
      }
      body_.reserve(static_cast<std::size_t>(*length) + kJsonPadding);
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      const std::size_t extra = asio::buffer_size(buffers);
      const std::size_t size = body_.size();
      if (extra > body_.max_size() - size) {
        ec = bhttp::error::buffer_overflow;
        return 0;
      }
      ec = {};
      for (const auto buffer : beast::buffers_range_ref(buffers))
        body_.append(static_cast<const char*>(buffer.data()), buffer.size());
      return extra;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = bhttp::request_parser<PaddedBody>;

// Exactly `count` bytes of the file at `offset` into `buffer`; a file that shrank meanwhile is an
// error, since the answer's length is already promised.
Status read_span(int fd, std::uint64_t offset, std::size_t count, std::string& buffer) {
  buffer.resize(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(fd, buffer.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::error_code(errno, std::generic_category()).message());
    }
    if (n == 0) return make_error("the file shrank while being sent");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// Everything the sessions share. Owned jointly by the server object and every live session, so
// a session finishing after the server object is gone touches nothing freed.
struct LoopbackServer::State {
  struct Session {
    virtual ~Session() = default;
    virtual void close() = 0;
    virtual bool closed() const = 0;
    // Waiting for a request head: nothing is lost by closing it.
    virtual bool idle() const { return false; }
    virtual void send_event(const std::shared_ptr<const std::string>&) {}
  };

  State(asio::io_context& loop, ServerConfig c)
      : io(loop), config(std::move(c)), acceptor(loop), retry_timer(loop), files(kFileThreads) {}

  asio::io_context& io;
  const ServerConfig config;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  // Never given a task that holds the state, so the state is never destroyed on its threads.
  asio::thread_pool files;
  std::uint16_t port = 0;
  std::string host;  // "127.0.0.1:PORT"
  std::string origin;
  std::string splash;
  bool started = false;
  bool stopped = false;
  bool launch_open = false;
  // Each sends one held launch request on; touched only on the loop thread.
  std::vector<std::function<void()>> held_launches;
  // Touched only on the loop thread; oldest first.
  std::vector<std::weak_ptr<Session>> sessions;

  // Keeps the open connections within the cap before `session` joins them. False: no room, since
  // every open connection is busy with an admitted request.
  bool make_room() {
    std::erase_if(sessions, [](const auto& w) {
      const auto s = w.lock();
      return !s || s->closed();
    });
    if (sessions.size() < std::max<std::size_t>(config.max_connections, 1)) return true;
    for (auto& weak : sessions)
      if (auto s = weak.lock(); s && s->idle()) {
        s->close();
        return true;
      }
    return false;
  }

  void add(const std::shared_ptr<Session>& session) { sessions.push_back(session); }

  // The checks every request passes before anything else happens. `with_cookie` is false only
  // for the secret URL, whose query carries the secret instead.
  bool admits(const bhttp::request_header<>& req, bool with_cookie) const {
    if (req.count(bhttp::field::host) != 1 || req[bhttp::field::host] != host) return false;
    const auto origins = req.count(bhttp::field::origin);
    if (origins > 1 || (origins == 1 && req[bhttp::field::origin] != origin)) return false;
    if (!with_cookie) return true;
    bool found = false;
    const auto [begin, end] = req.equal_range(bhttp::field::cookie);
    for (auto it = begin; it != end; ++it) {
      std::string_view rest(it->value().data(), it->value().size());
      while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view pair = trim(rest.substr(0, semi));
        const auto eq = pair.find('=');
        // Every cookie of that name is compared, so a stray one set by another local page
        // (cookies ignore ports) cannot shadow ours.
        if (eq != std::string_view::npos && pair.substr(0, eq) == config.cookie_name &&
            constant_time_equal(pair.substr(eq + 1), config.secret))
          found = true;
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
    }
    return found;
  }

  void accept(const std::shared_ptr<State>& self);
  void close_all() {
    for (auto& weak : sessions)
      if (auto s = weak.lock()) s->close();
    sessions.clear();
  }
};

namespace {

using State = LoopbackServer::State;

class EventSession : public State::Session, public std::enable_shared_from_this<EventSession> {
 public:
  EventSession(std::shared_ptr<State> state, beast::tcp_stream stream)
      : state_(std::move(state)), ws_(std::move(stream)) {}

  void run(bhttp::request<PaddedBody> req) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(bhttp::field::cache_control, "no-store"); }));
    ws_.read_message_max(64 * 1024);
    ws_.async_accept(req, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
  }

  void send_event(const std::shared_ptr<const std::string>& message) override {
    if (closed_) return;
    queue_.push_back(message);
    flush();
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    beast::get_lowest_layer(ws_).close();
  }

  bool closed() const override { return closed_; }

 private:
  void on_accept(error_code ec) {
    if (ec) return close();
    accepted_ = true;
    read();
    flush();
  }

  // The page has nothing to say on this socket; reading keeps pings and close frames flowing.
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void flush() {
    if (!accepted_ || writing_ || closed_ || queue_.empty()) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()),
                    [self = shared_from_this()](error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) return self->close();
                      if (!self->queue_.empty()) self->queue_.pop_front();
                      self->flush();
                    });
  }

  std::shared_ptr<State> state_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool accepted_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

class HttpSession : public State::Session, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<State> state, tcp::socket socket)
      : state_(std::move(state)), stream_(std::move(socket)) {}

  void run() { read_header(); }

  void close() override {
    if (closed_) return;
    closed_ = true;
    // A connection waiting for an answer keeps itself alive; let it go.
    auto keep = std::move(waiting_self_);
    stream_.close();
  }

  bool closed() const override { return closed_; }
  bool idle() const override { return !closed_ && awaiting_head_; }

 private:
  void read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits::kMaxRequestHeadBytes));
    // The body limit is applied after the security checks, so that a refused request is
    // refused as such whatever it claims to carry.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    awaiting_head_ = true;
    stream_.expires_after(state_->config.head_deadline);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    awaiting_head_ = false;
    if (closed_) return;
    if (ec) {
      if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
          ec == beast::error::timeout || ec == asio::error::connection_reset)
        return close();
      return reply_and_close(http::text_response(400, "Bad request"));
    }
    auto& req = parser_->get();
    head_ = req.method() == bhttp::verb::head;
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = path_of(target);

    // A refused connection is closed after its answer, so that it cannot be kept open by
    // sending one refused request after another.
    if (state_->config.allow_secret_url && path == kAuthPath) {
      if (!state_->admits(req, false)) return reply_and_close(splash_response(state_->splash));
      return authorise(target);
    }
    if (!state_->config.launch_target.empty() && path == kLaunchPath) {
      if (!state_->admits(req, false) || !parser_->is_done())
        return reply_and_close(splash_response(state_->splash));
      return launch();
    }
    if (!state_->admits(req, true)) return reply_and_close(splash_response(state_->splash));

    if (path == kEventsPath && websocket::is_upgrade(req)) return upgrade();
    if (const auto length = parser_->content_length();
        length && *length > limits::kMaxRequestBodyBytes)
      return reply(http::text_response(413, "Payload too large"));
    if (parser_->is_done()) return on_request();
    parser_->body_limit(limits::kMaxRequestBodyBytes);
    buffer_.reserve(kBodyReadBytes);
    stream_.expires_after(limits::kRequestBodyDeadline);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec == bhttp::error::body_limit)
                          return self->reply(http::text_response(413, "Payload too large"));
                        if (ec) return self->close();
                        self->on_request();
                      });
  }

  void authorise(std::string_view target) {
    const auto given = query_param(target, "secret");
    if (!given || !constant_time_equal(*given, state_->config.secret))
      return reply_and_close(splash_response(state_->splash));
    http::Response r;
    r.status = 303;
    r.set("Location", "/");
    r.set("Set-Cookie", state_->config.cookie_name + "=" + state_->config.secret +
                            "; HttpOnly; SameSite=Strict; Path=/");
    r.set("Referrer-Policy", "no-referrer");
    reply(std::move(r));
  }

  static http::Response launch_redirect(const std::string& target) {
    http::Response r;
    r.status = 303;
    r.set("Location", target);
    return r;
  }

  void launch() {
    stream_.expires_never();
    if (state_->launch_open) return reply(launch_redirect(state_->config.launch_target));
    if (state_->held_launches.size() >= kMaxHeldLaunches) {
      if (state_->config.on_launch_refused) state_->config.on_launch_refused();
      return reply_and_close(splash_response(state_->splash));
    }
    const auto call_id = begin_wait();
    state_->held_launches.push_back(
        [weak = weak_from_this(), call_id, target = state_->config.launch_target] {
          if (auto self = weak.lock()) self->finish_route(call_id, launch_redirect(target));
        });
  }

  void upgrade() {
    auto session = std::make_shared<EventSession>(state_, std::move(stream_));
    state_->add(session);
    session->run(parser_->release());
    closed_ = true;
  }

  http::Request to_request() {
    auto& req = parser_->get();
    http::Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& field : req) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      r.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    r.body = std::move(req.body());
    return r;
  }

  void on_request() {
    stream_.expires_never();
    const auto& config = state_->config;
    http::Request request = to_request();
    const std::string_view path = path_of(request.target);
    try {
      if (path == kInvokePath) return invoke(request);
      if (path.substr(0, kAssetPrefix.size()) == kAssetPrefix) {
        if (!config.on_file) return reply(http::text_response(404, "Not found"));
        return serve_file(std::move(request));
      }
      if (path == kEventsPath) return reply(http::text_response(426, "Upgrade required"));
      for (const auto& [route, handler] : config.routes)
        if (route == path && handler) return await_route(handler, request);
      if (path.substr(0, kReservedPrefix.size()) == kReservedPrefix || !config.on_page)
        return reply(http::text_response(404, "Not found"));
      reply(config.on_page(request));
    } catch (const std::exception& e) {
      log::error(kLogTarget, std::string("Request handler failed: ") + e.what());
      reply(http::text_response(500, "Internal error"));
    }
  }

  void invoke(const http::Request& request) {
    if (request.method != "POST") {
      auto r = http::text_response(405, "Method not allowed");
      r.set("Allow", "POST");
      return reply(std::move(r));
    }
    JsonParseOptions options;
    options.padded = request.body.capacity() - request.body.size() >= kJsonPadding;
    auto parsed = parse_json(request.body, options);
    if (!parsed)
      return reply(http::text_response(400, "The command call is not JSON: " + parsed.error()));
    Json& call = *parsed;
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string())
      return reply(http::text_response(400, "The command call has no command name"));
    Invocation invocation;
    invocation.command = std::move(call["cmd"].get_ref<std::string&>());
    if (const auto args = call.find("args"); args != call.end() && !args->is_null()) {
      if (!args->is_object())
        return reply(http::text_response(400, "The command arguments are not an object"));
      invocation.args = std::move(*args);
    }
    if (!state_->config.on_invoke) return reply(http::text_response(404, "Not found"));

    const auto call_id = begin_wait();
    Resolver resolver(
        [weak = weak_from_this(), ex = stream_.get_executor(), call_id](bool ok, Json payload) {
          asio::post(ex, [weak, call_id, ok, payload = std::move(payload)]() mutable {
            if (auto self = weak.lock()) self->finish_invoke(call_id, ok, std::move(payload));
          });
        });
    try {
      state_->config.on_invoke(std::move(invocation), resolver);
    } catch (const std::exception& e) {
      resolver.reject(e.what());
    }
  }

  void await_route(const RouteHandler& handler, const http::Request& request) {
    const auto call_id = begin_wait();
    handler(request, [weak = weak_from_this(), ex = stream_.get_executor(),
                      call_id](http::Response response) {
      asio::post(ex, [weak, call_id, response = std::move(response)]() mutable {
        if (auto self = weak.lock()) self->finish_route(call_id, std::move(response));
      });
    });
  }

  // The file handler looks at the disk, so it runs on the file threads like the reading after it.
  void serve_file(http::Request request) {
    const auto call_id = begin_wait();
    asio::post(state_->files, [weak = weak_from_this(), ex = stream_.get_executor(), call_id,
                               handler = state_->config.on_file, request = std::move(request)]() {
      const std::string_view path = path_of(request.target);
      http::Response response;
      try {
        response = handler(request, path.substr(kAssetPrefix.size()));
      } catch (const std::exception& e) {
        log::error(kLogTarget, std::string("Request handler failed: ") + e.what());
        response = http::text_response(500, "Internal error");
      }
      asio::post(ex, [weak, call_id, response = std::move(response)]() mutable {
        if (auto self = weak.lock()) self->finish_route(call_id, std::move(response));
      });
    });
  }

  // Nothing is read from the socket while an answer is pending, so the session holds itself.
  std::uint64_t begin_wait() {
    waiting_self_ = shared_from_this();
    return ++call_id_;
  }

  bool end_wait(std::uint64_t call_id) {
    if (!waiting_self_ || call_id != call_id_) return false;  // a late or second answer
    waiting_self_.reset();
    return true;
  }

  void finish_invoke(std::uint64_t call_id, bool ok, Json payload) {
    auto keep = waiting_self_;
    if (closed_ || !end_wait(call_id)) return;
    std::string body = ok ? "{\"ok\":true,\"value\":" + dump(payload) + "}"
                          : "{\"ok\":false,\"error\":" +
                                dump(payload.is_string() ? payload : Json(dump(payload))) + "}";
    reply(json_response(std::move(body)));
  }

  void finish_route(std::uint64_t call_id, http::Response response) {
    auto keep = waiting_self_;
    if (closed_ || !end_wait(call_id)) return;
    reply(std::move(response));
  }

  // A refusal before the body was read leaves the connection out of step: close it after.
  void reply_and_close(http::Response response) {
    keep_alive_ = false;
    reply(std::move(response));
  }

  void reply(http::Response response) {
    if (closed_) return;
    auto& res = response_.emplace();
    res.version(version_ ? version_ : 11);
    if (response.status < 100 || response.status > 999) response.status = 500;
    res.result(static_cast<unsigned>(response.status));
    for (auto& [name, value] : response.headers) res.insert(name, value);
    if (!has_header(response, "Cache-Control")) res.set(bhttp::field::cache_control, "no-store");
    const bool bodiless = response.status < 200 || response.status == 204 || response.status == 304;
    std::optional<http::FileBody> file;
    if (bodiless) {
      res.erase(bhttp::field::content_length);
    } else if (head_) {
      if (!has_header(response, "Content-Length"))
        res.content_length(response.file ? response.file->length : response.body.size());
    } else if (response.file) {
      // Only the head goes out now; the body follows from the file.
      res.content_length(response.file->length);
      file = std::move(response.file);
    } else {
      res.content_length(response.body.size());
      res.body() = std::move(response.body);
    }
    const bool keep_alive = keep_alive_ && parser_ && parser_->is_done();
    res.keep_alive(keep_alive);
    bhttp::async_write(stream_, res,
                       [self = shared_from_this(), keep_alive, file = std::move(file)](
                           error_code ec, std::size_t) mutable {
                         self->response_.reset();
                         if (self->closed_) return;
                         if (ec) return self->end_answer(false);
                         if (file && file->length > 0) return self->send_file(*file, keep_alive);
                         self->end_answer(keep_alive);
                       });
  }

  // Reads the next piece off the loop; it goes out once read, and the piece after it only once
  // the client has taken this one.
  void send_file(http::FileBody file, bool keep_alive) {
    if (!chunk_) chunk_ = std::make_shared<std::string>();
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(file.length, kFileChunkBytes));
    const auto call_id = begin_wait();
    asio::post(state_->files, [weak = weak_from_this(), ex = stream_.get_executor(), call_id, file,
                               count, chunk = chunk_, keep_alive]() {
      auto read = read_span(file.file->get(), file.offset, count, *chunk);
      asio::post(ex, [weak, call_id, file, count, keep_alive, read = std::move(read)]() mutable {
        if (auto self = weak.lock()) self->on_file_chunk(call_id, file, count, keep_alive, read);
      });
    });
  }

  void on_file_chunk(std::uint64_t call_id, http::FileBody file, std::size_t count, bool keep_alive,
                     const Status& read) {
    auto keep = waiting_self_;
    if (closed_ || !end_wait(call_id)) return;
    if (!read) {
      // The head promised more than can be sent: only closing tells the client.
      log::warn(kLogTarget, "Sending a file failed: " + read.error());
      return close();
    }
    asio::async_write(
        stream_, asio::buffer(*chunk_, count),
        [self = shared_from_this(), file, count, keep_alive](error_code ec, std::size_t) mutable {
          if (self->closed_) return;
          if (ec) return self->close();
          file.offset += count;
          file.length -= count;
          if (file.length > 0) return self->send_file(file, keep_alive);
          self->chunk_.reset();
          self->end_answer(keep_alive);
        });
  }

  void end_answer(bool keep_alive) {
    if (!keep_alive) {
      error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return close();
    }
    read_header();
  }

  std::shared_ptr<State> state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<bhttp::response<bhttp::string_body>> response_;
  std::shared_ptr<HttpSession> waiting_self_;
  // Shared with the file thread reading into it, which may finish after the session is gone.
  std::shared_ptr<std::string> chunk_;
  std::uint64_t call_id_ = 0;
  unsigned version_ = 11;
  bool head_ = false;
  bool keep_alive_ = false;
  bool awaiting_head_ = false;
  bool closed_ = false;
};

}  // namespace

void LoopbackServer::State::accept(const std::shared_ptr<State>& self) {
  acceptor.async_accept([self](error_code ec, tcp::socket socket) {
    if (self->stopped) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors and the like: try again shortly rather than spin.
      log::warn(kLogTarget, "Accepting a connection failed: " + ec.message());
      self->retry_timer.expires_after(std::chrono::milliseconds(100));
      self->retry_timer.async_wait([self](error_code wait_ec) {
        if (!wait_ec && !self->stopped) self->accept(self);
      });
      return;
    }
    error_code ignored;
    if (!self->make_room()) {
      log::warn(kLogTarget, "Refusing a connection: " + std::to_string(self->sessions.size()) +
                                " are open and busy");
      socket.close(ignored);
      return self->accept(self);
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(self, std::move(socket));
    self->add(session);
    session->run();
    self->accept(self);
  });
}

std::string make_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Running without an unguessable secret would open the server to every local user.
    std::fputs("fatal: the system's random generator failed\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

LoopbackServer::LoopbackServer(asio::io_context& loop, ServerConfig config)
    : state_(std::make_shared<State>(loop, std::move(config))) {}

LoopbackServer::~LoopbackServer() { stop(); }

Result<std::uint16_t> LoopbackServer::start() {
  auto& s = *state_;
  if (s.started) return make_error("The loopback server was already started");
  if (s.config.secret.size() < 32)
    return make_error("The loopback server needs a secret of at least 128 bits");

  auto listen_on = [&](std::uint16_t port) -> error_code {
    error_code ec;
    if (s.acceptor.is_open()) s.acceptor.close(ec);
    s.acceptor.open(tcp::v4(), ec);
    if (ec) return ec;
    s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return ec;
    s.acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return ec;
    s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  };

  error_code ec = listen_on(s.config.port);
  if (ec == asio::error::address_in_use && s.config.port != 0 && s.config.fallback_to_any_port) {
    ec = listen_on(0);
    if (!ec)
      log::warn(kLogTarget, "Port " + std::to_string(s.config.port) +
                                " is in use; the loopback server listens on port " +
                                std::to_string(s.acceptor.local_endpoint().port()) + " instead");
  }
  if (ec) {
    error_code ignored;
    s.acceptor.close(ignored);
    return make_error("Failed to listen on 127.0.0.1:" + std::to_string(s.config.port) + ": " +
                      ec.message());
  }

  s.started = true;
  s.port = s.acceptor.local_endpoint().port();
  s.host = "127.0.0.1:" + std::to_string(s.port);
  s.origin = "http://" + s.host;
  s.splash = splash_page(s.config.splash_background);
  s.accept(state_);
  return s.port;
}

void LoopbackServer::stop() {
  auto& s = *state_;
  if (s.stopped) return;
  s.stopped = true;
  error_code ignored;
  s.acceptor.close(ignored);
  s.retry_timer.cancel();
  s.close_all();
  // Whatever the file threads are doing ends in a post to the loop, which is still there.
  s.files.stop();
  s.files.join();
}

std::uint16_t LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::origin() const { return state_->origin; }

void LoopbackServer::open_launch() {
  asio::post(state_->io, [state = state_] {
    if (state->stopped || state->launch_open) return;
    state->launch_open = true;
    for (const auto& send_on : std::exchange(state->held_launches, {})) send_on();
  });
}

void LoopbackServer::emit(std::string event, Json payload) {
  auto message = std::make_shared<const std::string>("{\"event\":" + dump(Json(std::move(event))) +
                                                     ",\"payload\":" + dump(payload) + "}");
  asio::post(state_->io, [state = state_, message = std::move(message)] {
    if (state->stopped) return;
    for (auto& weak : state->sessions)
      if (auto s = weak.lock()) s->send_event(message);
  });
}

}  // namespace fw
