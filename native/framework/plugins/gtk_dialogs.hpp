#pragma once

#include <memory>

#include "framework/plugins/dialog_plugin.hpp"

namespace fw::plugins {

// The desktop's own dialogs through GTK 3: GtkFileChooserNative for saving (the desktop's file
// chooser portal where one runs, else GTK's own dialog) and GtkMessageDialog for messages and
// questions. Every GTK call happens on one thread, started with the first dialog and ended by
// stop(). Each dialog is made transient for the window named by the request's parent, so the
// window manager keeps it above that window and centred on it; without a parent it is kept above
// everything, centred on the screen.
std::shared_ptr<DialogBackend> make_gtk_dialogs();

}  // namespace fw::plugins
