#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

// The dialog plugin: the desktop's own dialogs for the page. Commands:
//   "plugin:dialog|save" {options: {title?, defaultPath?, filters?: [{name, extensions}]}}
//       -> the chosen absolute path, or null when the dialog was closed without a choice. The
//          path is granted to the commands that write where the page says (GrantedPaths).
//   "plugin:dialog|message" {message, title?, kind?, okLabel?} -> null
//   "plugin:dialog|ask", "plugin:dialog|confirm" {message, title?, kind?, okLabel?, cancelLabel?}
//       -> true for the confirming button, false for the other one or a closed dialog
//   "plugin:dialog|open" is refused: nothing asks for files to open.
// The page script replaces window.alert with the message box and window.confirm with a confirm
// that returns a promise of the answer.
namespace fw::plugins {

enum class DialogKind { Save, Message, Ask, Confirm };
enum class MessageLevel { Info, Warning, Error };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "zip"
};

// One question for the user, read and checked from a page call.
struct DialogRequest {
  DialogKind kind = DialogKind::Message;
  Json args;  // the call's arguments as the page sent them
  std::string title;
  // Save dialogs.
  std::string default_path;  // its folder is where the dialog opens, its last part the name
  std::vector<FileFilter> filters;
  // Message boxes.
  std::string message;
  MessageLevel level = MessageLevel::Info;
  std::string ok_label;      // empty: the desktop's own
  std::string cancel_label;  // ask and confirm only
  // The window the dialog belongs to, as Window::dialog_parent() names it; empty: none known.
  std::string parent;
};

// "save", "message", "ask", "confirm".
std::string_view kind_name(DialogKind kind);

// Reads the arguments of `command` ("save", "message", "ask" or "confirm"); the error carries
// the framework's argument-error text. More filters or longer texts than the dialog limits of
// framework/limits.hpp allow are refused here, before any desktop is asked.
Result<DialogRequest> read_dialog_request(std::string_view command, const Invocation& call);

// Whether `answer` is one a dialog of `kind` can give: a path (absolute) or null for a save
// dialog, a boolean for ask and confirm, anything for a message box (its answer is dropped).
Status check_dialog_answer(DialogKind kind, const Json& answer);

// Shows dialogs. `done` runs exactly once, on any thread, with the answer (a path or null for a
// save dialog, a boolean otherwise) or an error.
class DialogBackend {
 public:
  using Done = std::function<void(Result<Json>)>;
  virtual ~DialogBackend() = default;
  virtual void show(DialogRequest request, Done done) = 0;
  // The application is stopping: open dialogs end (their calls answer with an error).
  virtual void stop() {}
};

std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<DialogBackend> backend);

}  // namespace fw::plugins
