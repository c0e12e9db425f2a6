#pragma once

#include <filesystem>
#include <memory>

#include "framework/plugins/dialog_plugin.hpp"

namespace fw::plugins {

// The desktop's own dialogs through GTK 3 (framework/modules/gtk_dialog_module.cpp). GTK comes
// with its module, loaded on the first dialog rather than with the program, from beside the
// running executable. While the module cannot be loaded, each dialog fails with the reason.
std::shared_ptr<DialogBackend> make_gtk_dialogs();

// Dialogs from the dialogs module (framework/modules/dialog_module.h) at `module`.
std::shared_ptr<DialogBackend> make_module_dialogs(std::filesystem::path module);

}  // namespace fw::plugins
