#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/app.hpp"
#include "framework/runtime.hpp"

// An application handle for calling command bodies directly: its folders lie under a fresh
// temporary root (set as XDG_DATA_HOME and XDG_STATE_HOME, so code that asks the path resolver
// itself finds the same folders), and its tasks run on a small real runtime.
class FakeAppHandle : public fw::AppHandle {
 public:
  explicit FakeAppHandle(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        runtime_(2, 2) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", root_.c_str(), 1);
    context_.config.product_name = "Quorbis";
    context_.config.identifier = "com.quorbis.test";
    dirs_ = fw::app_dirs(context_.config.identifier).value();
  }
  ~FakeAppHandle() override {
    runtime_.shutdown();
    std::filesystem::remove_all(root_);
  }

  const std::filesystem::path& root() const { return root_; }
  // What the application does once it is asked to stop.
  void stop_children() { request_stop(); }

  const fw::Context& context() const override { return context_; }
  const fw::AppDirs& dirs() const override { return dirs_; }
  std::shared_ptr<fw::Window> window(std::string_view /*label*/) override { return nullptr; }
  void spawn(std::function<void()> task) override { runtime_.spawn(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override {
    runtime_.spawn_blocking(std::move(task));
  }
  void run_on_main(std::function<void()> task) override { task(); }
  void emit(const std::string& /*event*/, fw::Json /*payload*/) override {}
  void exit() override {}

 private:
  std::filesystem::path root_;
  fw::Context context_;
  fw::AppDirs dirs_;
  fw::Runtime runtime_;
};
