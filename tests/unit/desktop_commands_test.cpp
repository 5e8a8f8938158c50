// The desktop host's command names, call texts, link scope, command-line
// installer and window geometry rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/commands.hpp"
#include "base/shell_path.hpp"
#include "lib/window_state.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

namespace {

// Returns the bytes unchanged. A file that cannot be opened gives an empty string and no error, so
// a missing file looks like an empty one.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Copies the old value before the change, because setenv() may invalidate what getenv()
  // returned. A value of nullopt removes the variable. Only the pointer to the name is kept, so
  // the name must outlive the object; string literals do.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // A variable that was unset before is unset again, not left empty. Nested objects for one name,
  // like those for HOME in the install test, unwind in reverse order, each restoring the value it
  // found.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(desktop_router, routes_exact_names_only) {
  const std::pair<const char*, Command> known[] = {
      {"rpc", Command::Rpc},
      {"cli_install", Command::CliInstall},
      {"cli_secret_access", Command::CliSecretAccess},
      {"set_cli_secret_access", Command::SetCliSecretAccess},
      {"app:version", Command::AppVersion},
      {"window:start_drag", Command::WindowStartDrag},
      {"window:toggle_maximize", Command::WindowToggleMaximize},
      {"clipboard:write_text", Command::ClipboardWriteText},
      {"dialog:open", Command::DialogOpen},
      {"dialog:save", Command::DialogSave},
      {"opener:open_url", Command::OpenerOpenUrl},
      {"process:restart", Command::ProcessRestart},
      {"updater:check", Command::UpdaterCheck},
      {"updater:download_and_install", Command::UpdaterDownloadAndInstall},
      {"feedback:send", Command::FeedbackSend},
  };
  for (const auto& [name, command] : known) EXPECT_EQ(route_command(name), command) << name;
  for (const char* name :
       {"rpcx", "rpc ", " rpc", "RPC", "Rpc", "rp", "", "cli_install2", "cli_secret_accesS", "process:exit", "app:exit",
        "window:close", "clipboard:read_text", "dialog:message", "opener:reveal", "shell:open"})
    EXPECT_FALSE(route_command(name)) << name;
  // The explicit length keeps the NUL and the x in the view. Built from a plain C string, it would
  // end after "rpc" and match a known command.
  EXPECT_FALSE(route_command(std::string_view("rpc\0x", 5)));
  EXPECT_EQ(command_not_found("rpcx"), "command rpcx not found");
}

TEST(desktop_router, reads_calls_and_writes_answers) {
  std::string error;
  auto call = parse_host_call(R"({"args":{"method":"kv.get","params":{"key":"a"}},"cmd":"rpc"})", error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->cmd, "rpc");
  auto rpc = read_rpc_args(call->args, error);
  ASSERT_TRUE(rpc) << error;
  EXPECT_EQ(rpc->method, "kv.get");
  EXPECT_EQ(rpc->params, (json{{"key", "a"}}));

  // Missing args are an empty object; missing params are null.
  call = parse_host_call(R"({"cmd":"rpc"})", error);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args, json::object());
  rpc = read_rpc_args(json{{"method", "projects.list"}}, error);
  ASSERT_TRUE(rpc);
  EXPECT_TRUE(rpc->params.is_null());

  // Unreadable calls and arguments get the host's own text.
  for (const char* text : {"", "nope", "[]", R"({"cmd":5})", R"({"args":{}})", R"({"args":[1],"cmd":"rpc"})"}) {
    // Cleared for each case, so that text left by an earlier one cannot pass for this one's error.
    error.clear();
    EXPECT_FALSE(parse_host_call(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  for (const json& args : {json::object(), json{{"method", 5}}, json{{"method", nullptr}}}) {
    error.clear();
    EXPECT_FALSE(read_rpc_args(args, error)) << args;
    EXPECT_FALSE(error.empty());
  }
  // The result is an optional, so comparing with false asks for a value that is present and false.
  // EXPECT_FALSE in the next two lines asks for no value at all: the string "true" is not
  // converted, and a missing member has no default.
  EXPECT_EQ(read_bool_arg(json{{"allowed", false}}, "allowed", "set_cli_secret_access", error), false);
  EXPECT_FALSE(read_bool_arg(json{{"allowed", "true"}}, "allowed", "set_cli_secret_access", error));
  EXPECT_FALSE(read_bool_arg(json::object(), "allowed", "set_cli_secret_access", error));

  // Members come out sorted by name, so "a" precedes "b" whatever the order given. An AppError
  // becomes an object with code and message, while a plain JSON value is put under "err" as it is.
  EXPECT_EQ(answer_ok(json{{"b", 1}, {"a", nullptr}}), R"({"ok":{"a":null,"b":1}})");
  EXPECT_EQ(answer_ok(nullptr), R"({"ok":null})");
  EXPECT_EQ(answer_err(AppError("unknown_method", "Unknown method 'x'")),
            R"({"err":{"code":"unknown_method","message":"Unknown method 'x'"}})");
  EXPECT_EQ(answer_err(json("command x not found")), R"({"err":"command x not found"})");
}

TEST(desktop_router, opener_scope) {
  for (const char* url : {"https://example.com/a?b#c", "http://127.0.0.1:8080/", "mailto:team@example.com",
                          "tel:+3312345678", "https://"})
    EXPECT_TRUE(url_in_opener_scope(url)) << url;
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "HTTPS://example.com", " https://example.com",
        "velkin://app/index.html", "data:text/html,x", "smb://host/share", "http:/example.com", ""})
    EXPECT_FALSE(url_in_opener_scope(url)) << url;
}

