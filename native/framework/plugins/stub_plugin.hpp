#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace fw::plugins {

// A plugin whose commands are registered (so permissions resolve) but not served in this build:
// each call is answered with an error that says so, never with a made-up success.
class StubPlugin : public Plugin {
 public:
  StubPlugin(std::string name, std::vector<acl::Permission> permissions);
  std::string name() const override { return name_; }
  std::vector<acl::Permission> permissions() const override { return permissions_; }
  void invoke(const std::string& command, const Invocation& call, const Resolver& resolver,
              AppHandle& app) override;

 private:
  std::string name_;
  std::vector<acl::Permission> permissions_;
};

// Permission helpers shared by the plugins: "allow-<cmd>" / "deny-<cmd>" for each command
// (underscores become hyphens) and a "default" set.
std::vector<acl::Permission> command_permissions(const std::string& plugin,
                                                 const std::vector<std::string>& commands,
                                                 const std::vector<std::string>& default_set);

// A plugin's page script with the placeholder `__FW_GLOBAL_NAME__` replaced by the global's name as
// a JS string literal that can never end a <script> element.
std::string with_global_name(std::string_view script, std::string_view global_name);

std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_shell_plugin();

}  // namespace fw::plugins
