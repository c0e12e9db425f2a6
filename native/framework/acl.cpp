/*
 * Turns permission manifests and capabilities into per-capability grants and answers whether a
 * window may call a command. resolve first indexes every manifest permission under its full
 * prefixed name, then expands each capability's permission names through their includes into flat
 * allow and deny sets. allowed and granted only read those grants, so the manifests are not needed
 * once resolve returns. parse_capability turns one capability file into the input resolve expects.
 */
#include "acl.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "json_parser.hpp"

namespace fw::acl {
namespace {

using Json = nlohmann::json;

// Lookup table used only while resolve runs; it points into the manifests passed to resolve, so it
// must not outlive that call.
struct Index {
  // full permission name ("sql:allow-load", "allow-greet") -> definition
  std::map<std::string, const Permission*, std::less<>> by_name;
  // Full name -> the prefix of the manifest that defined it, so that the permission's unprefixed
  // includes resolve within that same manifest. Filled together with by_name, so every key of one
  // is a key of the other.
  std::map<std::string, std::string, std::less<>> prefix_of;
};

// With the application's empty prefix, "allow-greet" stays "allow-greet"; with prefix "sql" it
// becomes "sql:allow-load".
std::string full_name(const std::string& prefix, const std::string& local) {
  return prefix.empty() ? local : prefix + ":" + local;
}

// Depth-first expansion that adds a permission's own allow and deny lists and then those of
// everything it includes. Example: "core:event:default" includes "allow-listen", which becomes
// "core:event:allow-listen" and adds "plugin:event|listen".
Status expand(const Index& index, const std::string& name, std::set<std::string>& visiting,
              std::set<std::string, std::less<>>& allow, std::set<std::string, std::less<>>& deny) {
  const auto it = index.by_name.find(name);
  if (it == index.by_name.end()) return make_error("Permission " + name + " not found");
  // visiting is shared by every permission of one capability, so a permission reached twice is
  // merged once and an include cycle ends instead of recursing forever.
  if (!visiting.insert(name).second) return {};  // already expanded (or a cycle)
  const Permission& permission = *it->second;
  allow.insert(permission.allow.begin(), permission.allow.end());
  deny.insert(permission.deny.begin(), permission.deny.end());
  // Cannot miss: the name was just found in by_name, and both maps get the same keys.
  const std::string& prefix = index.prefix_of.find(name)->second;
  for (const auto& included : permission.includes) {
    // A name with its own prefix ("core:app:default") may point into another manifest.
    const std::string target =
        included.find(':') == std::string::npos ? full_name(prefix, included) : included;
    auto status = expand(index, target, visiting, allow, deny);
    if (!status) return status;
  }
  return {};
}

}  // namespace

Result<Capability> parse_capability(std::string_view json_text) {
  const auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_object()) return make_error("capability file is not a JSON object");
  const Json& doc = *parsed;
  Capability capability;
  try {
    capability.identifier = doc.at("identifier").get<std::string>();
    capability.windows = doc.at("windows").get<std::vector<std::string>>();
    // A missing "local" means the grant applies to the application's own pages only; a missing
    // identifier, windows or permissions key, or a wrong type, throws and becomes the error below.
    capability.local = doc.value("local", true);
    capability.permissions = doc.at("permissions").get<std::vector<std::string>>();
  } catch (const Json::exception& e) {
    return make_error(std::string("invalid capability file: ") + e.what());
  }
  return capability;
}

Result<Resolved> Resolved::resolve(const std::vector<Manifest>& manifests,
                                   const std::vector<Capability>& capabilities) {
  Index index;
  for (const auto& manifest : manifests)
    for (const auto& permission : manifest.permissions) {
      const auto name = full_name(manifest.prefix, permission.name);
      // A later manifest defining the same full name replaces the earlier entry.
      index.by_name[name] = &permission;
      index.prefix_of[name] = manifest.prefix;
    }
  Resolved resolved;
  for (const auto& capability : capabilities) {
    Grant grant;
    grant.windows = capability.windows;
    grant.local = capability.local;
    // Fresh for each capability, so two capabilities that include the same permission each get its
    // commands.
    std::set<std::string> visiting;
    for (const auto& name : capability.permissions) {
      auto status = expand(index, name, visiting, grant.allow, grant.deny);
      // The first unknown name aborts the whole resolve, and no partial result is returned.
      if (!status) return make_error("capability " + capability.identifier + ": " + status.error());
    }
    resolved.grants_.push_back(std::move(grant));
  }
  return resolved;
}

// Only grants that list the window and suit the page's origin count. A deny in any of them refuses
// at once, whatever the order of the grants. Example: grant A allows "greet" and grant B denies it
// for "main", so the result is false. With no matching grant, or no allow, the answer is false.
bool Resolved::allowed(std::string_view window, bool local_origin, std::string_view command) const {
  bool allow = false;
  for (const auto& grant : grants_) {
    if (std::find(grant.windows.begin(), grant.windows.end(), window) == grant.windows.end())
      continue;
    if (grant.local && !local_origin) continue;
    if (grant.deny.contains(command)) return false;
    if (grant.allow.contains(command)) allow = true;
  }
  return allow;
}

// Each grant's own deny set is removed from its own allow set before the union. The local flag is
// not consulted here.
std::vector<std::string> Resolved::granted(std::string_view window) const {
  std::set<std::string> out;
  for (const auto& grant : grants_) {
    if (std::find(grant.windows.begin(), grant.windows.end(), window) == grant.windows.end())
      continue;
    for (const auto& c : grant.allow)
      if (!grant.deny.contains(c)) out.insert(c);
  }
  return {out.begin(), out.end()};
}

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace fw::acl
