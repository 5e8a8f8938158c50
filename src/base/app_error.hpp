#pragma once
// The one failure record of every engine method and host command.
#include <stdexcept>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace velkin {

using json = nlohmann::json;

// AppError is thrown inside the engine and converted to an answer at the
// dispatcher boundary; nothing else crosses a handler.
struct AppError : std::exception {
  std::string code;
  std::string message;

  AppError(std::string c, std::string m) : code(std::move(c)), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

// "{code}: {message}"
std::string format_app_error(const AppError& e);
// {"code": ..., "message": ...}
json app_error_to_json(const AppError& e);

// code "io": the system's description followed by " (os error N)".
AppError app_error_from_io(const std::error_code& ec);
AppError app_error_from_errno(int err);
// code "db": the database layer's message.
AppError app_error_from_db(std::string message);
// code "invalid_params": the JSON reader's description; with a position it
// ends with " at line L column C".
AppError app_error_from_json(const std::string& description);
AppError app_error_from_json(const std::string& description, size_t line, size_t column);

// The text of an operating-system error as app_error_from_io writes it.
std::string os_error_text(int err);

}  // namespace velkin
