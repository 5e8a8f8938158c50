/*
 * Assembles the fixed settings the window and page are built from. The caller blocks while a
 * helper thread fills a slot on the caller's stack, then moves the result out.
 */
#include "lib/desktop_context.hpp"

#include <pthread.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include "base/ascii.hpp"
#include "content_security_policy.hpp"
#include "dispatch/data_dir.hpp"

namespace velkin {

// Letter case is ignored, so "Overlay" is compared as "overlay" and matches; unknown text falls
// back to Visible.
TitleBarStyle parse_title_bar_style(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "transparent") return TitleBarStyle::Transparent;
  if (lower == "overlay") return TitleBarStyle::Overlay;
  return TitleBarStyle::Visible;
}

namespace {

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Velkin";
  c.version = VELKIN_VERSION;
  c.identifier = app_identifier();
  c.description = "Velkin \u2014 local-first API workspace";
  c.window = WindowConfig{"main", "index.html", "Velkin", 1440.0, 900.0, 960.0, 600.0, parse_title_bar_style("Overlay"),
                          true,   false};
  c.content_security_policy = kContentSecurityPolicy;
  c.assets = &embedded_assets();
  return c;
}

}  // namespace

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << "velkin: fatal error: " << message << "\n" << std::flush;
  // Skips exit handlers and static destructors, hence the explicit flush above.
  _exit(101);
}

AppContext build_context_on_thread() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        // Linux allows 15 characters plus the terminator; this name has 14.
        pthread_setname_np(pthread_self(), "create-context");
        auto* j = static_cast<Job*>(data);
        // An exception must not leave a thread's start routine; a failure just leaves the slot
        // empty, which is checked after the join.
        try {
          j->context = build_app_context();
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  // The thread writes into this frame's job, so nothing may read it or return earlier.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "velkin: the generated context failed during its creation\n" << std::flush;
    _exit(101);
  }
  return std::move(*job.context);
}

}  // namespace velkin
