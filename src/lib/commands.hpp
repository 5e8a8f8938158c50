#pragma once
// The commands the page may send to the desktop host: their names, the
// message and answer texts, the link scope, and the bodies of the
// command-line commands.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"

namespace velkin {

enum class Command {
  // The engine commands.
  Rpc,
  CliInstall,
  CliSecretAccess,
  SetCliSecretAccess,
  // The host operations.
  AppVersion,
  WindowStartDrag,
  WindowToggleMaximize,
  ClipboardWriteText,
  DialogOpen,
  DialogSave,
  OpenerOpenUrl,
  ProcessRestart,
  UpdaterCheck,
  UpdaterDownloadAndInstall,
  FeedbackSend,
};

// The command of exactly this name (case-sensitive, whole name); none for
// any other name.
std::optional<Command> route_command(std::string_view name);
// "command <name> not found"
std::string command_not_found(std::string_view name);

// One call from the page: the JSON text {"args": {...}, "cmd": "..."}.
struct HostCall {
  std::string cmd;
  json args;
};
// Nullopt with `error` set when the text is not such a call.
std::optional<HostCall> parse_host_call(std::string_view text, std::string& error);

// The answer texts: {"ok": value} and {"err": value}.
std::string answer_ok(const json& value);
// The same for a value already written as JSON text.
std::string answer_ok_text(std::string_view value_text);
std::string answer_err(const json& value);
inline std::string answer_err(const AppError& e) { return answer_err(app_error_to_json(e)); }

// The arguments of `rpc`: `method` text and `params` (null when absent).
// Nullopt with the host's own message in `error` when unreadable.
struct RpcArgs {
  std::string method;
  json params;
};
std::optional<RpcArgs> read_rpc_args(const json& args, std::string& error);
// A required argument of the given JSON kind; the host's message otherwise.
std::optional<bool> read_bool_arg(const json& args, const char* name, std::string_view command, std::string& error);
std::optional<std::string> read_string_arg(const json& args, const char* name, std::string_view command,
                                           std::string& error);

// Links the page may open: "mailto:*", "tel:*", "http://*", "https://*".
bool url_in_opener_scope(std::string_view url);

// ---- command-line tool ----

// The shim's text for a script path.
std::string cli_shim_text(const std::string& script);
// Writes folder/velkin (mode 0755), creating the folder. Throws AppError "io".
std::filesystem::path write_cli_shim(const std::filesystem::path& folder, const std::filesystem::path& script);
// True when the two paths name the same place, compared by components
// (repeated and trailing slashes and "." components do not matter).
bool same_path_components(std::string_view a, std::string_view b);
// Installs the shim for the script under `resource_dir`/cli/velkin.mjs and
// reports {path, script, binDirOnPath, nodeFound} (keys in that order).
// `resource_dir` is the resource folder or the host's message for why there
// is none. Throws AppError ("io", "not_found").
nlohmann::ordered_json cli_install(const std::optional<std::filesystem::path>& resource_dir,
                                   const std::string& resource_error);
// Whether the command-line tool may read saved secrets; never fails.
bool cli_secret_access();
// Grants (writes the marker) or withdraws (deletes the item) that access.
// Throws AppError "keychain".
void set_cli_secret_access(bool allowed);

}  // namespace velkin
