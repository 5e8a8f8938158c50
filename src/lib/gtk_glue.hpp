#pragma once
// Small bridges between C++ and the GLib main loop: running work on the GTK
// main thread, and plain functions as signal handlers.
#include <glib-object.h>

#include <functional>
#include <utility>

namespace velkin {

// A plain function (or captureless lambda) as a signal handler.
template <typename F>
GCallback to_callback(F* f) {
  return reinterpret_cast<GCallback>(f);
}

// Runs `fn` on the GTK main thread (from any thread).
inline void on_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velkin
