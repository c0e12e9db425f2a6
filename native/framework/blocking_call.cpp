/*
 * Hands work to the app's blocking pool and waits on a future. The shared promise lives in the
 * task, so exceptions from work become error results, and a task dropped unrun breaks the promise
 * instead of hanging the wait.
 */
#include "blocking_call.hpp"

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace fw {

Result<Json> run_blocking(AppHandle& app, std::function<Result<Json>()> work) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  app.spawn_blocking([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (const std::exception& failure) {
      promise->set_value(make_error(std::string("blocking task failed: ") + failure.what()));
    } catch (...) {
      promise->set_value(make_error("blocking task failed"));
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The pool dropped the task without running it (the runtime is shutting down).
    return make_error("blocking task was cancelled");
  }
}

}  // namespace fw
