/*
 * Turns the page's dialog calls into checked DialogRequest values, hands them to a DialogBackend,
 * and checks and relays each answer. invoke refuses open. read_dialog_request then maps the
 * command to a DialogKind and reads either the save options or the message arguments, refusing
 * anything past the limits before the backend sees it. The backend's callback runs
 * check_dialog_answer and turns a message box's answer into null. For a save dialog it grants the
 * chosen path in the GrantedPaths that setup created and registered with the app. The page script
 * replaces window.alert and window.confirm with calls to these commands.
 */
#include "framework/plugins/dialog_plugin.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>

#include "framework/args.hpp"
#include "framework/granted_paths.hpp"
#include "framework/limits.hpp"
#include "framework/log.hpp"
#include "framework/plugins/stub_plugin.hpp"

namespace fw::plugins {
namespace {

constexpr const char* kTarget = "fw::dialog";

// Searched by name in read_dialog_request and by kind in kind_name. open has no entry, and invoke
// turns it away before this table is consulted.
constexpr std::array<std::pair<DialogKind, std::string_view>, 4> kKinds = {{
    {DialogKind::Save, "save"},
    {DialogKind::Message, "message"},
    {DialogKind::Ask, "ask"},
    {DialogKind::Confirm, "confirm"},
}};

// The names accepted for the message arguments' kind key; the error text in read_message lists
// them too and must follow any change here.
constexpr std::array<std::pair<MessageLevel, std::string_view>, 3> kLevels = {{
    {MessageLevel::Info, "info"},
    {MessageLevel::Warning, "warning"},
    {MessageLevel::Error, "error"},
}};

// Characters (Unicode scalar values) of a valid UTF-8 text, as the JSON reader guarantees.
std::size_t characters(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each ASCII or lead byte
  // stands for one character: the two bytes 0xC3 0xA9 count as 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The cause when `text` is longer than `max` characters, else nothing.
std::optional<std::string> too_long(std::string_view text, std::size_t max) {
  // A text of exactly `max` characters passes; one more gives a cause such as "longer than 100
  // characters", which callers prefix with the field's name.
  if (characters(text) <= max) return std::nullopt;
  return "longer than " + std::to_string(max) + " characters";
}

// An optional text argument read into `into` (left as it is when absent).
Status read_text(const Json& args, std::string_view command, std::string_view key,
                 std::string& into) {
  // An absent key leaves `into` untouched, so callers preset the default (read_message presets the
  // level "info"). A present value of the wrong type returns the argument error from
  // args::optional.
  auto value = args::optional<std::string>(args, command, key);
  if (!value) return std::move(value).take_error();
  if (*value) into = std::move(**value);
  return {};
}

// A missing or null filters key gives no filters. Every refusal is reported as an error in options
// with a "filters: " prefix.
Result<std::vector<FileFilter>> read_filters(const Json& options, std::string_view command) {
  std::vector<FileFilter> filters;
  const auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return filters;
  const auto invalid = [&](const std::string& cause) {
    return make_error(args::error_text(command, "options", "filters: " + cause));
  };
  if (!it->is_array()) return invalid("expected a sequence of filters");
  // The number of filters is checked before any of them is read.
  if (it->size() > limits::kMaxDialogFilters)
    return invalid("more than " + std::to_string(limits::kMaxDialogFilters) + " filters");
  // Counts across all filters: 3 filters of 4 extensions each add up to 12 against
  // kMaxDialogExtensions.
  std::size_t extensions = 0;
  for (const Json& entry : *it) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("extensions") || !entry["extensions"].is_array())
      return invalid("expected {name: string, extensions: [string]}");
    FileFilter filter{entry["name"].get<std::string>(), {}};
    if (auto cause = too_long(filter.name, limits::kMaxDialogLabelChars))
      return invalid("a filter's name is " + *cause);
    // The entry's whole list is added before its items are checked, so an over-long list is
    // refused before any of its extensions is read.
    extensions += entry["extensions"].size();
    if (extensions > limits::kMaxDialogExtensions)
      return invalid("more than " + std::to_string(limits::kMaxDialogExtensions) +
                     " extensions in all");
    for (const Json& extension : entry["extensions"]) {
      // An empty extension is refused as well as a non-string one.
      if (!extension.is_string() || extension.get<std::string>().empty())
        return invalid("an extension is not a non-empty string");
      if (auto cause = too_long(extension.get<std::string>(), limits::kMaxDialogExtensionChars))
        return invalid("an extension is " + *cause);
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// No options, or null ones, leaves title, default path and filters empty. Only title, defaultPath
// and filters are read from the map; request.args still carries everything the page sent.
Status read_save(const Invocation& call, DialogRequest& request) {
  const auto options = args::optional<Json>(call.args, call.command, "options");
  if (!options) return make_error(options.error());
  if (!*options) return {};
  const Json& given = **options;
  if (!given.is_object())
    return make_error(args::error_text(call.command, "options", "expected a map"));
  for (const auto& [key, into] :
       {std::pair<std::string_view, std::string*>{"title", &request.title},
        {"defaultPath", &request.default_path}}) {
    const auto it = given.find(key);
    // A null value counts as absent and leaves the field empty.
    if (it == given.end() || it->is_null()) continue;
    auto text = args::convert<std::string>(*it);
    if (!text)
      return make_error(
          args::error_text(call.command, "options", std::string(key) + ": " + text.error()));
    *into = std::move(text).value();
  }
  // The title is limited in characters, but defaultPath is measured in bytes by size().
  if (auto cause = too_long(request.title, limits::kMaxDialogTitleChars))
    return make_error(args::error_text(call.command, "options", "title: " + *cause));
  if (request.default_path.size() > limits::kMaxDialogPathBytes)
    return make_error(args::error_text(
        call.command, "options",
        "defaultPath: longer than " + std::to_string(limits::kMaxDialogPathBytes) + " bytes"));
  auto filters = read_filters(given, call.command);
  if (!filters) return std::move(filters).take_error();
  request.filters = std::move(filters).value();
  return {};
}

// Serves message, ask and confirm alike. message is required, while title, okLabel and cancelLabel
// are optional with their own limits. kind names the MessageLevel. cancelLabel is read even for a
// message box; read_dialog_request clears it afterwards.
Status read_message(const Invocation& call, DialogRequest& request) {
  auto message = args::required<std::string>(call.args, call.command, "message");
  if (!message) return std::move(message).take_error();
  request.message = std::move(message).value();
  if (auto cause = too_long(request.message, limits::kMaxDialogMessageChars))
    return make_error(args::error_text(call.command, "message", *cause));
  for (const auto& [key, into, max] :
       {std::tuple<std::string_view, std::string*, std::size_t>{"title", &request.title,
                                                                limits::kMaxDialogTitleChars},
        {"okLabel", &request.ok_label, limits::kMaxDialogLabelChars},
        {"cancelLabel", &request.cancel_label, limits::kMaxDialogLabelChars}}) {
    // Each key is checked right after it is read, so a too-long title fails before okLabel is
    // read. The error names the key, for example okLabel.
    if (auto read = read_text(call.args, call.command, key, *into); !read) return read;
    if (auto cause = too_long(*into, max))
      return make_error(args::error_text(call.command, key, *cause));
  }
  std::string level = "info";
  if (auto read = read_text(call.args, call.command, "kind", level); !read) return read;
  // kind "warning" matches the second entry and returns with MessageLevel::Warning. A name that
  // matches no entry falls through to the error below.
  for (const auto& [value, name] : kLevels)
    if (name == level) {
      request.level = value;
      return {};
    }
  return make_error(args::error_text(
      call.command, "kind",
      "unknown variant `" + level + "`, expected one of `info`, `warning`, `error`"));
}

// The Plugin that serves dialog commands. It owns the backend and shares the GrantedPaths with the
// app and with each pending answer.
class DialogPlugin : public Plugin {
 public:
  explicit DialogPlugin(std::shared_ptr<DialogBackend> backend) : backend_(std::move(backend)) {}

  std::string name() const override { return "dialog"; }
  std::vector<acl::Permission> permissions() const override {
    return command_permissions("dialog", {"open", "save", "message", "ask", "confirm"},
                               {"open", "save", "message", "ask", "confirm"});
  }

  // Must run before invoke. Until it does, granted_ is null, and the callback's null check skips
  // the grant.
  Status setup(AppHandle& app) override {
    granted_ = std::make_shared<GrantedPaths>();
    app.manage(granted_);
    return {};
  }

  // Forwards to the backend, whose open dialogs then answer with an error that rejects their
  // calls.
  void stop() override { backend_->stop(); }

  void invoke(const std::string& command, const Invocation& call, const Resolver& resolver,
              AppHandle& app) override {
    // Refused before any argument is read.
    if (command == "open")
      return resolver.reject(
          "The dialog plugin's open command is not available: nothing here opens files by a "
          "dialog");
    auto request = read_dialog_request(command, call);
    if (!request) return resolver.reject(request.error());
    // Looked up by the calling window's label; with no such window, parent stays empty.
    if (auto window = app.window(call.window_label)) request->parent = window->dialog_parent();
    // Copied out because the request is moved into show, while the callback still needs the kind.
    const DialogKind kind = request->kind;
    backend_->show(std::move(request).value(),
                   [resolver, kind, granted = granted_](Result<Json> answer) {
                     if (!answer) return resolver.reject(answer.error());
                     // An answer that the kind cannot give is logged and rejected instead of being
                     // passed to the page.
                     if (auto checked = check_dialog_answer(kind, *answer); !checked) {
                       log::error(kTarget, checked.error());
                       return resolver.reject(checked.error());
                     }
                     // A message box resolves with null whatever the backend answered.
                     if (kind == DialogKind::Message) return resolver.resolve(nullptr);
                     // Only a string is granted; null means the dialog closed without a choice.
                     if (kind == DialogKind::Save && answer->is_string() && granted)
                       granted->grant(answer->get<std::string>());
                     resolver.resolve(std::move(answer).value());
                   });
  }

  std::string page_script(std::string_view global_name) const override;

 private:
  std::shared_ptr<DialogBackend> backend_;
  std::shared_ptr<GrantedPaths> granted_;
};

// The page's own alert and confirm would block the page (and a web view may not show them at
// all); these ask the desktop instead. confirm cannot block, so it returns a promise: code that
// awaits it gets the answer, and a failed call counts as "no", so nothing is done unasked.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const root = window[__FW_GLOBAL_NAME__];
  if (!root || !root.core) return;
  const invoke = root.core.invoke;
  const text = (value) => (value === undefined ? "" : String(value));
  window.alert = function alert(message) {
    invoke("plugin:dialog|message", { message: text(message) }).catch((error) => {
      console.error("alert could not be shown: " + error);
    });
  };
  window.confirm = function confirm(message) {
    return invoke("plugin:dialog|confirm", { message: text(message) }).then(
      (answer) => answer === true,
      (error) => {
        console.error("confirm could not be shown: " + error);
        return false;
      },
    );
  };
})();
)js";

std::string DialogPlugin::page_script(std::string_view global_name) const {
  return with_global_name(kScript, global_name);
}

}  // namespace

