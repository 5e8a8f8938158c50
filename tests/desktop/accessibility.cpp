/*
 * Reads and drives another program's interface through AT-SPI. Each Accessible owns one GObject
 * reference, which its destructor drops, so a result stays valid after the element it was found
 * from is gone. application_of picks the program out of the desktop by process id, and find then
 * walks down from there. wait_for repeats find on the same root until a match shows up or the time
 * is over.
 */
#include "accessibility.hpp"

#include <atspi/atspi.h>

#include <thread>

using namespace std::chrono_literals;

namespace velkin::test {

namespace {

// AT-SPI reports failures through GError; a failed query reads as empty.
struct Error {
  // GLib expects an error location to be null when a call starts, so calls that may fail after one
  // another in a loop get an Error each.
  GError* e = nullptr;
  ~Error() { g_clear_error(&e); }
  GError** out() { return &e; }
  explicit operator bool() const { return e != nullptr; }
};

// Takes over the string AT-SPI allocated: it is copied, then freed with g_free. Null, as after a
// failed call, becomes an empty string.
std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

Accessible::~Accessible() {
  if (a_) g_object_unref(a_);
}

// The reference held so far is dropped first, so the self-assignment check keeps an object from
// releasing the element it is about to keep.
Accessible& Accessible::operator=(Accessible&& o) noexcept {
  if (this != &o) {
    if (a_) g_object_unref(a_);
    a_ = o.a_;
    o.a_ = nullptr;
  }
  return *this;
}

std::string Accessible::role() const {
  Error err;
  return a_ ? take(atspi_accessible_get_role_name(a_, err.out())) : "";
}

std::string Accessible::name() const {
  Error err;
  return a_ ? take(atspi_accessible_get_name(a_, err.out())) : "";
}

std::string Accessible::text() const {
  AtspiText* text = a_ ? atspi_accessible_get_text_iface(a_) : nullptr;
  if (!text) return "";
  Error err;
  // The range to read is 0 to the character count, so a failed count skips the read. The interface
  // pointer is a reference of its own and is released on both paths.
  gint count = atspi_text_get_character_count(text, err.out());
  std::string out = err ? "" : take(atspi_text_get_text(text, 0, count, err.out()));
  g_object_unref(text);
  return out;
}

bool Accessible::press() const {
  AtspiAction* action = a_ ? atspi_accessible_get_action_iface(a_) : nullptr;
  if (!action) return false;
  Error err;
  bool done = atspi_action_do_action(action, 0, err.out()) && !err;
  g_object_unref(action);
  return done;
}

bool Accessible::focus() const {
  AtspiComponent* component = a_ ? atspi_accessible_get_component_iface(a_) : nullptr;
  if (!component) return false;
  Error err;
  bool done = atspi_component_grab_focus(component, err.out()) && !err;
  g_object_unref(component);
  return done;
}

Accessible Accessible::find(const std::string& role, const std::string& name) const {
  if (!a_) return {};
  // An empty name matches whatever the element is called, since searching for "" succeeds at
  // position 0. The match takes an extra reference because this object and the returned one each
  // release theirs.
  if (this->role() == role && this->name().find(name) != std::string::npos) {
    return Accessible(static_cast<AtspiAccessible*>(g_object_ref(a_)));
  }
  Error err;
  gint n = atspi_accessible_get_child_count(a_, err.out());
  for (gint i = 0; !err && i < n; ++i) {
    Error child_err;
    Accessible child(atspi_accessible_get_child_at_index(a_, i, child_err.out()));
    // A child that can't be read is skipped, and the search goes on with its siblings.
    if (child_err) continue;
    if (Accessible found = child.find(role, name)) return found;
  }
  return {};
}

std::string Accessible::dump(int depth) const {
  if (!a_) return "";
  std::string out = std::string(depth * 2, ' ') + "[" + role() + "] '" + name() + "'\n";
  Error err;
  gint n = atspi_accessible_get_child_count(a_, err.out());
  for (gint i = 0; !err && i < n; ++i) {
    Error child_err;
    Accessible child(atspi_accessible_get_child_at_index(a_, i, child_err.out()));
    if (!child_err) out += child.dump(depth + 1);
  }
  return out;
}

Accessible application_of(int pid, std::chrono::seconds limit) {
  atspi_init();
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    Accessible desktop(atspi_get_desktop(0));
    Error err;
    gint n = atspi_accessible_get_child_count(desktop.a_, err.out());
    for (gint i = 0; !err && i < n; ++i) {
      Error child_err;
      Accessible app(atspi_accessible_get_child_at_index(desktop.a_, i, child_err.out()));
      if (child_err || !app) continue;
      Error pid_err;
      guint owner = atspi_accessible_get_process_id(app.a_, pid_err.out());
      if (!pid_err && owner == static_cast<guint>(pid)) return app;
    }
    // The deadline is checked after a full pass, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() > until) return {};
    std::this_thread::sleep_for(200ms);
  }
}

Accessible wait_for(const Accessible& root, const std::string& role, const std::string& name,
                    std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (Accessible found = root.find(role, name)) return found;
    if (std::chrono::steady_clock::now() > until) return {};
    std::this_thread::sleep_for(200ms);
  }
}

}  // namespace velkin::test
