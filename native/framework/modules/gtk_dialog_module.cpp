// The desktop's own dialogs through GTK 3, as a module the framework loads on the first dialog
// (framework/modules/dialog_module.h): GtkFileChooserNative for saving (the desktop's file
// chooser portal where one runs, else GTK's own dialog) and GtkMessageDialog for messages and
// questions. Every GTK call happens on one thread, started with the first dialog and ended by
// stop(). Each dialog is made transient for the window named by the request's parent, so the
// window manager keeps it above that window and centred on it; without a parent it is kept above
// everything, centred on the screen.
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "framework/modules/dialog_module.h"

// GDK's X11 header brings Xlib's macros (Status, None, Bool, True, False): it goes last, and none
// of those names is used below.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

constexpr const char* kParentKey = "fw-dialog-parent";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The request copied out of the caller's memory, which lives only during show().
struct Request {
  fw_dialog_kind kind = FW_DIALOG_MESSAGE;
  fw_dialog_level level = FW_DIALOG_INFO;
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
  std::string message;
  std::string ok_label;
  std::string cancel_label;
  std::string parent;
};

Request copy_request(const fw_dialog_request& from) {
  Request request{from.kind,    from.level,    from.title,        from.default_path, {},
                  from.message, from.ok_label, from.cancel_label, from.parent};
  for (std::size_t i = 0; i < from.filter_count; ++i) {
    const fw_dialog_filter& filter = from.filters[i];
    request.filters.push_back(
        {filter.name, {filter.extensions, filter.extensions + filter.extension_count}});
  }
  return request;
}

// The caller's completion for one dialog.
class Reply {
 public:
  Reply(fw_dialog_done done, void* context) : done_(done), context_(context) {}
  void operator()(fw_dialog_outcome outcome, const std::string& text = {}) const {
    done_(context_, outcome, text.c_str());
  }

 private:
  fw_dialog_done done_;
  void* context_;
};

class GtkDialogs;

// A dialog on screen. Touched only on the GTK thread, from its opening to its answer.
struct OpenDialog {
  GtkDialogs* owner = nullptr;
  fw_dialog_kind kind = FW_DIALOG_MESSAGE;
  std::optional<Reply> reply;
  GtkWidget* message_box = nullptr;  // destroyed once answered
  GRef<GtkFileChooserNative> chooser;
  bool answered = false;
};

