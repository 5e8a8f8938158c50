/*
 * Gives a window without a normal title bar its buttons, dragging and icon. The desktop's button
 * layout is read once for the buttons laid over the page and once for the CSS variables that tell
 * the page how much room they take, so both calls have to see the same setting to agree. Dragging
 * works in two steps: TitleBarDrag remembers the last primary press on the web view, and start
 * hands it to the window manager.
 */
#include "lib/window_chrome.hpp"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "lib/gtk_glue.hpp"

namespace velkin {

namespace {

struct ButtonLayout {
  std::vector<std::string> left, right;
};

// Which of the close, minimise and maximise buttons go on which side, after
// the desktop's own button layout.
ButtonLayout window_button_layout() {
  gchar* layout = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
  std::string text = layout ? layout : "";
  g_free(layout);
  // Names before the colon belong to the left side, those after it to the right; text without a
  // colon is all left. "appmenu:minimize,close" gives an empty left side, as unknown names are
  // dropped, and two buttons on the right.
  size_t colon = text.find(':');
  std::string sides[2] = {colon == std::string::npos ? text : text.substr(0, colon),
                          colon == std::string::npos ? "" : text.substr(colon + 1)};
  auto names = [](const std::string& side) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes size() so that a last empty piece is still read; it matches no button
    // name, and start then moves past the end.
    while (start <= side.size()) {
      size_t end = side.find(',', start);
      if (end == std::string::npos) end = side.size();
      std::string name = side.substr(start, end - start);
      if (name == "close" || name == "minimize" || name == "maximize") out.push_back(name);
      start = end + 1;
    }
    return out;
  };
  ButtonLayout out{names(sides[0]), names(sides[1])};
  // A layout naming none of the three buttons would leave the window without a way to close it, so
  // the usual set is used.
  if (out.left.empty() && out.right.empty()) out.right = {"minimize", "maximize", "close"};
  return out;
}

// Room taken by a row of buttons: 8 px margins and 32 px a button.
int button_row_width(const std::vector<std::string>& buttons) {
  // The 32 px are the 24 px minimum width plus 2 px padding and 2 px margin on both sides, as set
  // in add_window_buttons' style; change them together. Three buttons take 16 + 96 = 112 px.
  return buttons.empty() ? 0 : 16 + 32 * static_cast<int>(buttons.size());
}

}  // namespace

void add_window_buttons(GtkWidget* overlay, GtkWindow* window) {
  ButtonLayout layout = window_button_layout();

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".velkin-window-buttons button { min-width: 24px; min-height: 24px; padding: 2px; "
                                  "margin: 0 2px; border-radius: 999px; }",
                                  -1, nullptr);
  // The provider applies to the whole screen, hence the class name in its selector. The screen
  // keeps its own reference, so ours is dropped next.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  auto make_box = [&](const std::vector<std::string>& buttons, GtkAlign align) {
    if (buttons.empty()) return;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "velkin-window-buttons");
    // Aligning to a corner keeps the box at its own size; with the default fill it would stretch
    // over the page.
    gtk_widget_set_halign(box, align);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    gtk_widget_set_margin_top(box, 8);
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 8);
    for (const auto& name : buttons) {
      std::string icon = "window-" + name + "-symbolic";
      GtkWidget* button = gtk_button_new_from_icon_name(icon.c_str(), GTK_ICON_SIZE_MENU);
      // Clicking a button leaves the keyboard focus in the page.
      gtk_widget_set_can_focus(button, FALSE);
      gtk_style_context_add_class(gtk_widget_get_style_context(button), "titlebutton");
      gtk_style_context_add_class(gtk_widget_get_style_context(button), name.c_str());
      const char* tip = name == "close" ? "Close" : name == "minimize" ? "Minimize" : "Maximize";
      gtk_widget_set_tooltip_text(button, tip);
      // The swapped connection passes the window as the first argument, so functions taking a
      // GtkWindow serve as handlers directly.
      if (name == "close")
        g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_window_close), window);
      else if (name == "minimize")
        g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_window_iconify), window);
      else
        g_signal_connect_swapped(button, "clicked", G_CALLBACK(toggle_maximize), window);
      gtk_container_add(GTK_CONTAINER(box), button);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
  };
  make_box(layout.left, GTK_ALIGN_START);
  make_box(layout.right, GTK_ALIGN_END);
}

// The widths are computed when this is called; a later change of the desktop's layout does not
// update them.
void add_window_button_insets(WebKitUserContentManager* content) {
  ButtonLayout layout = window_button_layout();
  std::string css = ":root { --velkin-window-buttons-left: " + std::to_string(button_row_width(layout.left)) +
                    "px; --velkin-window-buttons-right: " + std::to_string(button_row_width(layout.right)) + "px; }";
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

// The handlers hold a plain pointer to this object, which must therefore outlive the view's
// signals. Both return FALSE, so the page still receives the presses and releases.
void TitleBarDrag::attach(WebKitWebView* view) {
  g_signal_connect(view, "button-press-event",
                   to_callback(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto* self = static_cast<TitleBarDrag*>(data);
                     // The second press of a double click also arrives as GDK_2BUTTON_PRESS, which
                     // is not recorded.
                     if (e->type == GDK_BUTTON_PRESS && e->button == 1) {
                       self->valid_ = true;
                       self->button_ = static_cast<int>(e->button);
                       self->x_root_ = e->x_root;
                       self->y_root_ = e->y_root;
                       self->time_ = e->time;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "button-release-event",
                   to_callback(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     // Once the button is up, the stored press no longer describes a drag that
                     // could begin.
                     if (e->button == 1) static_cast<TitleBarDrag*>(data)->valid_ = false;
                     return FALSE;
                   }),
                   this);
}

void TitleBarDrag::start(GtkWindow* window) {
  if (valid_) {
    // The window manager is given the button, position and time of the original press, so the move
    // continues from where the user took hold.
    gtk_window_begin_move_drag(window, button_, static_cast<gint>(x_root_), static_cast<gint>(y_root_), time_);
    // Each press starts at most one move.
    valid_ = false;
    return;
  }
  // Without a stored press the move starts from the pointer's present position, as if button 1
  // were held. With no seat or pointer nothing happens.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void set_window_icon(GtkWindow* window, const AssetTable& icons) {
  GList* list = nullptr;
  for (const char* path : {"/32.png", "/128.png"}) {
    const EmbeddedFile* file = icons.find(path);
    auto png = file ? decompress_asset(*file) : std::nullopt;
    // An icon that is missing or cannot be unpacked is skipped, and the other size is still used.
    if (!png) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
    // Closed even after a failed write, since a loader must be closed before its last reference
    // goes.
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf, so the list takes a reference of its own before the loader is
    // released.
    if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  // If no icon could be loaded, the window's present icon is left alone. GTK holds its own
  // references, so the list is freed afterwards.
  if (list) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace velkin