TEST(desktop_cli, shim_text_quotes_the_script_path) {
  EXPECT_EQ(cli_shim_text("/opt/Velkin/resources/cli/velkin.mjs"),
            "#!/bin/sh\n# Installed by Velkin: the CLI and MCP server bundled with the app.\n"
            "exec node '/opt/Velkin/resources/cli/velkin.mjs' \"$@\"\n");
  std::string text = cli_shim_text("/tmp/it's here/velkin.mjs");
  EXPECT_NE(text.find("exec node '/tmp/it'\\''s here/velkin.mjs' \"$@\"\n"), std::string::npos) << text;

  // The shell hands the exact path to the program it runs.
  TempDir dir;
  // The folder name holds a single quote, double quotes and a $ that the shell would expand
  // outside single quotes. A quote in the path closes the string, adds an escaped quote and opens
  // it again.
  std::filesystem::path odd = dir / "it's a \"dir\" $HOME";
  std::filesystem::create_directories(odd);
  std::string line = cli_shim_text((odd / "velkin.mjs").string());
  // Cuts the quoted path out of the shim: it starts after the ten characters of "exec node " and
  // ends before the arguments. printf %s adds no newline, so the file must equal the path exactly.
  line = line.substr(line.rfind("exec node ") + 10);
  line = line.substr(0, line.find(" \"$@\""));
  std::string cmd = "printf %s " + line + " > '" + (dir / "out").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(dir / "out"), (odd / "velkin.mjs").string());
}

