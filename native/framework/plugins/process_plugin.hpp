#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

// The process plugin. Commands:
//   "plugin:process|restart" {} -> null: starts the application's executable again with the same
//                                  arguments, then ends the event loop
//   "plugin:process|exit"    {} -> null: ends the event loop
namespace fw::plugins {

struct ProcessOptions {
  // What a restart starts. Left empty, both are taken when the plugin is made, from the running
  // process: an update may move the running executable's file away later, while its path then
  // names the newly installed one.
  std::filesystem::path executable;
  std::vector<std::string> args;
};

std::unique_ptr<Plugin> make_process_plugin(ProcessOptions options = {});

}  // namespace fw::plugins
