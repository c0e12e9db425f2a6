/*
 * Backs windows with plain records for runs without a display. create keeps each HeadlessWindow in
 * the backend, and each window keeps its own size and shown flag. open, allowed once, hands the
 * announce callback an address built by headless_address instead of starting a browser.
 */
#include "framework/backends/headless_window.hpp"

#include <cmath>
#include <vector>

#include "framework/log.hpp"
#include "framework/text.hpp"

namespace fw {
namespace {

class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(WindowConfig config)
      : config_(std::move(config)), size_{config_.width, config_.height} {}

  const std::string& label() const override { return config_.label; }
  bool has_webview() const override { return true; }
  Result<std::optional<Monitor>> current_monitor() override { return std::optional<Monitor>(); }
  // Written as a negation so that NaN, which fails every comparison, is rejected too, along with
  // infinities and sizes below 1.
  Status set_size(LogicalSize size) override {
    if (!(std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 1 &&
          size.height >= 1))
      return make_error("invalid window size");
    size_ = size;
    return {};
  }
  Status center() override { return {}; }
  Status show() override {
    if (!shown_) {
      shown_ = true;
      log::info("fw::window", "Window \"" + config_.label + "\" shown");
    }
    return {};
  }
  bool shown() const override { return shown_; }

 private:
  WindowConfig config_;
  LogicalSize size_;
  bool shown_ = false;
};

class HeadlessBackend final : public WindowBackend {
 public:
  explicit HeadlessBackend(HeadlessOptions options) : options_(std::move(options)) {}

  std::shared_ptr<Window> create(const WindowConfig& config) override {
    auto window = std::make_shared<HeadlessWindow>(config);
    windows_.push_back(window);
    return window;
  }
  Status open(boost::asio::io_context&, const PageAccess& access, std::function<void()>) override {
    if (opened_) return make_error("the windows were opened already");
    if (!options_.announce) return make_error("nobody to announce the address to");
    opened_ = true;
    options_.announce(headless_address(access, options_.auth_path));
    return {};
  }
  void shutdown() override {}

 private:
  HeadlessOptions options_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  bool opened_ = false;
};

}  // namespace

std::string headless_address(const PageAccess& access, std::string_view auth_path) {
  std::string address = access.origin;
  while (!address.empty() && address.back() == '/') address.pop_back();
  if (auth_path.empty() || auth_path.front() != '/') address += '/';
  address += auth_path;
  address += "?secret=" + percent_encode(access.secret);
  return address;
}

std::unique_ptr<WindowBackend> make_headless_backend(HeadlessOptions options) {
  return std::make_unique<HeadlessBackend>(std::move(options));
}

}  // namespace fw
