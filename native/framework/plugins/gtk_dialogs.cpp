/*
 * Implements DialogBackend on a dialogs module that is loaded as a shared library on the first
 * dialog. show loads the module once under a mutex and translates the DialogRequest into the
 * module's C structures through ModuleRequest. It passes a heap-allocated Done as the context that
 * on_done reclaims and calls with the answer built by answer_of. stop marks the backend stopped so
 * later dialogs fail, then asks a loaded module to end its open dialogs. A failed load is kept and
 * returned as the error of every later dialog.
 */
#include "framework/plugins/gtk_dialogs.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/log.hpp"
#include "framework/modules/dialog_module.h"
#include "framework/paths.hpp"
#include "framework/shared_library.hpp"

namespace fw::plugins {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "fw::dialog";
constexpr std::string_view kCannotShow = "The desktop's dialogs cannot be shown: ";
constexpr std::string_view kStopping = "The dialog was closed: the application is stopping";

// Handed to the module as its log callback. Any level other than error or warning is written as
// info.
void log_line(fw_dialog_level level, const char* text) {
  const log::Level ours = level == FW_DIALOG_ERROR     ? log::Level::Error
                          : level == FW_DIALOG_WARNING ? log::Level::Warn
                                                       : log::Level::Info;
  log::write(ours, kTarget, text);
}

// Message and any value outside the switch both become FW_DIALOG_MESSAGE.
fw_dialog_kind module_kind(DialogKind kind) {
  switch (kind) {
    case DialogKind::Save:
      return FW_DIALOG_SAVE;
    case DialogKind::Ask:
      return FW_DIALOG_ASK;
    case DialogKind::Confirm:
      return FW_DIALOG_CONFIRM;
    case DialogKind::Message:
      break;
  }
  return FW_DIALOG_MESSAGE;
}

fw_dialog_level module_level(MessageLevel level) {
  switch (level) {
    case MessageLevel::Warning:
      return FW_DIALOG_WARNING;
    case MessageLevel::Error:
      return FW_DIALOG_ERROR;
    case MessageLevel::Info:
      break;
  }
  return FW_DIALOG_INFO;
}

// A request in the module's terms, pointing into the DialogRequest it was made from.
class ModuleRequest {
 public:
  // The strings stay in `request`, so the DialogRequest must outlive this object. request_ points
  // at this object's own filters_, which is why copying is deleted: a copy would still point into
  // the original.
  explicit ModuleRequest(const DialogRequest& request) {
    for (const auto& filter : request.filters) {
      auto& extensions = extensions_.emplace_back();
      for (const auto& extension : filter.extensions) extensions.push_back(extension.c_str());
    }
    // The filters are made in a second pass, after every extensions_ entry exists, so each data()
    // pointer taken here refers to a list that no longer changes.
    for (std::size_t i = 0; i < request.filters.size(); ++i)
      filters_.push_back(
          {request.filters[i].name.c_str(), extensions_[i].data(), extensions_[i].size()});
    request_ = {module_kind(request.kind),
                module_level(request.level),
                request.title.c_str(),
                request.default_path.c_str(),
                filters_.data(),
                filters_.size(),
                request.message.c_str(),
                request.ok_label.c_str(),
                request.cancel_label.c_str(),
                request.parent.c_str()};
  }
  ModuleRequest(const ModuleRequest&) = delete;
  ModuleRequest& operator=(const ModuleRequest&) = delete;

  const fw_dialog_request* get() const { return &request_; }

