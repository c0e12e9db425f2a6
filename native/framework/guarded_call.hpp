#pragma once

#include <functional>
#include <string_view>

#include "invoke.hpp"
#include "result.hpp"

namespace fw {

// Answers the call with what `body` returns. An exception that escapes the body (an allocation
// that failed on a huge payload, a system error) answers its text instead and is logged, so a
// failing call costs only itself: never the worker thread, never the process.
void answer_guarded(const Resolver& resolver, std::string_view command,
                    const std::function<Result<Json>()>& body);

}  // namespace fw
