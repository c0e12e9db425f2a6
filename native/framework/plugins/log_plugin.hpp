#pragma once

#include <memory>

#include "framework/app.hpp"

namespace fw::plugins {

// Installs the process-wide logger during the build: standard output plus one file named after
// the product in the log directory.
std::unique_ptr<Plugin> make_log_plugin();

}  // namespace fw::plugins