// A page's label is shown as written: an underscore in it is not a keyboard mnemonic.
std::string literal_label(const std::string& label) {
  std::string out;
  for (const char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// "*.[zZ][iI][pP]": file names are matched case by case, extensions are not meant to be.
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
      pattern += static_cast<char>(c);
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// The page's window as GDK sees another process's window: nothing when it is not an X11 window
// (or is gone by now).
GRef<GdkWindow> foreign_parent(const std::string& handle) {
  constexpr std::string_view kPrefix = "x11:";
  if (!handle.starts_with(kPrefix)) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  const unsigned long id = std::strtoul(handle.c_str() + kPrefix.size(), nullptr, 16);
  if (id == 0) return nullptr;
  return GRef<GdkWindow>(gdk_x11_window_foreign_new_for_display(display, id));
}

void on_realize(GtkWidget* widget, gpointer /*data*/) {
  auto* parent = static_cast<GdkWindow*>(g_object_get_data(G_OBJECT(widget), kParentKey));
  GdkWindow* own = gtk_widget_get_window(widget);
  if (!parent || !own) return;
  gdk_window_set_transient_for(own, parent);
  // GTK centres a dialog only on a parent of its own; a window manager centres a transient one
  // itself, and where none runs this puts it in the same place.
  GdkRectangle frame{};
  gdk_window_get_frame_extents(parent, &frame);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_move(GTK_WINDOW(widget), frame.x + std::max(0, (frame.width - width) / 2),
                  frame.y + std::max(0, (frame.height - height) / 2));
}

// Above the page's window and centred on it; without one, above everything, centred on screen.
void place(GtkWindow* window, GdkWindow* parent) {
  if (!parent) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(window, TRUE);
    return;
  }
  g_object_set_data_full(G_OBJECT(window), kParentKey, g_object_ref(parent), g_object_unref);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
}

GtkMessageType message_type(const Request& request) {
  switch (request.level) {
    case FW_DIALOG_WARNING:
      return GTK_MESSAGE_WARNING;
    case FW_DIALOG_ERROR:
      return GTK_MESSAGE_ERROR;
    case FW_DIALOG_INFO:
      break;
  }
  return request.kind == FW_DIALOG_MESSAGE ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
}

void set_default_path(GtkFileChooser* chooser, const std::string& default_path) {
  if (default_path.empty()) return;
  namespace fs = std::filesystem;
  const bool folder_only = default_path.ends_with('/');
  const fs::path path(default_path);
  const fs::path folder = folder_only ? path : path.parent_path();
  std::error_code ec;
  if (path.is_absolute() && fs::is_directory(folder, ec))
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!folder_only && !path.filename().empty())
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

class GtkDialogs {
 public:
  explicit GtkDialogs(fw_dialog_log log) : log_(log) {}
  ~GtkDialogs() { stop(); }

  void show(Request request, Reply reply) {
    std::unique_lock lock(mutex_);
    if (state_ == State::Idle) start();
    if (state_ == State::Failed || state_ == State::Stopped) {
      const bool stopped = state_ == State::Stopped;
      const std::string why = failure_;
      lock.unlock();
      return stopped ? reply(FW_DIALOG_STOPPED) : reply(FW_DIALOG_FAILED, why);
    }
    // Queued on GTK's context, which the GTK thread runs once GTK is up.
    post(
        [this, request = std::move(request), reply]() mutable { open(std::move(request), reply); });
  }

  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Stopped) return;
      if (state_ != State::Idle && state_ != State::Failed) post([this] { quit(); });
      state_ = State::Stopped;
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
  }

  // Called from GTK's signal handlers, on the GTK thread.
  void answer(OpenDialog* dialog, fw_dialog_outcome outcome, const std::string& text = {}) {
    if (dialog->answered) return;
    dialog->answered = true;
    (*dialog->reply)(outcome, text);
    if (dialog->message_box) gtk_widget_destroy(dialog->message_box);
    dialog->message_box = nullptr;
    // The native chooser is still inside its own signal emission: it is released afterwards.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* dialog = static_cast<OpenDialog*>(data);
          dialog->owner->forget(dialog);
          return G_SOURCE_REMOVE;
        },
        dialog);
  }

 private:
  enum class State { Idle, Starting, Running, Failed, Stopped };

  using Task = std::function<void()>;

  // Caller holds the mutex.
  void post(Task task) {
    auto owned = std::make_unique<Task>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned.release(), [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); });
  }

  // Caller holds the mutex.
  void start() {
    state_ = State::Starting;
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    pthread_setname_np(pthread_self(), "gtk-dialogs");
    // The process's locale is not GTK's to change: other threads format numbers meanwhile.
    gtk_disable_setlocale();
    // The page's window is an X11 window (also under a Wayland session), and only an X11 dialog
    // can be made transient for it.
    gdk_set_allowed_backends("x11,*");
    const bool up = gtk_init_check(nullptr, nullptr);
    GMainLoop* loop = up ? g_main_loop_new(nullptr, FALSE) : nullptr;
    {
      std::lock_guard lock(mutex_);
      loop_ = loop;
      if (state_ == State::Starting) state_ = up ? State::Running : State::Failed;
      if (!up) failure_ = "no display could be opened";
    }
    if (up) {
      log_(FW_DIALOG_INFO, "the desktop's dialogs are ready");
      g_main_loop_run(loop);
    } else {
      log_(FW_DIALOG_ERROR, "cannot start GTK: no display could be opened");
    }
    // What was queued before the end is answered now (each task sees the state).
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (loop) g_main_loop_unref(loop);
  }

  void quit() {
    for (const auto& dialog : open_) {
      if (dialog->message_box) gtk_widget_hide(dialog->message_box);
      if (dialog->chooser) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog->chooser.get()));
      answer(dialog.get(), FW_DIALOG_STOPPED);
    }
    std::lock_guard lock(mutex_);
    if (loop_) g_main_loop_quit(loop_);
  }

  void forget(OpenDialog* dialog) {
    open_.remove_if([dialog](const auto& open) { return open.get() == dialog; });
  }

  void open(Request request, Reply reply) {
    {
      std::unique_lock lock(mutex_);
      if (state_ != State::Running) {
        const bool failed = state_ == State::Failed;
        const std::string why = failure_;
        lock.unlock();
        return failed ? reply(FW_DIALOG_FAILED, why) : reply(FW_DIALOG_STOPPED);
      }
    }
    auto dialog = std::make_shared<OpenDialog>();
    dialog->owner = this;
    dialog->kind = request.kind;
    dialog->reply = reply;
    open_.push_back(dialog);
    const GRef<GdkWindow> parent = foreign_parent(request.parent);
    if (request.kind == FW_DIALOG_SAVE)
      open_save(*dialog, request, parent.get());
    else
      open_message(*dialog, request, parent.get());
  }

  static void on_message_response(GtkDialog* /*box*/, gint response, gpointer data) {
    auto* dialog = static_cast<OpenDialog*>(data);
    if (dialog->kind == FW_DIALOG_MESSAGE) return dialog->owner->answer(dialog, FW_DIALOG_CLOSED);
    dialog->owner->answer(dialog, response == GTK_RESPONSE_OK ? FW_DIALOG_YES : FW_DIALOG_NO);
  }

  static void on_save_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* dialog = static_cast<OpenDialog*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
      std::unique_ptr<char, GFree> file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
      if (file) return dialog->owner->answer(dialog, FW_DIALOG_CHOSEN, file.get());
    }
    dialog->owner->answer(dialog, FW_DIALOG_CLOSED);
  }

  void open_message(OpenDialog& dialog, const Request& request, GdkWindow* parent) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(request),
                                            GTK_BUTTONS_NONE, "%s", request.message.c_str());
    dialog.message_box = box;
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
    const bool ask = request.kind == FW_DIALOG_ASK;
    if (request.kind != FW_DIALOG_MESSAGE)
      gtk_dialog_add_button(GTK_DIALOG(box),
                            request.cancel_label.empty()
                                ? (ask ? "_No" : "_Cancel")
                                : literal_label(request.cancel_label).c_str(),
                            GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(
        GTK_DIALOG(box),
        request.ok_label.empty() ? (ask ? "_Yes" : "_OK") : literal_label(request.ok_label).c_str(),
        GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    g_signal_connect(box, "response", G_CALLBACK(on_message_response), &dialog);
    place(GTK_WINDOW(box), parent);
    gtk_window_present(GTK_WINDOW(box));
  }

  void open_save(OpenDialog& dialog, const Request& request, GdkWindow* parent) {
    GList* before = gtk_window_list_toplevels();
    dialog.chooser.reset(
        gtk_file_chooser_native_new(request.title.empty() ? "Save File" : request.title.c_str(),
                                    nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    set_default_path(chooser, request.default_path);
    for (const auto& filter : request.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();  // the chooser takes it over
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions)
        gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    // Where no portal runs, the chooser is GTK's own dialog, a new toplevel of this thread: only
    // that one can be placed over a window of another process. A portal places its own.
    GList* after = gtk_window_list_toplevels();
    for (GList* it = after; it; it = it->next)
      if (!g_list_find(before, it->data)) place(GTK_WINDOW(it->data), parent);
    g_list_free(after);
    g_list_free(before);
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), &dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  const fw_dialog_log log_;
  std::mutex mutex_;
  State state_ = State::Idle;
  std::string failure_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // GTK thread only.
  std::list<std::shared_ptr<OpenDialog>> open_;
};

}  // namespace

struct fw_dialogs {
  explicit fw_dialogs(fw_dialog_log log) : dialogs(log) {}
  GtkDialogs dialogs;
};

namespace {

// create() hands the object over to the caller, whose handle gives it back to destroy().
fw_dialogs* create(fw_dialog_log log) { return std::make_unique<fw_dialogs>(log).release(); }

void show(fw_dialogs* dialogs, const fw_dialog_request* request, fw_dialog_done done,
          void* context) {
  dialogs->dialogs.show(copy_request(*request), Reply(done, context));
}

void stop(fw_dialogs* dialogs) { dialogs->dialogs.stop(); }

void destroy(fw_dialogs* dialogs) { std::unique_ptr<fw_dialogs> owned(dialogs); }

constexpr fw_dialog_api kApi = {FW_DIALOG_MODULE_VERSION, create, show, stop, destroy};

}  // namespace

extern "C" __attribute__((visibility("default"))) const fw_dialog_api* fw_dialog_module() {
  return &kApi;
}
