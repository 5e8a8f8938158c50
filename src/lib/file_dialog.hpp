#pragma once
// The system's file chooser for the page's open and save dialogs.
#include <gtk/gtk.h>

#include "base/json_text.hpp"
#include "lib/page_bridge.hpp"

namespace velkin {

// Shows a modal chooser over `parent` with the page's arguments ("title",
// "directory", "filters" of {name, extensions}, "defaultPath") and answers the
// chosen path, or null when the user cancels.
void show_file_dialog(GtkWindow* parent, const json& args, bool save, Answer answer);

}  // namespace velkin