TEST(desktop_cli, writes_the_shim_executable_and_rewrites_it) {
  TempDir dir;
  auto folder = dir / "home/.local/bin";
  // The folder does not exist yet, so the call has to create it with its parents. The second call
  // must replace the old script path, not fail because the file is there.
  auto shim = write_cli_shim(folder, "/opt/a/velkin.mjs");
  EXPECT_EQ(shim, folder / "velkin");
  shim = write_cli_shim(folder, "/opt/b/velkin.mjs");
  EXPECT_EQ(read_file(shim), cli_shim_text("/opt/b/velkin.mjs"));
  struct stat st;
  ASSERT_EQ(::stat(shim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A file where the folder should be.
  std::ofstream(dir / "blocked") << "x";
  try {
    write_cli_shim(dir / "blocked" / "bin", "/opt/a/velkin.mjs");
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "io");
  }
}

// Repeated slashes, a trailing slash and "." make no difference, but case does, and so does a
// missing leading slash. ".." is not resolved: behind a symbolic link it can lead somewhere other
// than the text suggests. An empty entry does not match.
TEST(desktop_cli, compares_path_entries_by_components) {
  EXPECT_TRUE(same_path_components("/home/u/.local/bin", "/home/u/.local/bin"));
  EXPECT_TRUE(same_path_components("/home/u/.local/bin/", "/home/u/.local/bin"));
  EXPECT_TRUE(same_path_components("/home//u/./.local/bin//", "/home/u/.local/bin"));
  EXPECT_FALSE(same_path_components("/home/U/.local/bin", "/home/u/.local/bin"));
  EXPECT_FALSE(same_path_components("home/u/.local/bin", "/home/u/.local/bin"));
  EXPECT_FALSE(same_path_components("/home/u/.local/bin/..", "/home/u/.local"));
  EXPECT_FALSE(same_path_components("", "/home/u/.local/bin"));
}

TEST(desktop_cli, install_reports_the_shim_path_and_what_the_login_path_holds) {
  TempDir dir;
  auto home = dir / "home";
  auto resources = dir / "resources";
  std::filesystem::create_directories(resources / "cli");
  std::ofstream(resources / "cli" / "velkin.mjs") << "// cli\n";
  auto node_dir = dir / "node-bin";
  std::filesystem::create_directories(node_dir);
  // This file is not made executable and is reached through a symbolic link, yet it has to count
  // as node. The directory named node further down must not, so the name alone is not enough.
  std::ofstream(dir / "node-real") << "#!/bin/sh\n";
  std::filesystem::create_symlink(dir / "node-real", node_dir / "node");
  auto folder_node = dir / "folder-node";
  std::filesystem::create_directories(folder_node / "node");
  // A login shell of the test's own that prints a chosen PATH.
  auto shell = dir / "shell";
  auto path_file = dir / "path";
  std::ofstream(shell) << "#!/bin/sh\ncat '" << path_file.string() << "'\n";
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);

  ScopedEnv home_env("HOME", home.string());
  ScopedEnv shell_env("SHELL", shell.string());
  struct Case {
    std::string path;
    bool on_path, node;
  };
  // The first PATH has the shim folder with a trailing slash and a real node. The second has
  // neither, only a directory called node. The third begins with empty entries and writes the shim
  // folder with "/./", which still counts as on the path.
  const Case cases[] = {
      {(home / ".local/bin/").string() + ":" + node_dir.string(), true, true},
      {"/usr/bin/nothing-here:" + folder_node.string(), false, false},
      {"::" + (home / ".local/./bin").string(), true, false},
  };
  for (const auto& c : cases) {
    std::ofstream(path_file, std::ios::trunc) << c.path;
    auto out = cli_install(resources, "");
    // ordered_json keeps members as inserted, so comparing the dumps checks their order as well as
    // their values.
    EXPECT_EQ(out.dump(), nlohmann::ordered_json({{"path", (home / ".local/bin/velkin").string()},
                                                  {"script", (resources / "cli/velkin.mjs").string()},
                                                  {"binDirOnPath", c.on_path},
                                                  {"nodeFound", c.node}})
                              .dump())
        << c.path;
  }
  EXPECT_EQ(read_file(home / ".local/bin/velkin"), cli_shim_text((resources / "cli/velkin.mjs").string()));

  struct Failure {
    std::optional<std::filesystem::path> resources;
    std::optional<std::string> home;
    const char* code;
  };
  const Failure failures[] = {
      {std::nullopt, home.string(), "io"},
      {dir / "elsewhere", home.string(), "not_found"},
      {resources, std::nullopt, "io"},
  };
  for (const auto& f : failures) {
    // Replaces the outer HOME for this round only; for the last case it removes the variable. The
    // outer value is back before the next round starts.
    ScopedEnv h("HOME", f.home);
    try {
      cli_install(f.resources, "no resource folder");
      ADD_FAILURE() << "no error for " << f.code;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, f.code);
      if (!f.home) {
        EXPECT_EQ(e.message, "HOME is not set");
      }
      if (!f.resources) {
        EXPECT_EQ(e.message, "no resource folder");
      }
    }
  }
}

TEST(desktop_cli, login_shell_comes_from_shell_or_defaults_to_sh) {
  ScopedEnv path("PATH", std::string("/own/bin:/usr/bin:/bin"));
  {
    // Set but empty names no program: there is no shell to ask.
    ScopedEnv shell("SHELL", std::string(""));
    EXPECT_EQ(login_shell_path(), std::nullopt);
  }
  {
    // Not UTF-8: the default shell answers.
    ScopedEnv shell("SHELL", std::string("/bin/\xffsh"));
    // Only the presence of an answer is checked, since a machine's startup files can change the
    // PATH a login shell reports.
    EXPECT_TRUE(login_shell_path().has_value());
  }
}

