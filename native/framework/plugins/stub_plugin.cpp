/*
 * Backs plugins whose commands are declared but not served: `StubPlugin` answers every call with a
 * rejection, while its permission list still lets the permission system resolve names such as
 * "allow-read-file". `command_permissions` builds those lists for any plugin, and
 * `with_global_name` fills a page script's global name in as a JS string literal. `make_fs_plugin`
 * and `make_shell_plugin` combine both to build the two stubs.
 */
#include "stub_plugin.hpp"

#include <algorithm>

namespace fw::plugins {

StubPlugin::StubPlugin(std::string name, std::vector<acl::Permission> permissions)
    : name_(std::move(name)), permissions_(std::move(permissions)) {}

// The command is not checked against the registered ones, so an unknown name gets the same "not
// available" rejection as a known one.
void StubPlugin::invoke(const std::string& command, const Invocation& /*call*/,
                        const Resolver& resolver, AppHandle& /*app*/) {
  resolver.reject("The " + name_ + " plugin's command " + command +
                  " is not available in this build");
}

// For plugin "updater" and command "download_and_install" this yields "allow-download-and-install"
// and "deny-download-and-install", both naming the call "plugin:updater|download_and_install".
// Commands also listed in `default_set` are added to the "default" entry's includes. That entry is
// appended last even when it includes nothing.
std::vector<acl::Permission> command_permissions(const std::string& plugin,
                                                 const std::vector<std::string>& commands,
                                                 const std::vector<std::string>& default_set) {
  std::vector<acl::Permission> out;
  acl::Permission defaults{"default", {}, {}, {}};
  for (const auto& command : commands) {
    std::string hyphenated = command;
    std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
    const std::string call = "plugin:" + plugin + "|" + command;
    out.push_back({"allow-" + hyphenated, {call}, {}, {}});
    out.push_back({"deny-" + hyphenated, {}, {call}, {}});
    if (std::find(default_set.begin(), default_set.end(), command) != default_set.end())
      defaults.includes.push_back("allow-" + hyphenated);
  }
  out.push_back(std::move(defaults));
  return out;
}

std::string with_global_name(std::string_view script, std::string_view global_name) {
  std::string literal;
  for (const char c :
       Json(std::string(global_name)).dump(-1, ' ', true, Json::error_handler_t::replace))
    literal += c == '<' ? std::string("\\u003c") : std::string(1, c);
  constexpr std::string_view placeholder = "__FW_GLOBAL_NAME__";
  std::string out(script);
  out.replace(out.find(placeholder), placeholder.size(), literal);
  return out;
}

// With an empty default set, the fs "default" permission includes no command.
std::unique_ptr<Plugin> make_fs_plugin() {
  auto permissions =
      command_permissions("fs",
                          {"read_file", "read_text_file", "write_file", "write_text_file",
                           "read_dir", "mkdir", "remove", "rename", "exists", "stat"},
                          {});
  // Scope and folder-wide grants: they name where the file commands may reach, not commands.
  for (const char* name :
       {"allow-appdata-write-recursive", "allow-appdata-read-recursive", "scope-appdata-recursive"})
    permissions.push_back({name, {}, {}, {}});
  return std::make_unique<StubPlugin>("fs", std::move(permissions));
}

std::unique_ptr<Plugin> make_shell_plugin() {
  return std::make_unique<StubPlugin>("shell", command_permissions("shell", {"open"}, {"open"}));
}

}  // namespace fw::plugins
