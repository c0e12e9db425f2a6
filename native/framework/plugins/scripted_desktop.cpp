#include "framework/plugins/scripted_desktop.hpp"

#include <optional>
#include <utility>

#include "framework/json_parser.hpp"

namespace fw::plugins {

void ScriptedDesktop::show(DialogRequest request, Done done) {
  std::optional<Json> answer;
  {
    std::lock_guard lock(mutex_);
    asked_.push_back(Json{{"kind", kind_name(request.kind)}, {"args", std::move(request.args)}});
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  // The callback runs after the lock is released, so a done that calls report or queue does not
  // deadlock on the non-recursive mutex.
  if (!answer) return done(make_error("No dialog answer queued"));
  done(std::move(*answer));
}

void ScriptedDesktop::queue(std::vector<Json> answers) {
  std::lock_guard lock(mutex_);
  for (auto& answer : answers) answers_.push_back(std::move(answer));
}

void ScriptedDesktop::opened(std::string address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(std::move(address));
}

Json ScriptedDesktop::report() const {
  std::lock_guard lock(mutex_);
  return Json{{"asked", asked_}, {"opened", opened_}};
}

http::Response ScriptedDesktop::handle(const http::Request& request) {
  if (request.method == "GET") {
    auto response = http::text_response(200, report().dump());
    response.set("Content-Type", "application/json");
    return response;
  }
  if (request.method != "POST") {
    auto response = http::text_response(405, "Method not allowed");
    response.set("Allow", "GET, POST");
    return response;
  }
  auto body = parse_json(request.body);
  if (!body) return http::text_response(400, "The body is not JSON: " + body.error());
  const Json& given = *body;
  if (!given.is_object() || !given.contains("answers") || !given["answers"].is_array())
    return http::text_response(400, "Expected {\"answers\": [...]}");
  std::vector<Json> answers;
  // Every answer is checked before any is queued: one bad item returns 400 and queues none of the
  // list.
  for (const Json& answer : given["answers"]) {
    if (!answer.is_string() && !answer.is_null() && !answer.is_boolean())
      return http::text_response(400, "An answer is a path, null or a boolean: " + answer.dump());
    answers.push_back(answer);
  }
  queue(std::move(answers));
  return http::text_response(204, "");
}

}  // namespace fw::plugins
