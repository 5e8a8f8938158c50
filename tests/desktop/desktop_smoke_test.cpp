// The real program under Xvfb, used through its interface the way a person
// does: start a project and create a request, save it, close the program, open it
// again, and find the request there. Elements are found by role and name
// (AT-SPI), text is typed on the X keyboard, and what was stored is read
// back through the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "accessibility.hpp"
#include "desktop_support.hpp"

using namespace std::chrono_literals;
using velkin::test::Accessible;
using velkin::test::application_of;
using velkin::test::Desktop;
using velkin::test::Engine;
using velkin::test::read_file;
using velkin::test::Session;
using velkin::test::wait_for;
using velkin::test::XServer;
using velkin::test::XWindow;
using json = nlohmann::json;

namespace {

// The request named `name` of the only project and that project's stored
// tabs, read through the engine while the program runs; nullopt until both
// are there.
std::optional<std::pair<json, json>> stored_request(const std::filesystem::path& data_dir, const std::string& name) {
  Engine engine(data_dir);
  json projects = engine.call("projects.list").value("ok", json());
  std::optional<std::pair<json, json>> out;
  if (projects.is_array() && projects.size() == 1) {
    std::string project = projects[0].value("id", "");
    json nodes = engine.call("nodes.list", {{"projectId", project}}).value("ok", json::array());
    json tabs = engine.call("kv.get", {{"key", "tabs:" + project}}).value("ok", json());
    for (const auto& n : nodes)
      if (n.value("kind", "") == "request" && n.value("name", "") == name && tabs.is_object()) out = {n, tabs};
  }
  engine.finish();
  return out;
}

// Types into a text field and waits until it shows the text.
bool type_into(XServer& x, XWindow window, const Accessible& field, const std::string& text) {
  x.focus(window);
  if (!field.focus()) return false;
  x.type(text);
  for (int i = 0; i < 150; ++i, std::this_thread::sleep_for(200ms))
    if (field.text() == text) return true;
  return false;
}

}  // namespace

TEST(desktop_smoke, a_request_saved_in_the_interface_is_there_after_a_restart) {
  XServer x;
  ASSERT_NE(x.d(), nullptr) << "no X display";
  Session s;
  const std::string url = "https://shop.test/items";
  {
    Desktop app(s.log(), s.env(), VELKIN_BINARY);
    auto w = x.find_window(app.pid(), 120s);
    ASSERT_TRUE(w) << read_file(s.log());
    Accessible ui = application_of(app.pid(), 120s);
    ASSERT_TRUE(ui) << "the program shows no accessible interface";

    ASSERT_TRUE(wait_for(ui, "push button", "Start an empty project").press()) << ui.dump();
    Accessible ask = wait_for(ui, "dialog", "New project");
    ASSERT_TRUE(ask) << ui.dump();
    Accessible project = wait_for(ask, "entry", "");
    ASSERT_TRUE(type_into(x, *w, project, "Shop")) << "the project name field shows '" << project.text() << "'";
    ASSERT_TRUE(wait_for(ask, "push button", "Create project").press()) << ask.dump();
    ASSERT_TRUE(wait_for(ui, "push button", "New request").press()) << ui.dump();
    Accessible field = wait_for(ui, "entry", "URL");
    ASSERT_TRUE(field) << ui.dump();
    ASSERT_TRUE(type_into(x, *w, field, url)) << "the URL field shows '" << field.text() << "'";
    ASSERT_TRUE(wait_for(ui, "push button", "Save").press()) << ui.dump();
    Accessible dialog = wait_for(ui, "dialog", "Save request");
    ASSERT_TRUE(dialog) << ui.dump();
    Accessible name = wait_for(dialog, "entry", "");
    ASSERT_TRUE(type_into(x, *w, name, "List items")) << "the name field shows '" << name.text() << "'";
    ASSERT_TRUE(wait_for(dialog, "push button", "Save request").press()) << dialog.dump();
    ASSERT_TRUE(wait_for(ui, "page tab", "List items")) << ui.dump();

    // Stored, and its tab remembered, before the program closes.
    std::optional<std::pair<json, json>> stored;
    for (int i = 0; i < 60 && !stored; ++i) {
      stored = stored_request(s.data_dir(), "List items");
      if (stored &&
          stored->second.value("tabs", json::array()).dump().find(stored->first.value("id", "")) == std::string::npos)
        stored.reset();
      if (!stored) std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(stored) << read_file(s.log());
    EXPECT_EQ(stored->first["data"]["url"], url);
    EXPECT_EQ(stored->first["data"]["method"], "GET");

    x.close(*w);
    ASSERT_EQ(app.wait(60s), 0) << read_file(s.log());
  }
  {
    Desktop app(s.log(), s.env(), VELKIN_BINARY);
    auto w = x.find_window(app.pid(), 120s);
    ASSERT_TRUE(w) << read_file(s.log());
    Accessible ui = application_of(app.pid(), 120s);
    ASSERT_TRUE(ui) << "the program shows no accessible interface";
    ASSERT_TRUE(wait_for(ui, "page tab", "List items")) << ui.dump();
    Accessible field = wait_for(ui, "entry", "URL");
    ASSERT_TRUE(field) << ui.dump();
    for (int i = 0; i < 150 && field.text() != url; ++i) std::this_thread::sleep_for(200ms);
    EXPECT_EQ(field.text(), url);
    x.close(*w);
    EXPECT_EQ(app.wait(60s), 0) << read_file(s.log());
  }
}
