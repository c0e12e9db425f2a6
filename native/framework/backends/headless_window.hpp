#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/window.hpp"

namespace fw {

struct HeadlessOptions {
  // Receives the address that opens the interface in an outside browser; it carries the secret.
  std::function<void(std::string address)> announce;
  // The loopback server's route that turns the secret into the cookie and redirects to "/".
  std::string auth_path = "/__fw/auth";
};

// Windows that exist only as records: no monitor (so size fitting does nothing), `show` is
// noted and logged. `open` announces the address for an outside browser and never reports a close.
std::unique_ptr<WindowBackend> make_headless_backend(HeadlessOptions options);

// origin + auth_path + "?secret=" + the secret, percent-encoded.
std::string headless_address(const PageAccess& access, std::string_view auth_path);

}  // namespace fw
