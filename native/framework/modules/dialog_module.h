#pragma once

// The C interface of a desktop dialogs module: a shared library the framework loads the first
// time the page asks for a dialog, so that the toolkit behind it (and the libraries it brings)
// is not mapped on every start. The module exports one function, named by
// FW_DIALOG_MODULE_ENTRY, of type fw_dialog_module_entry, which hands out its fw_dialog_api.
// Only plain C crosses, so neither side depends on how the other was compiled.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FW_DIALOG_MODULE_ENTRY "fw_dialog_module"
#define FW_DIALOG_MODULE_VERSION 1

typedef enum fw_dialog_kind {
  FW_DIALOG_SAVE,
  FW_DIALOG_MESSAGE,
  FW_DIALOG_ASK,
  FW_DIALOG_CONFIRM
} fw_dialog_kind;

typedef enum fw_dialog_level { FW_DIALOG_INFO, FW_DIALOG_WARNING, FW_DIALOG_ERROR } fw_dialog_level;

typedef struct fw_dialog_filter {
  const char* name;
  const char* const* extensions;  // without the dot: "zip"
  size_t extension_count;
} fw_dialog_filter;

// Texts are UTF-8 and never null (empty: not given). Everything a request points to needs to
// live only until show() returns.
typedef struct fw_dialog_request {
  fw_dialog_kind kind;
  fw_dialog_level level;  // message boxes
  const char* title;
  const char* default_path;  // save: its folder is where the dialog opens, its last part the name
  const fw_dialog_filter* filters;
  size_t filter_count;
  const char* message;
  const char* ok_label;      // empty: the desktop's own
  const char* cancel_label;  // ask and confirm
  const char* parent;        // the owning window as "x11:<hex id>"; empty: none known
} fw_dialog_request;

typedef enum fw_dialog_outcome {
  FW_DIALOG_CLOSED,   // a message box was dismissed, or a save dialog closed without a choice
  FW_DIALOG_YES,      // ask and confirm: the confirming button
  FW_DIALOG_NO,       // ask and confirm: the other button, or the dialog was closed
  FW_DIALOG_CHOSEN,   // save: `text` is the chosen absolute path
  FW_DIALOG_STOPPED,  // the dialogs were stopped before the dialog was answered
  FW_DIALOG_FAILED    // `text` says why the dialog could not be shown
} fw_dialog_outcome;

// Called exactly once for each show(), on any thread; `text` is empty unless the outcome
// carries one, and lives only during the call.
typedef void (*fw_dialog_done)(void* context, fw_dialog_outcome outcome, const char* text);
// The module's log lines, from any thread.
typedef void (*fw_dialog_log)(fw_dialog_level level, const char* text);

typedef struct fw_dialogs fw_dialogs;

typedef struct fw_dialog_api {
  int version;  // FW_DIALOG_MODULE_VERSION of the module's build
  fw_dialogs* (*create)(fw_dialog_log log);
  void (*show)(fw_dialogs* dialogs, const fw_dialog_request* request, fw_dialog_done done,
               void* context);
  // Closes the open dialogs (each answers FW_DIALOG_STOPPED) and every later one.
  void (*stop)(fw_dialogs* dialogs);
  // Stops first; nothing is called back afterwards.
  void (*destroy)(fw_dialogs* dialogs);
} fw_dialog_api;

typedef const fw_dialog_api* (*fw_dialog_module_entry)(void);

#ifdef __cplusplus
}
#endif
