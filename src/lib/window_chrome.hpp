#pragma once
// The window's frame when the page draws its own title bar: the close,
// minimise and maximise buttons floating over the page, how much of the title
// bar they cover, moves begun from the page, and the window's icon.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/assets.hpp"

namespace velkin {

// Adds the buttons over `overlay` on the sides the desktop's button layout
// names; they act on `window`.
void add_window_buttons(GtkWidget* overlay, GtkWindow* window);

// Tells the page (as the CSS variables --velkin-window-buttons-left and
// --velkin-window-buttons-right) how much of its title bar the buttons cover.
void add_window_button_insets(WebKitUserContentManager* content);

void toggle_maximize(GtkWindow* window);

// Window moves begun from the page's own title bar: remembers the primary
// button press in the view that began one.
class TitleBarDrag {
 public:
  void attach(WebKitWebView* view);
  // Starts a move of `window` from the remembered press, else from where the
  // pointer is now.
  void start(GtkWindow* window);

 private:
  bool valid_ = false;
  int button_ = 1;
  double x_root_ = 0, y_root_ = 0;
  guint32 time_ = 0;
};

// The page icon as rendered at build time ("/32.png" and "/128.png" of
// `icons`, see window_icon_assets()) as the window's icon: PNG only, so that
// no SVG decoder is loaded for it.
void set_window_icon(GtkWindow* window, const AssetTable& icons);

}  // namespace velkin
