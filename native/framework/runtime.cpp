#include "runtime.hpp"

#include <boost/asio/post.hpp>

namespace fw {

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : async_(async_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { boost::asio::post(async_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) {
  boost::asio::post(blocking_, std::move(task));
}

void Runtime::shutdown() {
  async_.join();
  blocking_.join();
}

}  // namespace fw
