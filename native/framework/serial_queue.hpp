#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app.hpp"

namespace fw {

// Runs tasks one at a time, in the order given, on the blocking pool. Work on one resource that
// can serve one caller at a time (a database connection) waits here instead of parking a thread
// per caller; at most one thread of the pool is ever busy with this queue.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  void post(AppHandle& app, std::function<void()> task);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool draining_ = false;
};

}  // namespace fw
