/*
 * Tests the loopback HTTP and WebSocket server by running it on its own io_context thread and
 * driving it from blocking clients over real loopback sockets. The fixture builds a ServerConfig
 * whose page, file, invoke and route handlers all bump handled_, so a test can show that a refused
 * or malformed request never reached a handler. Each client runs its Beast operations on a private
 * io_context through run_op, which bounds every wait by kClientTimeout. A test calls start once
 * before connecting any client. TearDown joins worker threads, posts stop to the loop, drops the
 * work guard and joins the loop thread, in that order.
 */
#include "framework/server.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "framework/log.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;
using fw::Json;
using testing::HasSubstr;
using testing::Not;

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

// Only ends a wait on a server that never answers; a loaded machine may take seconds to answer.
constexpr auto kClientTimeout = std::chrono::seconds(60);

// Runs one asynchronous client operation to its end on the client's own loop; a server that
// never answers fails the test instead of hanging it.
template <class Start, class Cancel>
error_code run_op(asio::io_context& io, Start start, Cancel cancel) {
  // Stays empty until the completion handler runs, which is how a timeout is told apart from an
  // operation that ended with an error.
  std::optional<error_code> result;
  // The handler keeps only the error code and ignores any byte count the operation passes.
  start([&](error_code ec, auto&&...) { result = ec; });
  // The loop stopped when the previous operation ran out of work; without restart, run_for would
  // return at once and every second operation would look timed out.
  io.restart();
  // Returns as soon as the one operation completes and the loop has no other work, or after
  // kClientTimeout at the latest.
  io.run_for(kClientTimeout);
  if (!result) {
    // Closing the stream makes the pending operation complete with an error. The run below drains
    // that completion, so the handler, which holds result by reference, has run before this frame
    // ends.
    cancel();
    io.restart();
    io.run();
    // ADD_FAILURE records the failure without leaving the test, so timed_out is returned for
    // callers to act on.
    ADD_FAILURE() << "the server did not answer in time";
    return asio::error::timed_out;
  }
  return *result;
}

// A synchronous HTTP/1.1 client on one connection.
class Client {
 public:
  // Connects synchronously; a refused connection throws boost::system::system_error, which
  // StopClosesEveryConnection relies on to see that the listener is gone.
  explicit Client(std::uint16_t port) {
    stream_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  void send(Request req) {
    // Fills in Content-Length from the body, so callers only set the body itself.
    req.prepare_payload();
    const auto ec = run_op(
        io_, [&](auto done) { bhttp::async_write(stream_, req, done); }, [&] { stream_.close(); });
    // An ASSERT in a void member returns only from send, not from the test, but the failure is
    // still recorded.
    ASSERT_FALSE(ec) << ec.message();
  }

  // Writes the bytes as given, for heads and chunked bodies that a Request object cannot express,
  // such as a declared length past the server's limit.
  void send_raw(const std::string& bytes) {
    const auto ec = run_op(
        io_, [&](auto done) { asio::async_write(stream_, asio::buffer(bytes), done); },
        [&] { stream_.close(); });
    ASSERT_FALSE(ec) << ec.message();
  }

  // The next answer; status 0 when the connection failed or closed.
  Response receive(bool head = false) {
    // A fresh parser for each answer, while buffer_ lives across calls so bytes read beyond one
    // answer are kept for the next.
    bhttp::response_parser<bhttp::string_body> parser;
    // No limit on the client side, so the multi-megabyte echoes and file bodies arrive whole and
    // any limit the test sees is the server's.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // With skip set, the parser expects no body after the head, as for a HEAD answer that carries
    // Content-Length but no body.
    parser.skip(head);
    // Kept so tests can tell end_of_stream (closed with no answer started) from partial_message
    // (an answer cut off mid-body).
    last_error_ = run_op(
        io_, [&](auto done) { bhttp::async_read(stream_, buffer_, parser, done); },
        [&] { stream_.close(); });
    if (last_error_) {
      Response failed;
      // Status 0 is no real HTTP status, so it marks a failed read.
      failed.result(0);
      return failed;
    }
    return parser.release();
  }

  Response request(Request req) {
    // Read before req is moved into send.
    const bool head = req.method() == bhttp::verb::head;
    send(std::move(req));
    return receive(head);
  }

  // For a connection the server may have closed already.
  void send_unchecked(const std::string& bytes) {
    // The error is dropped on purpose: the server may already have closed the connection.
    error_code ignored;
    asio::write(stream_.socket(), asio::buffer(bytes), ignored);
  }

  error_code last_error() const { return last_error_; }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_{io_};
  beast::flat_buffer buffer_;
  error_code last_error_;
};

// A WebSocket client for the event socket.
class EventClient {
 public:
  explicit EventClient(std::uint16_t port) {
    // Only the TCP layer connects here; the WebSocket upgrade is a separate step in handshake.
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  // Returns the upgrade's answer (101 when accepted).
  websocket::response_type handshake(const std::string& host,
                                     std::vector<std::pair<bhttp::field, std::string>> headers) {
    // The decorator is stored in the stream and applied to the upgrade request, so the header list
    // is captured by value rather than by reference to the parameter.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [field, value] : headers) req.set(field, value);
    }));
    websocket::response_type res;
    // The error is not checked: callers judge by the status in res, where a refused upgrade shows
    // the server's answer, such as 403, and an accepted one 101.
    run_op(
        io_, [&](auto done) { ws_.async_handshake(res, host, "/__fw/events", done); },
        [&] { beast::get_lowest_layer(ws_).close(); });
    return res;
  }

  // The next text message, or nullopt when the socket closed.
  std::optional<std::string> read() {
    // A fresh buffer per call, so each read returns exactly one message.
    beast::flat_buffer buffer;
    const auto ec = run_op(
        io_, [&](auto done) { ws_.async_read(buffer, done); },
        [&] { beast::get_lowest_layer(ws_).close(); });
    // A close from the server, a reset and a timeout all end up here as nullopt.
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
};

