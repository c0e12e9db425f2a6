#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http.hpp"
#include "invoke.hpp"
#include "limits.hpp"
#include "result.hpp"

// The loopback server between the page and the native core: pages, assets, command calls and
// native-to-page events. Every request must come to the server's own address, from its own origin
// (when the browser names one) and carry the per-run secret cookie; anything else is refused with
// 403 before a handler sees it.
namespace fw {

// Where the window's browser starts (see ServerConfig::launch_target).
inline constexpr std::string_view kLaunchPath = "/__fw/launch";

// Answers one request of an extra route; `reply` may be called later and from any thread.
using RouteHandler =
    std::function<void(const http::Request& request, std::function<void(http::Response)> reply)>;

struct ServerConfig {
  std::uint16_t port = 0;             // 0: any free port
  bool fallback_to_any_port = false;  // the preferred port is taken: take any free one (logged)
  std::string secret;                 // per-run secret, see make_secret()
  std::string cookie_name = "fw_session";
  // GET /__fw/auth?secret=<secret> sets the cookie and redirects to "/". Only for runs whose
  // address is handed to a trusted opener (a test browser); the desktop window sets its cookie
  // without putting the secret in any URL.
  bool allow_secret_url = false;
  // The only thing a refused request shows: a blank page in this colour (a window whose first load
  // could not be held shows it until the window loads its page).
  std::string splash_background = "#ffffff";
  // The window's browser starts at GET /__fw/launch, before it can be handed its cookie. A few
  // such requests are held until open_launch() and then sent on to this page path (with the
  // cookie by then); one that cannot be held sees the splash, and on_launch_refused runs, so that
  // the window loads its page itself. Empty: there is no launch path.
  std::string launch_target;
  std::function<void()> on_launch_refused;
  // A connection that has not sent a complete request head this long after opening (or after its
  // previous answer) is closed.
  std::chrono::steady_clock::duration head_deadline = limits::kRequestHeadDeadline;
  // Open connections at most; at the cap the oldest one still waiting for a request head makes
  // room for the new one.
  std::size_t max_connections = limits::kMaxConnections;

  // POST /__fw/invoke. Runs on the loop thread; the resolver may answer later from any thread,
  // as long as the loop still exists.
  std::function<void(Invocation, Resolver)> on_invoke;
  // /__fw/asset/<encoded path>: `encoded_path` is still percent-encoded, query excluded. Runs off
  // the loop thread, on the server's file threads, as the streaming of a file body does. For HEAD
  // the server drops the body and keeps its length.
  std::function<http::Response(const http::Request&, std::string_view encoded_path)> on_file;
  // Every other path outside /__fw/.
  std::function<http::Response(const http::Request&)> on_page;
  // Exact-path routes (query ignored), checked after the built-in ones.
  std::vector<std::pair<std::string, RouteHandler>> routes;
};

// At least 128 random bits from the system's secure generator, as lower-case hex.
std::string make_secret();

class LoopbackServer {
 public:
  // The loop is run by the caller (one thread); handlers run on it.
  LoopbackServer(boost::asio::io_context& loop, ServerConfig config);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1 and starts accepting; returns the port in use.
  Result<std::uint16_t> start();
  // Closes the listener and every connection. Call on the loop thread (or with the loop not
  // running); safe to call more than once.
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT"; empty before start().
  std::string origin() const;

  // Sends the held launch requests (and every later one) on to the launch target. Safe from any
  // thread.
  void open_launch();

  // Sends {"event": event, "payload": payload} to every open event socket. Safe from any thread.
  void emit(std::string event, Json payload);

  struct State;  // shared with the connections; defined in server.cpp

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fw
