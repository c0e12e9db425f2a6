/*
 * Runs posted tasks one by one on the blocking pool: post queues under the mutex and spawns a
 * drain only if none runs, and drain pops until empty, clearing draining_ under that lock so no
 * task is left unrun.
 */
#include "serial_queue.hpp"

#include <exception>
#include <string>
#include <utility>

#include "log.hpp"

namespace fw {

void SerialQueue::post(AppHandle& app, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (draining_) return;
    draining_ = true;
  }
  app.spawn_blocking([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        draining_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Failures are logged and the loop continues, so a throwing task never leaves draining_ stuck
    // true.
    try {
      task();
    } catch (const std::exception& failure) {
      log::error("fw::runtime", std::string("a queued task failed: ") + failure.what());
    } catch (...) {
      log::error("fw::runtime", "a queued task failed");
    }
  }
}

}  // namespace fw
