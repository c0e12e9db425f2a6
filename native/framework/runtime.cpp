#include "runtime.hpp"

#include <boost/asio/post.hpp>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "log.hpp"

namespace fw {
namespace {

constexpr const char* kTarget = "fw::runtime";

// The pool ends the process when a task throws; a task's own failure must stay its own.
std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& failure) {
      log::error(kTarget, std::string("a task failed: ") + failure.what());
    } catch (...) {
      log::error(kTarget, "a task failed");
    }
  };
}

}  // namespace

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : async_(async_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(async_, guarded(std::move(task)));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  boost::asio::post(blocking_, guarded(std::move(task)));
}

void Runtime::shutdown() {
  if (joined_.valid()) {
    joined_.wait();
    return;
  }
  join_pools();
}

void Runtime::join_pools() {
  async_.join();
  blocking_.join();
}

bool Runtime::shutdown_within(std::chrono::milliseconds grace) {
  // join() has no time limit of its own; a helper thread waits for it instead, and is left
  // behind when the pools do not finish in time.
  if (!joined_.valid()) {
    auto joined = std::make_shared<std::promise<void>>();
    joined_ = joined->get_future();
    std::thread([this, joined] {
      join_pools();
      joined->set_value();
    }).detach();
  }
  return joined_.wait_for(grace) == std::future_status::ready;
}

}  // namespace fw
