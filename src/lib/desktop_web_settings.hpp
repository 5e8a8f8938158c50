#pragma once
// What the desktop web view is given. The interface is one page of our own,
// served from the application's scheme: it never navigates back or forward,
// loads nothing from the network, plays no media, draws no WebGL, keeps its
// preferences in local storage and nothing in IndexedDB. Everything it does
// not use stays off, so the web process neither loads nor keeps it.
#include <webkit2/webkit2.h>

namespace velkin {

// The context the window's web view runs in: no memory or page cache (one
// local document, reloaded only when the application restarts).
WebKitWebContext* make_web_context();

// Turns off in `settings` what the page does not use; `gpu` says whether
// accelerated compositing may stay on.
void apply_web_settings(WebKitSettings* settings, bool gpu);

}  // namespace velkin