TEST(desktop_window_state, reads_and_writes_the_state_file) {
  TempDir dir;
  auto file = dir / ".window-state.json";
  EXPECT_TRUE(load_window_states(file).empty());
  std::ofstream(file) << "{not json";
  EXPECT_TRUE(load_window_states(file).empty());

  WindowState s;
  s.width = 1200;
  s.height = 800;
  s.x = -20;
  s.y = 30;
  s.prev_x = -20;
  s.prev_y = 30;
  s.has_position = true;
  s.maximized = true;
  save_window_states(file, {{"main", s}});
  // The test never sets visible, decorated or fullscreen, so their values here are the defaults of
  // WindowState. has_position is not written to the file.
  json doc = json::parse(read_file(file));
  EXPECT_EQ(doc, (json{{"main",
                        {{"width", 1200},
                         {"height", 800},
                         {"x", -20},
                         {"y", 30},
                         {"prev_x", -20},
                         {"prev_y", 30},
                         {"maximized", true},
                         {"visible", true},
                         {"decorated", true},
                         {"fullscreen", false}}}}));
  auto back = load_window_states(file);
  // Has to stop the test if the entry is missing, because back["main"] would otherwise insert a
  // default one.
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_EQ(back["main"].x, -20);
  EXPECT_TRUE(back["main"].maximized);
  // Records without a usable size are left out.
  auto parsed = parse_window_states(json{{"a", {{"width", 0}, {"height", 10}}}, {"b", {{"height", 10}}}, {"c", 5}});
  EXPECT_TRUE(parsed.empty());
}

TEST(desktop_window_state, fits_a_saved_state_to_the_screens) {
  const std::vector<Rect> screens = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
  // Sets has_position, so a false in the result can only come from fit_to_screens().
  auto state = [](int x, int y, int w, int h, bool visible = true) {
    WindowState s;
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    s.has_position = true;
    s.visible = visible;
    return s;
  };
  struct Case {
    WindowState in;
    bool keeps_position;
    int width, height;
  };
  // A dropped position does not drop the size. A window at x = -1300 and 1440 wide ends at 140 and
  // keeps its place, while at -1400 it ends at 40 and loses it, so the limit lies between those
  // two. Sizes are raised to 960 x 600 or cut to the larger screen's 1920 x 1040. A window saved
  // as hidden comes back visible.
  const Case cases[] = {
      {state(100, 100, 1440, 900), true, 1440, 900},
      {state(2000, 50, 1100, 700), true, 1100, 700},         // on the second screen
      {state(5000, 5000, 1100, 700), false, 1100, 700},      // beyond every screen
      {state(-1300, 100, 1440, 900), true, 1440, 900},       // mostly off, 140 px still on
      {state(-1400, 100, 1440, 900), false, 1440, 900},      // only 40 px on
      {state(100, -30, 1440, 900), false, 1440, 900},        // its top strip above the screen
      {state(100, 1030, 1440, 900), false, 1440, 900},       // only 10 px of it on the screen
      {state(0, 0, 300, 200), true, 960, 600},               // below the minimum
      {state(0, 0, 8000, 6000), true, 1920, 1040},           // larger than the largest screen
      {state(100, 100, 1440, 900, false), true, 1440, 900},  // saved hidden
  };
  for (const auto& c : cases) {
    WindowState out = fit_to_screens(c.in, screens, 960, 600);
    EXPECT_EQ(out.has_position, c.keeps_position) << c.in.x << "," << c.in.y;
    EXPECT_EQ(out.width, c.width) << c.in.x << "," << c.in.y;
    EXPECT_EQ(out.height, c.height) << c.in.x << "," << c.in.y;
    EXPECT_TRUE(out.visible);
  }
  // Without any screen information the size rules still hold.
  WindowState out = fit_to_screens(state(0, 0, 100, 100), {}, 960, 600);
  EXPECT_EQ(out.width, 960);
  EXPECT_EQ(out.height, 600);
}
