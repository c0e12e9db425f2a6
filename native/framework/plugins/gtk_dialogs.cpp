#include "framework/plugins/gtk_dialogs.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/log.hpp"

// GDK's X11 header brings Xlib's macros (Status, None, Bool, True, False): it goes last, and none
// of those names is used below.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace fw::plugins {
namespace {

constexpr const char* kTarget = "fw::dialog";
constexpr const char* kParentKey = "fw-dialog-parent";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

class GtkDialogs;

// A dialog on screen. Touched only on the GTK thread, from its opening to its answer.
struct OpenDialog {
  GtkDialogs* owner = nullptr;
  DialogKind kind = DialogKind::Message;
  DialogBackend::Done done;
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

GtkMessageType message_type(const DialogRequest& request) {
  switch (request.level) {
    case MessageLevel::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageLevel::Error:
      return GTK_MESSAGE_ERROR;
    case MessageLevel::Info:
      break;
  }
  return request.kind == DialogKind::Message ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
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

class GtkDialogs final : public DialogBackend {
 public:
  ~GtkDialogs() override { stop(); }

  void show(DialogRequest request, Done done) override {
    std::unique_lock lock(mutex_);
    if (state_ == State::Idle) start();
    if (state_ == State::Failed || state_ == State::Stopped) {
      const std::string why = state_ == State::Stopped ? std::string(kStopping) : failure_;
      lock.unlock();
      return done(make_error(why));
    }
    // Queued on GTK's context, which the GTK thread runs once GTK is up.
    post([this, request = std::move(request), done = std::move(done)]() mutable {
      open(std::move(request), std::move(done));
    });
  }

  void stop() override {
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
  void answer(OpenDialog* dialog, Result<Json> outcome) {
    if (dialog->answered) return;
    dialog->answered = true;
    dialog->done(std::move(outcome));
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
  static constexpr std::string_view kStopping =
      "The dialog was closed: the application is stopping";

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
      if (!up) failure_ = "The desktop's dialogs cannot be shown: no display could be opened";
    }
    if (up) {
      log::info(kTarget, "the desktop's dialogs are ready");
      g_main_loop_run(loop);
    } else {
      log::error(kTarget, "cannot start GTK: no display could be opened");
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
      answer(dialog.get(), make_error(std::string(kStopping)));
    }
    std::lock_guard lock(mutex_);
    if (loop_) g_main_loop_quit(loop_);
  }

  void forget(OpenDialog* dialog) {
    open_.remove_if([dialog](const auto& open) { return open.get() == dialog; });
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return state_ != State::Running;
  }

  void open(DialogRequest request, Done done) {
    if (stopping()) {
      std::string why;
      {
        std::lock_guard lock(mutex_);
        why = state_ == State::Failed ? failure_ : std::string(kStopping);
      }
      return done(make_error(why));
    }
    auto dialog = std::make_shared<OpenDialog>();
    dialog->owner = this;
    dialog->kind = request.kind;
    dialog->done = std::move(done);
    open_.push_back(dialog);
    const GRef<GdkWindow> parent = foreign_parent(request.parent);
    if (request.kind == DialogKind::Save)
      open_save(*dialog, request, parent.get());
    else
      open_message(*dialog, request, parent.get());
  }

  static void on_message_response(GtkDialog* /*box*/, gint response, gpointer data) {
    auto* dialog = static_cast<OpenDialog*>(data);
    const bool confirmed = response == GTK_RESPONSE_OK;
    dialog->owner->answer(dialog,
                          dialog->kind == DialogKind::Message ? Json(nullptr) : Json(confirmed));
  }

  static void on_save_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* dialog = static_cast<OpenDialog*>(data);
    Json chosen = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::unique_ptr<char, GFree> file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
      if (file) chosen = std::string(file.get());
    }
    dialog->owner->answer(dialog, std::move(chosen));
  }

  void open_message(OpenDialog& dialog, const DialogRequest& request, GdkWindow* parent) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(request),
                                            GTK_BUTTONS_NONE, "%s", request.message.c_str());
    dialog.message_box = box;
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
    const bool ask = request.kind == DialogKind::Ask;
    if (request.kind != DialogKind::Message)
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

  void open_save(OpenDialog& dialog, const DialogRequest& request, GdkWindow* parent) {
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

  std::mutex mutex_;
  State state_ = State::Idle;
  std::string failure_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // GTK thread only.
  std::list<std::shared_ptr<OpenDialog>> open_;
};

}  // namespace

std::shared_ptr<DialogBackend> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace fw::plugins
