#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "result.hpp"

namespace fw {

enum class ThreadOutcome { Finished, Failed };

struct ThreadRun {
  ThreadOutcome outcome = ThreadOutcome::Finished;
  std::string failure;  // what the thread's body threw, when it failed
};

// Runs `body` on a new thread with the given name and stack size and waits for it. An error when
// the thread cannot be started; otherwise whether the body finished or ended with an exception.
Result<ThreadRun> run_on_thread(const std::string& name, std::size_t stack_bytes,
                                const std::function<void()>& body);

}  // namespace fw
