/*
 * Registers the "log" plugin, whose setup installs the logger writing to the app's log directory
 * under the configured product name plus ".log".
 */
#include "log_plugin.hpp"

#include "framework/log.hpp"

namespace fw::plugins {
namespace {

class LogPlugin : public Plugin {
 public:
  std::string name() const override { return "log"; }
  std::vector<acl::Permission> permissions() const override { return {{"default", {}, {}, {}}}; }
  Status setup(AppHandle& app) override {
    return log::install(app.dirs().log, app.context().config.product_name + ".log");
  }
};

}  // namespace

std::unique_ptr<Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace fw::plugins