// Gives an empty view for a value with no entry in kKinds. check_dialog_answer puts the result
// into its error text.
std::string_view kind_name(DialogKind kind) {
  for (const auto& [value, name] : kKinds)
    if (value == kind) return name;
  return {};
}

Result<DialogRequest> read_dialog_request(std::string_view command, const Invocation& call) {
  DialogRequest request;
  bool known = false;
  // The loop runs over all four entries without stopping; since the names differ, at most one sets
  // the kind.
  for (const auto& [value, name] : kKinds)
    if (name == command) {
      request.kind = value;
      known = true;
    }
  if (!known) return make_error("Command " + call.command + " not found");
  request.args = call.args;
  auto read =
      request.kind == DialogKind::Save ? read_save(call, request) : read_message(call, request);
  if (!read) return std::move(read).take_error();
  // A message box gets no cancel label, whatever the page sent.
  if (request.kind == DialogKind::Message) request.cancel_label.clear();
  return request;
}

// For save, null or an absolute path passes: "/home/a.zip" is accepted, while "a.zip" or 5 is not.
// Each failing case breaks out to the shared error, which shows the answer dumped as JSON.
Status check_dialog_answer(DialogKind kind, const Json& answer) {
  switch (kind) {
    case DialogKind::Message:
      return {};
    case DialogKind::Ask:
    case DialogKind::Confirm:
      if (answer.is_boolean()) return {};
      break;
    case DialogKind::Save:
      if (answer.is_null() ||
          (answer.is_string() && std::filesystem::path(answer.get<std::string>()).is_absolute()))
        return {};
      break;
  }
  return make_error("The answer " + answer.dump() + " does not answer a " +
                    std::string(kind_name(kind)) + " dialog");
}

std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<DialogBackend> backend) {
  return std::make_unique<DialogPlugin>(std::move(backend));
}

}  // namespace fw::plugins