// Owns the server, the loop it runs on and the thread running that loop; the work guard keeps
// loop_.run() from returning while the server has nothing pending.
class LoopbackServerTest : public testing::Test {
 protected:
  // The handlers every test shares. Commands: "echo" answers its call, "fail" rejects, "later"
  // answers from another thread, "slow" hands its resolver to the test, "bad_utf8" answers a
  // string that is not UTF-8.
  fw::ServerConfig base_config() {
    fw::ServerConfig config;
    // The same secret_ goes into cookie(), so every request built with authorised() passes the
    // cookie check.
    config.secret = secret_;
    // Refusal and splash pages are checked for "background:#123456" to show this colour reached
    // them.
    config.splash_background = "#123456";
    config.on_page = [this](const fw::http::Request& req) {
      // Every handler counts first, so each request that reaches any handler adds exactly one to
      // handled_.
      ++handled_;
      auto r = fw::http::text_response(200, "page " + req.target);
      // HeadersOfAnswers checks that headers set by a handler survive, while other pages get the
      // server's no-store default.
      if (req.target == "/cached") r.set("Cache-Control", "max-age=60").set("X-Extra", "kept");
      return r;
    };
    config.on_file = [this](const fw::http::Request&, std::string_view encoded_path) {
      ++handled_;
      // Echoes the path still encoded, so Routing can check that the server hands it over
      // undecoded and without the query.
      return fw::http::text_response(200, "file " + std::string(encoded_path));
    };
    config.on_invoke = [this](fw::Invocation call, fw::Resolver resolver) {
      ++handled_;
      if (call.command == "echo") {
        // Answers at once, on the loop thread, before the handler returns.
        resolver.resolve(Json{{"cmd", call.command}, {"args", call.args}});
      } else if (call.command == "fail") {
        resolver.reject("it went wrong");
      } else if (call.command == "later") {
        std::lock_guard lock(mutex_);
        // The copied resolver keeps the call answerable after on_invoke has returned; the thread
        // is joined in TearDown under mutex_.
        workers_.emplace_back([resolver] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          // The sleep makes the answer come well after on_invoke returned, from a thread the
          // server does not own.
          resolver.resolve("from another thread");
        });
      } else if (call.command == "slow") {
        // slow_ is a promise, so a second set_value throws future_error; each test may send at
        // most one "slow" call.
        slow_.set_value(resolver);
      } else if (call.command == "bad_utf8") {
        // 0xff can never occur in UTF-8, so the server has to turn this into some readable string.
        resolver.resolve(std::string("a\xff"));
      }
    };
    // A custom route that replies through its callback from a worker thread, to cover asynchronous
    // answers outside the invoke path.
    config.routes.emplace_back(
        "/__fw/test-route",
        [this](const fw::http::Request&, std::function<void(fw::http::Response)> reply) {
          ++handled_;
          std::lock_guard lock(mutex_);
          workers_.emplace_back([reply] { reply(fw::http::text_response(200, "route")); });
        });
    return config;
  }

  void start(fw::ServerConfig config) {
    // Held in an optional so it is built only here, after a test has adjusted the config.
    server_.emplace(loop_, std::move(config));
    // The port actually bound is read back, so tests that leave config.port unset still know where
    // to connect.
    const auto port = server_->start();
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
    // The loop thread starts only after a successful start; when the ASSERT fails, thread_ is not
    // joinable and TearDown skips the stop and join.
    thread_ = std::thread([this] { loop_.run(); });
  }
  void start() { start(base_config()); }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      for (auto& w : workers_) w.join();
    }
    if (thread_.joinable()) {
      // stop runs on the loop thread like all other server work; once the guard is reset, run()
      // returns as soon as stop has left the loop without work.
      asio::post(loop_, [this] { server_->stop(); });
      guard_.reset();
      thread_.join();
    }
    // Destroyed only after the loop thread has been joined, so no handler can still be running on
    // it.
    server_.reset();
  }

  // Runs on the loop thread, waiting for it.
  void on_loop(std::function<void()> work) {
    std::promise<void> done;
    // Captures work and done by reference, which holds only because the wait below keeps this
    // frame alive until the posted job has finished.
    asio::post(loop_, [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string cookie() const { return "fw_session=" + secret_; }

  // Carries the exact Host and session cookie, the least the server's checks ask for; 11 stands
  // for HTTP/1.1.
  Request authorised(bhttp::verb verb, const std::string& target, std::string body = {}) const {
    Request req{verb, target, 11};
    req.set(bhttp::field::host, host());
    req.set(bhttp::field::cookie, cookie());
    req.body() = std::move(body);
    return req;
  }
  Request invoke(std::string body) const {
    auto req = authorised(bhttp::verb::post, "/__fw/invoke", std::move(body));
    // The server's own origin, as a page it served would send with a POST.
    req.set(bhttp::field::origin, "http://" + host());
    req.set(bhttp::field::content_type, "application/json");
    return req;
  }

  Json call(const std::string& body) {
    Client client(port_);
    const auto res = client.request(invoke(body));
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    EXPECT_EQ(res[bhttp::field::content_type], "application/json");
    // With exceptions off, a body that is not JSON parses to a discarded value instead of
    // throwing, so the test goes on and the EXPECTs report it.
    return Json::parse(res.body(), nullptr, false);
  }

  const std::string secret_ = fw::make_secret();
  asio::io_context loop_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(loop_);
  std::optional<fw::LoopbackServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::atomic<int> handled_{0};
  std::promise<fw::Resolver> slow_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

TEST(MakeSecret, IsLongRandomHex) {
  const auto a = fw::make_secret();
  const auto b = fw::make_secret();
  // 32 hex digits at 4 bits each give the 128 bits the server demands.
  EXPECT_GE(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(LoopbackServerTest, RefusesToStartWithoutAStrongSecret) {
  auto config = base_config();
  // Far shorter than 128 bits, so start must fail before listening.
  config.secret = "abc";
  fw::LoopbackServer server(loop_, config);
  const auto port = server.start();
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error(), "The loopback server needs a secret of at least 128 bits");
}

// An admitted case must get 200 and exactly one handler call; any other must get 403 with handled_
// unchanged.
struct SecurityCase {
  const char* name;
  // Edits an otherwise correct request: port and secret given.
  std::function<void(Request&, std::uint16_t, const std::string&)> edit;
  bool admitted;
};

TEST_F(LoopbackServerTest, EveryRouteChecksHostOriginAndCookieFirst) {
  const std::vector<SecurityCase> cases = {
      {"correct", [](Request&, auto, auto&) {}, true},
      {"own origin",
       [](Request& r, std::uint16_t p, auto&) {
         r.set(bhttp::field::origin, "http://127.0.0.1:" + std::to_string(p));
       },
       true},
      {"cookie among others",
       [](Request& r, auto, const std::string& s) {
         r.set(bhttp::field::cookie, "a=b; fw_session=" + s + "; c=d");
       },
       true},
      {"a stray cookie of the same name first",
       [](Request& r, auto, const std::string& s) {
         // Admitted: a junk fw_session ahead of the right one does not decide the check, so the
         // server looks past the first cookie of that name.
         r.set(bhttp::field::cookie, "fw_session=junk; fw_session=" + s);
       },
       true},
      {"no cookie", [](Request& r, auto, auto&) { r.erase(bhttp::field::cookie); }, false},
      {"wrong secret",
       [](Request& r, auto, const std::string& s) {
         std::string wrong = s;
         // Flipping only the last character keeps the length, so this case passes only if the
         // whole content is compared.
         wrong.back() = wrong.back() == '0' ? '1' : '0';
         r.set(bhttp::field::cookie, "fw_session=" + wrong);
       },
       false},
      {"secret prefix",
       [](Request& r, auto, const std::string& s) {
         // Half the secret must fail, so a matching prefix is not enough.
         r.set(bhttp::field::cookie, "fw_session=" + s.substr(0, s.size() / 2));
       },
       false},
      {"secret under another name",
       [](Request& r, auto, const std::string& s) { r.set(bhttp::field::cookie, "other=" + s); },
       false},
      {"host localhost",
       [](Request& r, std::uint16_t p, auto&) {
         r.set(bhttp::field::host, "localhost:" + std::to_string(p));
       },
       false},
      {"host of another port",
       [](Request& r, std::uint16_t p, auto&) {
         r.set(bhttp::field::host, "127.0.0.1:" + std::to_string(p + 1));
       },
       false},
      {"host without port", [](Request& r, auto, auto&) { r.set(bhttp::field::host, "127.0.0.1"); },
       false},
      {"no host", [](Request& r, auto, auto&) { r.erase(bhttp::field::host); }, false},
      {"foreign origin",
       [](Request& r, auto, auto&) { r.set(bhttp::field::origin, "http://evil.example"); }, false},
      {"localhost origin",
       [](Request& r, std::uint16_t p, auto&) {
         r.set(bhttp::field::origin, "http://localhost:" + std::to_string(p));
       },
       false},
      {"opaque origin", [](Request& r, auto, auto&) { r.set(bhttp::field::origin, "null"); },
       false},
  };
  // Started after the cases are built; each case then runs against every target below.
  start();
  // One target per kind of handler: a page, a command call, an asset whose encoded path names a
  // system file, and the custom route.
  const std::vector<std::pair<bhttp::verb, std::string>> targets = {
      {bhttp::verb::get, "/"},
      {bhttp::verb::post, "/__fw/invoke"},
      {bhttp::verb::get, "/__fw/asset/%2Fetc%2Fpasswd"},
      {bhttp::verb::get, "/__fw/test-route"},
  };
  for (const auto& c : cases) {
    for (const auto& [verb, target] : targets) {
      SCOPED_TRACE(std::string(c.name) + " " + target);
      // POSTs carry a valid echo call, so an admitted invoke answers 200.
      auto req = authorised(verb, target, verb == bhttp::verb::post ? R"({"cmd":"echo"})" : "");
      c.edit(req, port_, secret_);
      // The count before this request, so the difference shows exactly whether it reached a
      // handler.
      const int before = handled_;
      // A new connection per request, so a refusal that closes its connection cannot spoil the
      // next one.
      Client client(port_);
      const auto res = client.request(std::move(req));
      if (c.admitted) {
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(handled_, before + 1);
      } else {
        EXPECT_EQ(res.result_int(), 403u);
        EXPECT_EQ(handled_, before) << "a refused request reached a handler";
        // Nor can a refused client keep its connection by asking again and again.
        EXPECT_FALSE(res.keep_alive());
        // The refusal only paints the theme's background.
        EXPECT_THAT(std::string(res[bhttp::field::content_type]), HasSubstr("text/html"));
        EXPECT_THAT(res.body(), HasSubstr("background:#123456"));
        EXPECT_THAT(res.body(), Not(HasSubstr("<script")));
        EXPECT_THAT(res.body(), Not(HasSubstr(secret_)));
      }
    }
  }
}

TEST_F(LoopbackServerTest, SplashColourCannotBreakOutOfItsStyle) {
  auto config = base_config();
  // A value that tries to close the style element and open a script.
  config.splash_background = "red}</style><script>alert(1)</script>";
  start(std::move(config));
  Client client(port_);
  auto req = authorised(bhttp::verb::get, "/");
  req.erase(bhttp::field::cookie);
  const auto res = client.request(std::move(req));
  EXPECT_EQ(res.result_int(), 403u);
  EXPECT_THAT(res.body(), Not(HasSubstr("<script")));
  // The rejected value gives way to white rather than being copied into the page.
  EXPECT_THAT(res.body(), HasSubstr("background:#ffffff"));
}

TEST_F(LoopbackServerTest, InvokeRoundTrip) {
  start();
  // Every answer wraps the handler's result as {"ok":true,"value":...}.
  EXPECT_EQ(call(R"({"cmd":"echo","args":{"name":"Ann","n":[1,2]}})"),
            Json::parse(R"({"ok":true,"value":{"cmd":"echo","args":{"name":"Ann","n":[1,2]}}})"));
  // Missing or null arguments arrive as an empty object.
  EXPECT_EQ(call(R"({"cmd":"echo"})")["value"]["args"], Json::object());
  EXPECT_EQ(call(R"({"cmd":"echo","args":null})")["value"]["args"], Json::object());
  // A rejection turns into {"ok":false,"error":...} with HTTP status still 200, as call() checks.
  EXPECT_EQ(call(R"({"cmd":"fail","args":{}})"),
            Json::parse(R"({"ok":false,"error":"it went wrong"})"));
  // A value that is not valid UTF-8 must still give a readable answer.
  const auto odd = call(R"({"cmd":"bad_utf8"})");
  EXPECT_EQ(odd["ok"], true);
  EXPECT_TRUE(odd["value"].is_string());
}

TEST_F(LoopbackServerTest, ALargeCallArrivesWhole) {
  start();
  // Every byte value a base64 slice can hold, in a pattern that shows a piece lost or repeated.
  std::string data(3 * 1024 * 1024 + 7, '\0');
  // 3 MiB plus 7 bytes, enough to need many reads on the server side.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ+/0123"[(i * 7 + i / 4096) % 32];
  // The alphabet has no quote or backslash, so the data goes into the JSON text without escaping.
  const std::string call_text = R"({"cmd":"echo","args":{"data":")" + data + R"("}})";
  const Json expected = {{"ok", true}, {"value", {{"cmd", "echo"}, {"args", {{"data", data}}}}}};

  EXPECT_EQ(call(call_text), expected);

  // The same call in chunks of uneven sizes, on one connection after another request.
  Client client(port_);
  // A GET first, so the chunked call is the second request on a connection that was kept alive.
  EXPECT_EQ(client.request(authorised(bhttp::verb::get, "/")).body(), "page /");
  std::string chunked = "POST /__fw/invoke HTTP/1.1\r\nHost: " + host() +
                        "\r\nCookie: " + cookie() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::ostringstream pieces;
  // Piece sizes grow as size*3+1: 1, 4, 13, 40, 121 and so on, with substr shortening the last
  // piece to what remains.
  for (std::size_t at = 0, size = 1; at < call_text.size(); at += size, size = size * 3 + 1) {
    const std::string piece = call_text.substr(at, size);
    // Each chunk is its size in hex, CRLF, the bytes, CRLF; the final "0\r\n\r\n" below ends the
    // body.
    pieces << std::hex << piece.size() << "\r\n" << piece << "\r\n";
  }
  client.send_raw(chunked + pieces.str() + "0\r\n\r\n");
  const auto res = client.receive();
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(Json::parse(res.body(), nullptr, false), expected);
}

TEST_F(LoopbackServerTest, AnswersFromAnotherThread) {
  start();
  EXPECT_EQ(call(R"({"cmd":"later"})"),
            Json::parse(R"({"ok":true,"value":"from another thread"})"));
}

TEST_F(LoopbackServerTest, MalformedCallsAreRefusedBeforeTheHandler) {
  start();
  // Each body fails one check: empty, cut off, not JSON, an array or a string instead of an
  // object, no cmd, a cmd that is not a string, args that are not an object.
  for (const char* body : {"", "{", "not json", "[]", "\"echo\"", R"({"args":{}})", R"({"cmd":5})",
                           R"({"cmd":"echo","args":[1]})", R"({"cmd":"echo","args":"x"})"}) {
    SCOPED_TRACE(body);
    Client client(port_);
    const auto res = client.request(invoke(body));
    EXPECT_EQ(res.result_int(), 400u);
  }
  // None of these reached on_invoke.
  EXPECT_EQ(handled_, 0);

  Client client(port_);
  // The invoke path takes only POST, so a GET there gets 405.
  const auto res = client.request(authorised(bhttp::verb::get, "/__fw/invoke"));
  EXPECT_EQ(res.result_int(), 405u);
}

TEST_F(LoopbackServerTest, ACallNestedTooDeeplyIsRefusedAndTheServerCarriesOn) {
  start();
  // 60000 nested arrays, far past the 128-level limit, so the parse has to stop at the limit with
  // the message below.
  const std::string deep = std::string(R"({"cmd":"echo","args":{"a":)") + std::string(60000, '[') +
                           std::string(60000, ']') + "}}";
  Client client(port_);
  const auto res = client.request(invoke(deep));
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_EQ(res.body(), "The command call is not JSON: JSON nests deeper than 128 levels");
  EXPECT_EQ(handled_, 0);
  // A fresh call still succeeds, so the deep input did not take the server down.
  EXPECT_EQ(call(R"({"cmd":"echo"})")["ok"], true);
}

TEST_F(LoopbackServerTest, ConnectionsThatSendNoCompleteHeadAreClosed) {
  auto config = base_config();
  // Nothing here ever completes a head, so however late the deadline fires, only it closes them.
  config.head_deadline = std::chrono::milliseconds(1);
  start(std::move(config));
  Client silent(port_);
  Client partial(port_);
  // A request line and Host, but no blank line to end the head.
  partial.send_unchecked("GET / HTTP/1.1\r\nHost: " + host() + "\r\n");
  for (Client* client : {&silent, &partial}) {
    EXPECT_EQ(client->receive().result_int(), 0u);
    // end_of_stream means the server closed without starting any answer.
    EXPECT_EQ(client->last_error(), bhttp::error::end_of_stream);
  }
  EXPECT_EQ(handled_, 0);
}

TEST_F(LoopbackServerTest, AtTheCapTheOldestIdleConnectionMakesRoom) {
  auto config = base_config();
  config.max_connections = 3;
  // An hour-long deadline keeps head timeouts from closing anything during this test.
  config.head_deadline = std::chrono::hours(1);  // only the cap closes anything here
  start(std::move(config));
  // Accepted in the order they connect, oldest first.
  Client oldest(port_);
  Client second(port_);
  Client third(port_);
  // A fourth connection with the cap at 3; the three before it sent nothing and are idle.
  Client window(port_);
  // The fourth is served, so the server closed an idle connection to admit it.
  EXPECT_EQ(window.request(authorised(bhttp::verb::get, "/")).body(), "page /");
  // The oldest of the idle ones is the one closed.
  EXPECT_EQ(oldest.receive().result_int(), 0u);
  EXPECT_EQ(oldest.last_error(), bhttp::error::end_of_stream);
}

TEST_F(LoopbackServerTest, AtTheCapWithEveryConnectionBusyANewOneIsRefused) {
  auto config = base_config();
  config.max_connections = 2;
  start(std::move(config));
  // Two upgraded event sockets fill the cap of 2 and are busy, so neither can be closed to make
  // room.
  EventClient first(port_);
  EventClient second(port_);
  for (auto* events : {&first, &second})
    ASSERT_EQ(events->handshake(host(), {{bhttp::field::cookie, cookie()}}).result_int(), 101u);
  Client refused(port_);
  // Status 0: the new connection is closed without any answer, and no handler ran.
  EXPECT_EQ(refused.request(authorised(bhttp::verb::get, "/")).result_int(), 0u);
  EXPECT_EQ(handled_, 0);
}

TEST_F(LoopbackServerTest, BodyLimit) {
  start();
  // Declares 64 MiB plus one byte, one over the limit, and sends no body, so the 413 must come
  // from the head alone.
  const auto head = [&](bool with_cookie) {
    return "POST /__fw/invoke HTTP/1.1\r\nHost: " + host() + "\r\n" +
           (with_cookie ? "Cookie: " + cookie() + "\r\n" : std::string()) +
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(64ull * 1024 * 1024 + 1) + "\r\n\r\n";
  };
  {
    Client client(port_);
    client.send_raw(head(true));
    EXPECT_EQ(client.receive().result_int(), 413u);
  }
  {
    // An outsider learns nothing, not even the limit.
    Client client(port_);
    // Without the cookie the answer is 403, so the cookie check comes before the size check.
    client.send_raw(head(false));
    EXPECT_EQ(client.receive().result_int(), 403u);
  }
  {
    // A chunked body is held to the same limit.
    Client client(port_);
    std::ostringstream chunk_size;
    // The chunk size line alone declares one byte over the limit, and that is enough for a 413.
    chunk_size << std::hex << (64ull * 1024 * 1024 + 1);
    client.send_raw("POST /__fw/invoke HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie() +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk_size.str() + "\r\n");
    EXPECT_EQ(client.receive().result_int(), 413u);
  }
  // No oversize body reached on_invoke.
  EXPECT_EQ(handled_, 0);
}

TEST_F(LoopbackServerTest, Routing) {
  start();
  struct Case {
    bhttp::verb verb;
    std::string target;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {bhttp::verb::get, "/", 200, "page /"},
      {bhttp::verb::get, "/index.html?x=1", 200, "page /index.html?x=1"},
      // The asset handler decodes the path itself; the query is not part of it.
      {bhttp::verb::get, "/__fw/asset/%2Ftmp%2Fa%20b.mp4?t=1", 200, "file %2Ftmp%2Fa%20b.mp4"},
      {bhttp::verb::get, "/__fw/test-route", 200, "route"},
      {bhttp::verb::get, "/__fw/test-route?q", 200, "route"},
      {bhttp::verb::get, "/__fw/unknown", 404, "Not found"},
      // Off unless allowed: then it is just an unknown framework path.
      {bhttp::verb::get, "/__fw/auth?secret=" + secret_, 404, "Not found"},
      {bhttp::verb::get, "/__fw/events", 426, "Upgrade required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Client client(port_);
    const auto res = client.request(authorised(c.verb, c.target));
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.body);
    // None of these answers sets a cookie.
    EXPECT_EQ(res[bhttp::field::set_cookie], "");
  }
}

TEST_F(LoopbackServerTest, HeadersOfAnswers) {
  start();
  Client client(port_);
  auto res = client.request(authorised(bhttp::verb::get, "/"));
  // Answers whose handler set no Cache-Control get no-store.
  EXPECT_EQ(res[bhttp::field::cache_control], "no-store");

  res = client.request(authorised(bhttp::verb::get, "/cached"));
  EXPECT_EQ(res[bhttp::field::cache_control], "max-age=60");
  EXPECT_EQ(res["X-Extra"], "kept");

  // HEAD announces the length of the body it leaves out.
  res = client.request(authorised(bhttp::verb::head, "/__fw/asset/abc"));
  EXPECT_EQ(res.result_int(), 200u);
  // "file abc" is 8 bytes.
  EXPECT_EQ(res[bhttp::field::content_length], "8");  // "file abc"
  EXPECT_EQ(res.body(), "");
  res = client.request(authorised(bhttp::verb::get, "/__fw/asset/abc"));
  EXPECT_EQ(res.body(), "file abc");
}

TEST_F(LoopbackServerTest, AFileBodyIsSentFromTheFileInPieces) {
  const auto path = std::filesystem::path(testing::TempDir()) / "server_file_body.bin";
  std::string content(3 * 256 * 1024 + 1234, '\0');
  // Byte i is i*7 % 251: i=0 gives 0, i=1 gives 7, i=36 gives 252%251=1. A cycle of 251 does not
  // divide 256 KiB, so a piece sent from the wrong offset shows.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(path, std::ios::binary) << content;
  // "/<offset>/<length>" names the span; the length may promise more than the file holds.
  auto config = base_config();
  // span is what follows "/__fw/asset/", such as "/1000/614400": the second slash is at 5, so
  // offset is "1000" and length "614400".
  config.on_file = [&](const fw::http::Request&, std::string_view span) {
    const auto slash = span.find('/', 1);
    fw::http::Response r;
    r.set("Content-Type", "application/octet-stream");
    r.file = fw::http::FileBody{
        std::make_shared<const fw::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        std::stoull(std::string(span.substr(1, slash - 1))),
        std::stoull(std::string(span.substr(slash + 1)))};
    return r;
  };
  start(std::move(config));
  const struct {
    std::size_t offset;
    std::size_t length;
  } spans[] = {{0, content.size()}, {1000, 600 * 1024}, {content.size() - 1, 1}};
  Client client(port_);
  for (const auto& span : spans) {
    const std::string target =
        "/__fw/asset//" + std::to_string(span.offset) + "/" + std::to_string(span.length);
    SCOPED_TRACE(target);
    const auto res = client.request(authorised(bhttp::verb::get, target));
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res[bhttp::field::content_length], std::to_string(span.length));
    // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch is reported without printing megabytes of
    // bytes.
    EXPECT_TRUE(res.body() == content.substr(span.offset, span.length));
    const auto head = client.request(authorised(bhttp::verb::head, target));
    EXPECT_EQ(head[bhttp::field::content_length], std::to_string(span.length));
    EXPECT_EQ(head.body(), "");
  }
  // A file that turns out shorter than promised: the client sees the answer cut short.
  const auto cut = client.request(
      authorised(bhttp::verb::get, "/__fw/asset//0/" + std::to_string(content.size() + 1)));
  EXPECT_EQ(cut.result_int(), 0u);
  // partial_message: the head promised a length and the connection closed before the body reached
  // it.
  EXPECT_EQ(client.last_error(), bhttp::error::partial_message);
  std::filesystem::remove(path);
}

TEST_F(LoopbackServerTest, SeveralRequestsOnOneConnection) {
  start();
  Client client(port_);
  EXPECT_EQ(client.request(authorised(bhttp::verb::get, "/a")).body(), "page /a");
  EXPECT_EQ(client.request(invoke(R"({"cmd":"later"})")).result_int(), 200u);
  EXPECT_EQ(client.request(invoke(R"({"cmd":"fail"})")).result_int(), 200u);
  EXPECT_EQ(client.request(authorised(bhttp::verb::get, "/__fw/test-route")).body(), "route");
  EXPECT_EQ(client.request(authorised(bhttp::verb::get, "/b")).body(), "page /b");
  // Five requests on one connection, five handler calls.
  EXPECT_EQ(handled_, 5);
}

TEST_F(LoopbackServerTest, ASlowAnswerHoldsOnlyItsOwnConnection) {
  start();
  // Taken before sending, so the test can wait until on_invoke has reached the "slow" branch.
  auto slow_resolver = slow_.get_future();
  Client waiting(port_);
  waiting.send(invoke(R"({"cmd":"slow"})"));
  ASSERT_EQ(slow_resolver.wait_for(kClientTimeout), std::future_status::ready);

  // Another connection is answered while the slow call still holds its resolver.
  EXPECT_EQ(call(R"({"cmd":"echo"})")["ok"], true);

  // Resolved from the test thread, long after on_invoke returned.
  slow_resolver.get().resolve("at last");
  const auto res = waiting.receive();
  EXPECT_EQ(Json::parse(res.body(), nullptr, false),
            Json::parse(R"({"ok":true,"value":"at last"})"));
  // The connection carries on afterwards.
  EXPECT_EQ(waiting.request(authorised(bhttp::verb::get, "/")).body(), "page /");
}

TEST_F(LoopbackServerTest, EventSocket) {
  start();
  const std::string origin = "http://" + host();
  {
    EventClient client(port_);
    const auto res = client.handshake(host(), {{bhttp::field::origin, origin}});
    // No cookie: the upgrade is refused.
    EXPECT_EQ(res.result_int(), 403u);
  }
  {
    EventClient client(port_);
    const auto res = client.handshake(
        host(), {{bhttp::field::cookie, cookie()}, {bhttp::field::origin, "http://evil.example"}});
    // Right cookie but a foreign Origin: also refused.
    EXPECT_EQ(res.result_int(), 403u);
  }

  EventClient first(port_);
  EventClient second(port_);
  for (auto* client : {&first, &second}) {
    const auto res = client->handshake(
        host(), {{bhttp::field::cookie, cookie()}, {bhttp::field::origin, origin}});
    ASSERT_EQ(res.result_int(), 101u);
  }
  // Called from the test thread; both sockets must receive each event, in the order emitted.
  server_->emit("export-progress", Json{{"done", 1}});
  server_->emit("other", nullptr);
  for (auto* client : {&first, &second}) {
    EXPECT_EQ(Json::parse(client->read().value_or("")),
              Json::parse(R"({"event":"export-progress","payload":{"done":1}})"));
    EXPECT_EQ(Json::parse(client->read().value_or("")),
              Json::parse(R"({"event":"other","payload":null})"));
  }
}

TEST_F(LoopbackServerTest, StopClosesEveryConnection) {
  start();
  Client idle(port_);
  ASSERT_EQ(idle.request(authorised(bhttp::verb::get, "/")).result_int(), 200u);
  Client waiting(port_);
  auto slow_resolver = slow_.get_future();
  waiting.send(invoke(R"({"cmd":"slow"})"));
  ASSERT_EQ(slow_resolver.wait_for(kClientTimeout), std::future_status::ready);
  EventClient events(port_);
  ASSERT_EQ(events.handshake(host(), {{bhttp::field::cookie, cookie()}}).result_int(), 101u);

  // Runs stop on the loop thread and waits for it, so every close has begun before the checks
  // below.
  on_loop([&] { server_->stop(); });
  // An answer after the stop goes nowhere and harms nothing.
  slow_resolver.get().resolve(1);

  EXPECT_EQ(idle.receive().result_int(), 0u);
  // Some error, whichever kind; only that the idle connection ended is checked.
  EXPECT_TRUE(idle.last_error());
  EXPECT_EQ(waiting.receive().result_int(), 0u);
  EXPECT_EQ(events.read(), std::nullopt);
  // The listener is closed too, so a new connection is refused and the constructor throws.
  EXPECT_THROW(Client{port_}, boost::system::system_error);
}

struct AuthCase {
  const char* name;
  bool allowed;
  bool right_secret;
  bool own_host;
  unsigned status;
};

TEST_F(LoopbackServerTest, SecretUrl) {
  const std::vector<AuthCase> cases = {
      {"allowed, right secret", true, true, true, 303},
      {"allowed, wrong secret", true, false, true, 403},
      {"allowed, foreign host", true, true, false, 403},
      {"not allowed", false, true, true, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own loop and server, since allow_secret_url is part of the config it is
    // built with.
    asio::io_context loop;
    auto config = base_config();
    config.allow_secret_url = c.allowed;
    fw::LoopbackServer server(loop, config);
    const auto port = server.start();
    ASSERT_TRUE(port.ok());
    std::thread runner([&] { loop.run(); });
    const std::string host = "127.0.0.1:" + std::to_string(*port);

    Client client(*port);
    // The wrong secret has a "0" put in front, so it is longer and not a prefix of the right one.
    Request req{bhttp::verb::get, "/__fw/auth?secret=" + (c.right_secret ? secret_ : "0" + secret_),
                11};
    req.set(bhttp::field::host, c.own_host ? host : "localhost:" + std::to_string(*port));
    const auto res = client.request(std::move(req));
    EXPECT_EQ(res.result_int(), c.status);
    if (c.status == 303) {
      EXPECT_EQ(res[bhttp::field::location], "/");
      const std::string set_cookie(res[bhttp::field::set_cookie]);
      // The cookie carries the secret itself, as the other tests send it.
      EXPECT_EQ(set_cookie, "fw_session=" + secret_ + "; HttpOnly; SameSite=Strict; Path=/");
      // The cookie it set opens the server.
      Request next{bhttp::verb::get, "/", 11};
      next.set(bhttp::field::host, host);
      // Only the name=value part before the first ';' goes back as a Cookie header.
      next.set(bhttp::field::cookie, set_cookie.substr(0, set_cookie.find(';')));
      EXPECT_EQ(client.request(std::move(next)).result_int(), 200u);
    } else {
      EXPECT_EQ(res[bhttp::field::set_cookie], "");
      EXPECT_THAT(res.body(), Not(HasSubstr(secret_)));
    }
    // This loop has no work guard, so run() returns once stop leaves it without work, and the join
    // can finish.
    asio::post(loop, [&] { server.stop(); });
    runner.join();
  }
}

TEST_F(LoopbackServerTest, LaunchRequestsAreHeldUntilTheLaunchOpensThenSentOnWithoutTheSecret) {
  auto config = base_config();
  config.launch_target = "/index.html";
  std::atomic<int> refused{0};
  // Counts how often a launch request is refused because too many are already held.
  config.on_launch_refused = [&] { ++refused; };
  start(std::move(config));
  const auto launch = [&](const std::string& host_name) {
    Request req{bhttp::verb::get, "/__fw/launch", 11};
    req.set(bhttp::field::host, host_name);
    return req;
  };

  // One more than can be held: whichever comes last sees the splash and the window is told.
  std::vector<std::unique_ptr<Client>> clients;
  // Five launches; the counts checked below show that four are held and the fifth is refused.
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->send(launch(host()));
  }
  while (refused == 0) std::this_thread::yield();
  // Another site's page is refused as every other request is, and does not count.
  Client outsider(port_);
  // A launch under a localhost Host gets 403 like any other refused request and does not touch
  // refused.
  EXPECT_EQ(outsider.request(launch("localhost:" + std::to_string(port_))).result_int(), 403u);

  // Called from the test thread; the held requests are then answered.
  server_->open_launch();
  int sent_on = 0;
  for (auto& client : clients) {
    const auto res = client->receive();
    if (res.result_int() == 303u) {
      ++sent_on;
      EXPECT_EQ(res[bhttp::field::location], "/index.html");
      // Sent on to the launch target without a cookie, so the secret never appears in the answer.
      EXPECT_EQ(res[bhttp::field::set_cookie], "");
    } else {
      EXPECT_EQ(res.result_int(), 403u);
      EXPECT_THAT(res.body(), HasSubstr("background:#123456"));
    }
    EXPECT_THAT(res.body(), Not(HasSubstr(secret_)));
  }
  // Four held requests were sent on and one was refused.
  EXPECT_EQ(sent_on, 4);
  EXPECT_EQ(refused, 1);

  // Once open, the launch path sends every request on at once.
  Client later(port_);
  // Once the launch is open, a launch request gets its 303 at once.
  EXPECT_EQ(later.request(launch(host())).result_int(), 303u);
  EXPECT_EQ(handled_, 0) << "no handler sees a launch request";
}

TEST_F(LoopbackServerTest, WithoutALaunchTargetTheLaunchPathIsLikeAnyOther) {
  start();
  Client client(port_);
  Request req{bhttp::verb::get, "/__fw/launch", 11};
  req.set(bhttp::field::host, host());
  EXPECT_EQ(client.request(std::move(req)).result_int(), 403u) << "no cookie";
  Client admitted(port_);
  // Without a launch target, /__fw/launch is just another unknown framework path once the cookie
  // passes.
  EXPECT_EQ(admitted.request(authorised(bhttp::verb::get, "/__fw/launch")).result_int(), 404u);
}

// SetUp keeps a loopback port listening on other_, a loop that is never run, so tests can ask the
// server for a port known to be taken.
class PortTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    taken_.open(tcp::v4());
    taken_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    taken_.listen();
    taken_port_ = taken_.local_endpoint().port();
  }
  asio::io_context other_;
  tcp::acceptor taken_{other_};
  std::uint16_t taken_port_ = 0;
};

TEST_F(PortTest, UsesThePreferredPortWhenFree) {
  const auto free_port = taken_port_;
  // Frees the port just before the server asks for it.
  taken_.close();
  auto config = base_config();
  config.port = free_port;
  start(std::move(config));
  EXPECT_EQ(port_, free_port);
  EXPECT_EQ(server_->origin(), "http://127.0.0.1:" + std::to_string(free_port));
}

TEST_F(PortTest, TakenPortFailsWithoutFallback) {
  auto config = base_config();
  config.port = taken_port_;
  fw::LoopbackServer server(loop_, config);
  const auto port = server.start();
  ASSERT_FALSE(port.ok());
  // Without fallback, start fails and names the address it could not use.
  EXPECT_THAT(port.error(),
              HasSubstr("Failed to listen on 127.0.0.1:" + std::to_string(taken_port_)));
}

TEST_F(PortTest, TakenPortFallsBackToAnyAndSaysSo) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "server_port_log";
  std::filesystem::remove_all(dir);
  // Logs go to a file in a fresh directory so the warning can be read back below.
  ASSERT_TRUE(fw::log::install(dir, "test.log").ok());
  auto config = base_config();
  config.port = taken_port_;
  config.fallback_to_any_port = true;
  start(std::move(config));
  // Uninstalled right after start, before the file is read.
  fw::log::uninstall();

  EXPECT_NE(port_, taken_port_);
  EXPECT_NE(port_, 0);
  Client client(port_);
  EXPECT_EQ(client.request(authorised(bhttp::verb::get, "/")).result_int(), 200u);

  std::ifstream file(dir / "test.log");
  const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(log, HasSubstr("[WARN] Port " + std::to_string(taken_port_) +
                             " is in use; the loopback server listens on port " +
                             std::to_string(port_) + " instead"));
  // The log holds no secret, even with a warning in it.
  EXPECT_THAT(log, Not(HasSubstr(secret_)));
  std::filesystem::remove_all(dir);
}

}  // namespace
