#include "app/app_config.hpp"

#include <string>

#include "build_settings.hpp"

namespace quorbis {
namespace {

// The WebSocket twin of an HTTP(S) origin: the signaling service answers both on one origin.
std::string websocket_origin(std::string_view origin) {
  if (origin.starts_with("https://")) return "wss://" + std::string(origin.substr(8));
  if (origin.starts_with("http://")) return "ws://" + std::string(origin.substr(7));
  return std::string(origin);
}

std::vector<std::string> connect_sources() {
  const std::string dev_port = std::to_string(build::kDevServerPort);
  std::vector<std::string> sources = {
      "'self'",
      // The command channel and the event socket live on the loopback origin.
      "{origin}",
      "{ws-origin}",
      "http://localhost:" + dev_port,
      "ws://localhost:" + dev_port,
  };
  if (!build::kSignalingOrigin.empty()) {
    sources.emplace_back(build::kSignalingOrigin);
    sources.push_back(websocket_origin(build::kSignalingOrigin));
  }
  if (!build::kAnalyticsHost.empty()) {
    const std::string host(build::kAnalyticsHost);
    if (host.starts_with("http://") || host.starts_with("https://")) {
      // A stand-in analytics sink given as a full origin (loopback during tests).
      sources.push_back(host);
      sources.push_back(websocket_origin(host));
    } else {
      sources.push_back("https://*." + host);
      sources.push_back("wss://*." + host);
    }
  }
  return sources;
}

}  // namespace

fw::AppConfig make_app_config() {
  fw::AppConfig config;
  config.product_name = kProductName;
  config.identifier = kIdentifier;
  config.version = kVersion;
  config.global_name = "__QUORBIS__";
  config.port = build::kAppPort;

  fw::WindowConfig main;
  main.label = "main";
  main.title = kProductName;
  main.url = "index.html";
  main.width = 1600;
  main.height = 900;
  main.center = true;
  main.visible = false;
  main.resizable = true;
  main.focus = true;
  main.background = "#ffffff";
  main.zoom_hotkeys = false;
  main.browser_hotkeys = false;
  main.handle_file_drop = true;
  config.windows.push_back(main);

  // The embedded-asset origin, the asset protocol and the command channel are all the loopback
  // origin here, so each of those schemes is written as 'self'.
  config.csp = {
      {"default-src", {"'self'", "blob:", "data:"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "blob:", "data:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", connect_sources()},
      {"media-src", {"'self'", "blob:", "data:"}},
      {"worker-src", {"'self'", "blob:"}},
      {"child-src", {"'self'", "blob:"}},
      // No other page may frame the application and click through it.
      {"frame-ancestors", {"'none'"}},
  };
  config.asset_scope = {"$APPDATA/videos/**", "$APPDATA/thumbnails/**"};
  // The interface build names every file under assets/ after a hash of its bytes.
  config.immutable_asset_prefixes = {"/assets/"};
  return config;
}

fw::plugins::UpdaterOptions make_updater_options() {
  fw::plugins::UpdaterOptions options;
  if (!build::kUpdateEndpoint.empty()) options.endpoints.emplace_back(build::kUpdateEndpoint);
  options.public_key = build::kUpdatePublicKey;
  options.max_package_bytes = build::kUpdateMaxPackageBytes;
  options.current_version = kVersion;
  options.version_file = kVersionFile;
  return options;
}

}  // namespace quorbis
