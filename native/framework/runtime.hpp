#pragma once

#include <cstddef>
#include <functional>

#include <boost/asio/thread_pool.hpp>

namespace fw {

// The asynchronous runtime (many short tasks, run concurrently) and a separate pool for work that
// blocks (sampling, long file operations), so a blocked task never starves the others.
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

 private:
  boost::asio::thread_pool async_;
  boost::asio::thread_pool blocking_;
};

}  // namespace fw
