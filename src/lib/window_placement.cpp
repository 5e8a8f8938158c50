/*
 * Applies a saved record to a GTK window, follows the window through two signal handlers, and
 * writes the record back. restore() and the configure handler fill geometry_, while the state
 * handler sets the two flags that decide whether geometry_ may change; save() joins both into one
 * record. The handlers get the WindowPlacement as a raw pointer, so it must keep its address and
 * outlive the signals of the window it tracks.
 */
#include "lib/window_placement.hpp"

#include <gtk/gtk.h>

#include <iostream>
#include <vector>

#include "lib/gtk_glue.hpp"

namespace velkin {

namespace {

// Monitors with an empty work area are skipped, so the result can be empty; fit_to_screens() then
// applies only the minimum size and drops a saved position.
std::vector<Rect> workareas(GdkDisplay* display) {
  std::vector<Rect> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    if (r.width > 0 && r.height > 0) out.push_back(Rect{r.x, r.y, r.width, r.height});
  }
  return out;
}

}  // namespace

void WindowPlacement::restore(GtkWindow* window, int width, int height, int min_width, int min_height) {
  geometry_.width = width;
  geometry_.height = height;
  auto states = load_window_states(data_dir_ / kWindowStateFile);
  auto it = states.find(name_);
  if (it == states.end()) {
    gtk_window_set_default_size(window, geometry_.width, geometry_.height);
    return;
  }
  WindowState s =
      fit_to_screens(it->second, workareas(gtk_widget_get_display(GTK_WIDGET(window))), min_width, min_height);
  // maximized_ and fullscreen_ are not set from the record: they change only when a
  // window-state-event reports that the requests below took effect.
  geometry_ = s;
  if (!s.decorated) gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, s.width, s.height);
  if (s.has_position) gtk_window_move(window, s.x, s.y);
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
}

void WindowPlacement::track(GtkWindow* window) {
  g_signal_connect(window, "configure-event",
                   to_callback(+[](GtkWidget* w, GdkEventConfigure*, gpointer data) -> gboolean {
                     auto* self = static_cast<WindowPlacement*>(data);
                     // In these states the reported size is that of the enlarged window; storing
                     // it would lose the size to go back to.
                     if (self->maximized_ || self->fullscreen_) return FALSE;
                     gint width = 0, height = 0, x = 0, y = 0;
                     gtk_window_get_size(GTK_WINDOW(w), &width, &height);
                     gtk_window_get_position(GTK_WINDOW(w), &x, &y);
                     self->geometry_.width = width;
                     self->geometry_.height = height;
                     self->geometry_.x = x;
                     self->geometry_.y = y;
                     self->geometry_.has_position = true;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "window-state-event",
                   to_callback(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     auto* self = static_cast<WindowPlacement*>(data);
                     // new_window_state holds the whole state and not just what changed, so both
                     // flags can be set afresh from each event.
                     self->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     self->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     return FALSE;
                   }),
                   this);
}

void WindowPlacement::save(GtkWindow* window) {
  // The window is asked once more here, so the record is right even if no configure-event has come
  // in yet.
  if (!maximized_ && !fullscreen_) {
    gint width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    geometry_.width = width;
    geometry_.height = height;
    geometry_.x = x;
    geometry_.y = y;
    geometry_.has_position = true;
  } else if (!geometry_.has_position) {
    // Opened maximised or full screen without a usable saved place: the
    // place it has now stands for it.
    gtk_window_get_position(window, &geometry_.x, &geometry_.y);
    geometry_.has_position = true;
  }
  WindowState s = geometry_;
  s.prev_x = s.x;
  s.prev_y = s.y;
  s.maximized = maximized_;
  s.fullscreen = fullscreen_;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  s.decorated = gtk_window_get_decorated(window);
  auto file = data_dir_ / kWindowStateFile;
  // The file is read again and only this window's entry is replaced, which keeps the records of
  // windows with other names.
  auto states = load_window_states(file);
  states[name_] = s;
  try {
    save_window_states(file, states);
  } catch (const AppError& e) {
    std::cerr << "velkin: couldn't save the window state: " << format_app_error(e) << "\n";
  }
}

}  // namespace velkin
