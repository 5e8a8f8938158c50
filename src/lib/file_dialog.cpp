/*
 * Builds a native GTK chooser from the page's JSON arguments and answers the page once the user
 * closes it. The function returns as soon as the dialog is shown; the response handler runs later
 * from the main loop, sends the answer and frees what the dialog needed. Until then a
 * heap-allocated Pending keeps the answer and the dialog together.
 */
#include "lib/file_dialog.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "base/ascii.hpp"
#include "lib/commands.hpp"
#include "lib/gtk_glue.hpp"

namespace velkin {

void show_file_dialog(GtkWindow* parent, const json& args, bool save, Answer answer) {
  // An argument of the wrong type counts as absent, so a malformed title falls back to the default
  // instead of failing the call.
  auto text_arg = [&](const char* name) -> std::optional<std::string> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // "directory" has no effect on a save dialog, which needs a file name.
  bool directory =
      !save && args.contains("directory") && args["directory"].is_boolean() && args["directory"].get<bool>();
  std::string title = text_arg("title").value_or(save ? "Save" : directory ? "Choose a folder" : "Open");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Filters describe files, so a folder chooser gets none.
  if (auto it = args.find("filters"); it != args.end() && it->is_array() && !directory) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
      gtk_file_filter_set_name(filter, name.c_str());
      bool any = false;
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& e : f["extensions"]) {
          if (!e.is_string()) continue;
          std::string ext = e.get<std::string>();
          // A "*" or empty extension means any file; going through the other branch, "*" would
          // become "*.*" and miss names without a dot.
          if (ext == "*" || ext.empty()) {
            gtk_file_filter_add_pattern(filter, "*");
          } else {
            // Patterns match letter case exactly; offer both common forms.
            std::string lower = ascii_lower(ext), upper = ext;
            // toupper is undefined for negative values, hence the detour through unsigned char.
            // "Png" ends up as the patterns "*.Png", "*.png" and "*.PNG".
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
            gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
          }
          any = true;
        }
      }
      // A filter without patterns would match nothing and show an empty list, so it is dropped. A
      // new filter has a floating reference: ref_sink takes it over and unref then frees the
      // filter, while an added filter belongs to the chooser.
      if (any)
        gtk_file_chooser_add_filter(chooser, filter);
      else
        g_object_unref(g_object_ref_sink(filter));
    }
  }
  if (auto path = text_arg("defaultPath")) {
    std::filesystem::path p(*path);
    // For a save, "/tmp/report.txt" opens /tmp with "report.txt" filled in; if the folder does not
    // exist, only the name is used. An open dialog uses the path only when it is an existing
    // folder.
    if (save) {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path()))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (std::filesystem::is_directory(p)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    }
  }
  struct Pending {
    Answer answer;
    GtkFileChooserNative* dialog;
  };
  // Owned by the response handler, which deletes it; the answer is moved in because this function
  // returns before the user responds.
  auto* pending = new Pending{std::move(answer), dialog};
  g_signal_connect(dialog, "response", to_callback(+[](GtkNativeDialog*, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // Stays null unless the user accepts and the chooser yields a local file
                     // name, so cancelling and closing the dialog give the same answer.
                     json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(p->dialog));
                       if (file) {
                         result = std::string(file);
                         g_free(file);
                       }
                     }
                     p->answer->send(answer_ok(result));
                     // GTK does not own native dialogs, so this drops the reference that
                     // gtk_file_chooser_native_new returned.
                     g_object_unref(p->dialog);
                     delete p;
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace velkin
