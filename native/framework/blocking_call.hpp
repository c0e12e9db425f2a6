#pragma once

#include <functional>

#include "app.hpp"
#include "result.hpp"

namespace fw {

// Runs `work` on the blocking pool and waits for its answer. A command body that runs child
// processes or long file work calls this from its asynchronous task, so the waits happen on a
// thread made for them. A `work` that throws answers the exception's text as the error.
Result<Json> run_blocking(AppHandle& app, std::function<Result<Json>()> work);

}  // namespace fw