 private:
  std::vector<std::vector<const char*>> extensions_;
  std::vector<fw_dialog_filter> filters_;
  fw_dialog_request request_{};
};

// FAILED falls through to an error carrying the module's text: "no display" gives "The desktop's
// dialogs cannot be shown: no display". CHOSEN wraps the text as the chosen path.
Result<Json> answer_of(fw_dialog_outcome outcome, const char* text) {
  switch (outcome) {
    case FW_DIALOG_CLOSED:
      return Json(nullptr);
    case FW_DIALOG_YES:
      return Json(true);
    case FW_DIALOG_NO:
      return Json(false);
    case FW_DIALOG_CHOSEN:
      return Json(std::string(text));
    case FW_DIALOG_STOPPED:
      return make_error(std::string(kStopping));
    case FW_DIALOG_FAILED:
      break;
  }
  return make_error(std::string(kCannotShow) + text);
}

// The module's completion: `context` is the Done that show() handed over.
void on_done(void* context, fw_dialog_outcome outcome, const char* text) {
  // Takes back ownership of the Done released in show, so it is deleted after its single call. A
  // null text becomes "" before answer_of builds strings from it.
  const std::unique_ptr<DialogBackend::Done> done(static_cast<DialogBackend::Done*>(context));
  (*done)(answer_of(outcome, text ? text : ""));
}

// Carries the module's own destroy function, taken from its api table, to the unique_ptr that owns
// the dialogs.
struct DestroyDialogs {
  void (*destroy)(fw_dialogs*) = nullptr;
  void operator()(fw_dialogs* dialogs) const { destroy(dialogs); }
};

// A loaded module and the dialogs it made; they end before the library is closed.
struct LoadedModule {
  // Declared first so it is destroyed last: the dialogs are destroyed through the library's code,
  // which must still be loaded.
  SharedLibrary library;
  const fw_dialog_api* api = nullptr;
  std::unique_ptr<fw_dialogs, DestroyDialogs> dialogs;
};

Result<LoadedModule> load_module(const fs::path& file) {
  auto library = SharedLibrary::open(file);
  if (!library) return std::move(library).take_error();
  auto entry = library->function<fw_dialog_module_entry>(FW_DIALOG_MODULE_ENTRY);
  if (!entry) return std::move(entry).take_error();
  const fw_dialog_api* api = (*entry)();
  // A null table or any other version is refused before create is called.
  if (!api || api->version != FW_DIALOG_MODULE_VERSION)
    return make_error(file.string() + " is not a dialogs module of version " +
                      std::to_string(FW_DIALOG_MODULE_VERSION));
  // A null result from create is caught on the next line and reported as a failure to start.
  std::unique_ptr<fw_dialogs, DestroyDialogs> dialogs(api->create(&log_line),
                                                      DestroyDialogs{api->destroy});
  if (!dialogs) return make_error(file.string() + " could not start its dialogs");
  return LoadedModule{std::move(library).value(), api, std::move(dialogs)};
}

class ModuleDialogs final : public DialogBackend {
 public:
  explicit ModuleDialogs(Result<fs::path> file) : file_(std::move(file)) {}

  // A failed load answers through done right away. The ModuleRequest points into `request`, which
  // lives only for this call, so the module must take what it needs before its show returns.
  void show(DialogRequest request, Done done) override {
    auto module = loaded();
    if (!module) return done(std::move(module).take_error());
    const ModuleRequest asked(request);
    // release hands the Done to the module as a raw context; on_done deletes it.
    auto context = std::make_unique<Done>(std::move(done));
    (*module)->api->show((*module)->dialogs.get(), asked.get(), &on_done, context.release());
  }

  // The module's stop answers its open dialogs, whose callers may call back in.
  void stop() override {
    // The module is found under the lock, but its stop is called after the lock is released. An
    // answered caller that calls back into show would otherwise wait on mutex_ forever.
    LoadedModule* module = nullptr;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      if (module_ && *module_) module = &module_->value();
    }
    if (module) module->api->stop(module->dialogs.get());
  }

 private:
  // The module, loaded on the first dialog; one that cannot be loaded stays the answer.
  Result<LoadedModule*> loaded() {
    std::lock_guard lock(mutex_);
    // After stop, every dialog fails with kStopping, even when no module was ever loaded.
    if (stopped_) return make_error(std::string(kStopping));
    // Loads only once. Success or failure is stored, so a missing module is logged a single time
    // and its error is repeated for each later dialog.
    if (!module_) {
      module_.emplace(file_ ? load_module(*file_)
                            : Result<LoadedModule>(make_error(file_.error())));
      if (!*module_) log::error(kTarget, "cannot load the dialogs module: " + module_->error());
    }
    if (!*module_) return make_error(std::string(kCannotShow) + module_->error());
    return &module_->value();
  }

  // Holds an error instead of a path when the executable's location was unknown; loaded then
  // stores that error as the load result.
  const Result<fs::path> file_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::optional<Result<LoadedModule>> module_;
};

}  // namespace

// Looks for the module named FW_GTK_DIALOG_MODULE in the directory of the running executable.
std::shared_ptr<DialogBackend> make_gtk_dialogs() {
  auto executable = executable_path();
  if (!executable) return std::make_shared<ModuleDialogs>(std::move(executable).take_error());
  return std::make_shared<ModuleDialogs>(executable->parent_path() / FW_GTK_DIALOG_MODULE);
}

std::shared_ptr<DialogBackend> make_module_dialogs(fs::path module) {
  return std::make_shared<ModuleDialogs>(std::move(module));
}

}  // namespace fw::plugins
