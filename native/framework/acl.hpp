#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

// Command permissions as data: manifests define named permissions, a capability grants some of
// them to windows, and the resolved result is what every page call is checked against.
namespace fw::acl {

// One named permission. Commands are full call names: an application command ("greet") or a
// plugin command ("plugin:sql|load"). `includes` names other permissions: a local name within the same manifest,
// a prefixed one ("core:app:default") anywhere.
struct Permission {
  std::string name;  // local name: "allow-load", "default"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::vector<std::string> includes;
};

// The permissions of one plugin ("sql", "core:window", ...) or of the application itself (the
// empty prefix: its permissions are referred to without one).
struct Manifest {
  std::string prefix;
  std::vector<Permission> permissions;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local = true;  // pages of the application itself only
  std::vector<std::string> permissions;  // "core:default", "sql:allow-load", "allow-greet", ...
};

// Parses a capability file: {"identifier", "windows": [...], "local"?, "permissions": [...]}.
Result<Capability> parse_capability(std::string_view json_text);

class Resolved {
 public:
  // Fails when a capability names a permission that no manifest defines.
  static Result<Resolved> resolve(const std::vector<Manifest>& manifests,
                                  const std::vector<Capability>& capabilities);

  bool allowed(std::string_view window, bool local_origin, std::string_view command) const;
  // The commands granted to a window (sorted), for inspection and tests.
  std::vector<std::string> granted(std::string_view window) const;

 private:
  struct Grant {
    std::vector<std::string> windows;
    bool local = true;
    std::set<std::string, std::less<>> allow;
    std::set<std::string, std::less<>> deny;
  };
  std::vector<Grant> grants_;
};

// "Command {name} not allowed by ACL"
std::string refusal_text(std::string_view command);

}  // namespace fw::acl
