#pragma once
// Test support: a running program's interface as assistive technology sees
// it (AT-SPI), so tests find what they press and read by role and name, the
// way a user does, rather than by position on the screen.
#include <chrono>
#include <string>

struct _AtspiAccessible;

namespace velkin::test {

// One element of the tree (a window, a button, a text field, …); empty when
// a search found nothing. Move-only.
class Accessible {
 public:
  Accessible() = default;
  explicit Accessible(_AtspiAccessible* a) : a_(a) {}
  ~Accessible();
  Accessible(Accessible&& o) noexcept : a_(o.a_) { o.a_ = nullptr; }
  Accessible& operator=(Accessible&& o) noexcept;
  Accessible(const Accessible&) = delete;
  Accessible& operator=(const Accessible&) = delete;

  explicit operator bool() const { return a_ != nullptr; }
  // The role's name as AT-SPI spells it ("push button", "entry", "dialog", "page tab", …).
  std::string role() const;
  std::string name() const;
  // The text it shows (for a text field, its value).
  std::string text() const;
  // Runs its first action (a button's press); false when it has none or that failed.
  bool press() const;
  // Moves the keyboard focus to it.
  bool focus() const;
  // The first element of its subtree (itself included, depth first) with
  // this role whose name contains `name`.
  Accessible find(const std::string& role, const std::string& name = "") const;
  // The tree as indented "[role] 'name'" lines, for failure messages.
  std::string dump(int depth = 0) const;

 private:
  friend Accessible application_of(int pid, std::chrono::seconds limit);

  _AtspiAccessible* a_ = nullptr;
};

// The application of process `pid`, once it shows up within `limit`.
Accessible application_of(int pid, std::chrono::seconds limit);

// Searches `root` until an element with `role` and a name containing `name`
// shows up within `limit`.
Accessible wait_for(const Accessible& root, const std::string& role, const std::string& name,
                    std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace velkin::test
