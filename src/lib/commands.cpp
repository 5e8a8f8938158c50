/*
 * Carries out what the page asks of the desktop host. A message is parsed into a HostCall, its
 * name is routed to a Command, the argument readers pick out typed values, and the outcome is
 * wrapped as an "ok" or "err" object. Parsing and argument reading report failure through an empty
 * optional and a text in `error`, while the functions that install the command-line tool or change
 * its access to secrets throw AppError.
 */
#include "lib/commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "base/shell_path.hpp"
#include "store/keychain.hpp"
#include "store/secrets.hpp"

namespace velkin {

std::optional<Command> route_command(std::string_view name) {
  struct Row {
    std::string_view name;
    Command command;
  };
  static constexpr Row rows[] = {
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
  // The match is exact, including case and the prefix before the colon.
  for (const auto& r : rows)
    if (r.name == name) return r.command;
  return std::nullopt;
}

std::string command_not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::optional<HostCall> parse_host_call(std::string_view text, std::string& error) {
  JsonSyntaxError syntax;
  auto doc = parse_json_text(text, syntax);
  if (!doc) {
    error = "invalid command message: " + syntax.text();
    return std::nullopt;
  }
  if (!doc->is_object() || !doc->contains("cmd") || !(*doc)["cmd"].is_string()) {
    error = "invalid command message: missing command name";
    return std::nullopt;
  }
  HostCall call;
  call.cmd = (*doc)["cmd"].get<std::string>();
  auto args = doc->find("args");
  // Absent and null args both become an empty object, so {"cmd":"app:version"} is a complete
  // message and the readers below can search without checking the type again.
  call.args = args == doc->end() || args->is_null() ? json::object() : *args;
  if (!call.args.is_object()) {
    error = "invalid args for command " + call.cmd + ": expected an object";
    return std::nullopt;
  }
  return call;
}

std::string answer_ok(const json& value) { return dump_json(json{{"ok", value}}); }
// The text is pasted in as it stands, so it must already be one complete JSON value: `3` gives
// {"ok":3}.
std::string answer_ok_text(std::string_view value_text) { return "{\"ok\":" + std::string(value_text) + "}"; }
std::string answer_err(const json& value) { return dump_json(json{{"err", value}}); }

std::optional<RpcArgs> read_rpc_args(const json& args, std::string& error) {
  auto method = read_string_arg(args, "method", "rpc", error);
  if (!method) return std::nullopt;
  RpcArgs out;
  out.method = std::move(*method);
  auto params = args.find("params");
  // Missing params become null, and their type is not checked at this point.
  out.params = params == args.end() ? json(nullptr) : *params;
  return out;
}

// An empty result means failure, not false, so callers must test the optional before its value. A
// key present with null is a type error rather than a missing key.
std::optional<bool> read_bool_arg(const json& args, const char* name, std::string_view command, std::string& error) {
  auto it = args.find(name);
  if (it == args.end()) {
    error = "command " + std::string(command) + " missing required key " + name;
    return std::nullopt;
  }
  if (!it->is_boolean()) {
    error = "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
            "`: " + invalid_type_text(*it, "a boolean");
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<std::string> read_string_arg(const json& args, const char* name, std::string_view command,
                                           std::string& error) {
  auto it = args.find(name);
  if (it == args.end()) {
    error = "command " + std::string(command) + " missing required key " + name;
    return std::nullopt;
  }
  if (!it->is_string()) {
    error = "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
            "`: " + invalid_type_text(*it, "a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

bool url_in_opener_scope(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// ---- command-line tool ----

std::string cli_shim_text(const std::string& script) {
  // Inside single quotes the shell treats only the quote itself as special. Each one closes the
  // string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
  std::string quoted;
  for (char c : lossy_utf8(script)) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  // `exec` replaces the shell, so node's exit status reaches the caller directly, and "$@" keeps
  // arguments with spaces in one piece.
  return "#!/bin/sh\n# Installed by Velkin: the CLI and MCP server bundled with the app.\nexec node '" + quoted +
         "' \"$@\"\n";
}

std::filesystem::path write_cli_shim(const std::filesystem::path& folder, const std::filesystem::path& script) {
  std::string text = cli_shim_text(script.string());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw app_error_from_io(ec);
  std::filesystem::path shim = folder / "velkin";
  {
    // Truncating lets a repeated install replace the old script path. The block closes the file
    // before its mode is changed.
    std::ofstream out(shim, std::ios::binary | std::ios::trunc);
    if (!out) throw app_error_from_errno(errno ? errno : EIO);
    out << text;
    // Writes are buffered, so a full disk may show up only at the flush; the check has to come
    // after it. EIO stands in when the stream failed without setting errno.
    out.flush();
    if (!out) throw app_error_from_errno(errno ? errno : EIO);
  }
  // A file created by a stream has no execute bits, and the shim could not be run as a command
  // without them.
  if (::chmod(shim.c_str(), 0755) != 0) throw app_error_from_errno(errno);
  return shim;
}

namespace {

// The parts are views into `p`, which must outlive them. Repeated and trailing slashes vanish, so
// "/a//b/" gives a and b, while "./a/./b" gives ".", a and b. ".." is kept as an ordinary part.
std::vector<std::string_view> path_components(std::string_view p, bool& absolute) {
  absolute = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  bool first = true;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    // "." counts only as the first component of a relative path.
    if (!part.empty() && (part != "." || (first && !absolute))) parts.push_back(part);
    if (!part.empty()) first = false;
    // After the last part this moves past the size, which ends the loop.
    i = j + 1;
  }
  return parts;
}

bool is_regular_file_following_links(const std::filesystem::path& p) {
  struct stat st;
  // stat follows links, so a link to a node binary counts, while a directory called node does not.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Compares text only, without touching the disk: "/a/x/../b" and "/a/b" differ even where they
// lead to the same folder.
bool same_path_components(std::string_view a, std::string_view b) {
  bool abs_a = false, abs_b = false;
  auto pa = path_components(a, abs_a);
  auto pb = path_components(b, abs_b);
  return abs_a == abs_b && pa == pb;
}

nlohmann::ordered_json cli_install(const std::optional<std::filesystem::path>& resource_dir,
                                   const std::string& resource_error) {
  if (!resource_dir) throw AppError("io", resource_error);
  std::filesystem::path script = *resource_dir / "cli" / "velkin.mjs";
  std::error_code ec;
  // Checked before anything is written, so a build without the script leaves no shim behind.
  // symlink_status looks at the link itself, not at its target.
  if (!std::filesystem::exists(std::filesystem::symlink_status(script, ec)))
    throw AppError("not_found", "This build doesn't include the command-line tool (" + lossy_utf8(script.string()) +
                                    " is missing). Install a release build of Velkin to get it.");
  const char* home = std::getenv("HOME");
  if (!home) throw AppError("io", "HOME is not set");
  std::filesystem::path folder = std::filesystem::path(home) / ".local" / "bin";
  std::filesystem::path shim = write_cli_shim(folder, script);

  std::vector<std::string> entries;
  // Asks for the login shell's PATH, which can differ from the one a desktop program was started
  // with. Without an answer the list stays empty and both flags come out false, so false can also
  // mean unknown.
  if (auto path = login_shell_path()) entries = split_colon_list(*path);
  bool on_path = false, node_found = false;
  for (const auto& entry : entries) {
    if (same_path_components(entry, folder.string())) on_path = true;
    if (is_regular_file_following_links(std::filesystem::path(entry) / "node")) node_found = true;
  }
  // An ordered object keeps the members in the order written here instead of sorting them.
  return nlohmann::ordered_json{{"path", lossy_utf8(shim.string())},
                                {"script", lossy_utf8(script.string())},
                                {"binDirOnPath", on_path},
                                {"nodeFound", node_found}};
}

bool cli_secret_access() { return cli_secret_access_granted(); }

// Granting stores a marker entry in the keychain and revoking deletes it.
void set_cli_secret_access(bool allowed) {
  KeychainEntry entry = keychain_entry("cli-access");
  try {
    if (allowed)
      entry.set_password(kCliAccessMarker);
    else
      entry.delete_password();
  } catch (const KeychainError& e) {
    // Revoking when there is no entry has already reached the wanted state, so it succeeds and can
    // be repeated.
    if (!allowed && e.kind == KeychainError::NoEntry) return;
    throw AppError("keychain", e.message);
  }
}

}  // namespace velkin
