#pragma once

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>

namespace fw {

// The asynchronous runtime (many short tasks, run concurrently) and a separate pool for work that
// blocks (sampling, long file operations), so a blocked task never starves the others. A task
// that throws is logged and dropped; the pool keeps running.
class Runtime {
 public:
  Runtime(std::size_t async_threads, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Waits for queued tasks to finish and stops the pools.
  void shutdown();
  // Waits at most `grace` for the queued and running tasks (work that can be stopped has been
  // told to stop by then, so queued calls still get their answer). False when some are still
  // running; the caller then ends the process without them, since destroying the runtime would
  // wait for them after all.
  bool shutdown_within(std::chrono::milliseconds grace);

 private:
  void join_pools();

  boost::asio::thread_pool async_;
  boost::asio::thread_pool blocking_;
  std::future<void> joined_;  // valid once shutdown_within has started the join
};

}  // namespace fw
