/*
 * Opens addresses and shows files for the page. open_url checks the address with
 * check_openable_url on the calling thread, then starts the handler on a blocking worker.
 * reveal_item_in_dir hands a non-empty path to the file manager the same way. open_path and
 * unknown commands are rejected. The page script sends new-window link clicks with one of the four
 * schemes to open_url, where the address is checked again. OpenerOptions can replace the handler,
 * which by default is xdg-open started detached.
 */
#include "framework/plugins/opener_plugin.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "framework/args.hpp"
#include "framework/file_manager.hpp"
#include "framework/log.hpp"
#include "framework/plugins/stub_plugin.hpp"
#include "framework/process.hpp"

namespace fw::plugins {
namespace {

constexpr const char* kTarget = "fw::opener";

// Longer addresses are not links anyone clicks; they only make the handler's command line long.
constexpr std::size_t kMaxUrlBytes = 8 * 1024;

// The schemes handed to the desktop and whether an authority ("//host") must follow. Anything
// else (file:, javascript:, data:, a custom handler) could run or open local content.
constexpr std::array<std::pair<std::string_view, bool>, 4> kSchemes = {{
    {"http", true},
    {"https", true},
    {"mailto", false},
    {"tel", false},
}};

constexpr std::string_view kRefused = "Refused to open the address: ";

Status default_open_url(const std::string& url) {
  return process::spawn_detached({"xdg-open", {url}});
}

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options) : options_(std::move(options)) {
    // An empty function in the options means the default handler, so invoke never calls an empty
    // std::function.
    if (!options_.open_url) options_.open_url = default_open_url;
  }

  std::string name() const override { return "opener"; }
  std::vector<acl::Permission> permissions() const override {
    return command_permissions("opener", {"open_url", "open_path", "reveal_item_in_dir"},
                               {"open_url", "reveal_item_in_dir"});
  }

  void invoke(const std::string& command, const Invocation& call, const Resolver& resolver,
              AppHandle& app) override {
    if (command == "open_url") {
      auto url = args::required<std::string>(call.args, call.command, "url");
      if (!url) return resolver.reject(url.error());
      if (auto checked = check_openable_url(*url); !checked)
        return resolver.reject(checked.error());
      // Starting the handler forks, which is no work for the loop thread.
      return app.spawn_blocking([open = options_.open_url, resolver, url = *url] {
        if (auto opened = open(url); !opened) {
          log::error(kTarget, "cannot open " + url + ": " + opened.error());
          return resolver.reject("Failed to open the address: " + opened.error());
        }
        resolver.resolve(nullptr);
      });
    }
    if (command == "reveal_item_in_dir") {
      auto path = args::required<std::string>(call.args, call.command, "path");
      if (!path) return resolver.reject(path.error());
      // An empty path is refused before any work is queued.
      if (path->empty())
        return resolver.reject(args::error_text(call.command, "path", "the path is empty"));
      return app.spawn_blocking([resolver, path = *path] {
        if (auto shown = reveal_in_file_manager(path); !shown)
          return resolver.reject("Failed to show the file: " + shown.error());
        resolver.resolve(nullptr);
      });
    }
    if (command == "open_path")
      return resolver.reject(
          "The opener plugin's open_path command is not available: nothing here opens files in "
          "other programs");
    // Reached by every command other than the three handled above.
    resolver.reject("Command " + call.command + " not found");
  }

  std::string page_script(std::string_view global_name) const override;

 private:
  OpenerOptions options_;
};

// Left to the web view, such a link would open a browser window of the app's own profile, with
// the app's cookies, outside the app.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const root = window[__FW_GLOBAL_NAME__];
  if (!root || !root.core) return;
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    const newWindow = link.target === "_blank" || event.ctrlKey || event.shiftKey;
    if (!newWindow) return;
    let url;
    try {
      url = new URL(link.href, location.href);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    root.core.invoke("plugin:opener|open_url", { url: url.href }).catch((error) => {
      console.error("cannot open " + url.href + ": " + error);
    });
  });
})();
)js";

// The script does nothing when the named global or its core is missing, and leaves plain clicks,
// non-primary buttons and already handled events to the web view.
std::string OpenerPlugin::page_script(std::string_view global_name) const {
  return with_global_name(kScript, global_name);
}

}  // namespace

Status check_openable_url(std::string_view url) {
  if (url.empty()) return make_error(std::string(kRefused) + "it is empty");
  if (url.size() > kMaxUrlBytes)
    return make_error(std::string(kRefused) + "it is longer than " + std::to_string(kMaxUrlBytes) +
                      " bytes");
  // Bytes up to 0x20 are space and the C0 controls, and 0x7f is DEL; bytes from 0x80 up, as in
  // UTF-8 text, pass.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
    return make_error(std::string(kRefused) + "it holds white space or control characters");
  const auto colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view() : url.substr(colon + 1);
  for (const auto& [name, authority] : kSchemes) {
    if (scheme != name) continue;
    if (authority ? rest.size() <= 2 || !rest.starts_with("//") : rest.empty())
      return make_error(std::string(kRefused) + "it names nothing after \"" + scheme + ":\"");
    return {};
  }
  // Any scheme not in kSchemes, such as file or javascript, ends here.
  return make_error(std::string(kRefused) +
                    "only http, https, mailto and tel addresses are opened");
}

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options) {
  return std::make_unique<OpenerPlugin>(std::move(options));
}

}  // namespace fw::plugins
