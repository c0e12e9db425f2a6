/*
 * Runs a command body and answers its resolver, turning any exception that escapes into a logged
 * rejection.
 */
#include "guarded_call.hpp"

#include <exception>
#include <string>

#include "log.hpp"

namespace fw {

void answer_guarded(const Resolver& resolver, std::string_view command,
                    const std::function<Result<Json>()>& body) {
  std::string failure;
  try {
    // respond sits inside the try, so an exception thrown while delivering the answer is caught as
    // well.
    resolver.respond(body());
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  log::error("fw::app", "command " + std::string(command) + " failed: " + failure);
  resolver.reject(failure);
}

}  // namespace fw
