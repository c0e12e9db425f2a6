#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace fw {

using Json = nlohmann::ordered_json;

// One command call from a page: the name exactly as the page sent it and its argument object.
struct Invocation {
  std::string command;
  Json args = Json::object();
  std::string window_label = "main";
  // True for the application's own pages (served by this process); remote content never is.
  bool local_origin = true;
};

// Delivers exactly one answer to the waiting page call. Copies share the same call; whichever copy
// answers first wins and later answers are dropped. Safe to use from any thread: the transport
// moves the answer to its own thread.
class Resolver {
 public:
  // ok == false: payload is the error text as a JSON string.
  using Deliver = std::function<void(bool ok, Json payload)>;

  explicit Resolver(Deliver deliver);

  void resolve(Json value) const;
  void reject(std::string message) const;
  void respond(Result<Json> outcome) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fw
