/*
 * Turns failures of the system, the database and the JSON reader into AppError records, and writes
 * a record as one line of text or as JSON. Both errno values and system error codes end in
 * os_error_text, so the same failure reads alike by either path. The builders return the record
 * and leave throwing it to the caller.
 */
#include "base/app_error.hpp"

#include <cstring>

namespace velkin {

std::string format_app_error(const AppError& e) { return e.code + ": " + e.message; }

json app_error_to_json(const AppError& e) { return json{{"code", e.code}, {"message", e.message}}; }

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

AppError app_error_from_errno(int err) { return AppError("io", os_error_text(err)); }

AppError app_error_from_io(const std::error_code& ec) {
  // Values in these two categories are errno numbers here, so strerror_r can describe them. Other
  // categories number their errors differently and keep their own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return app_error_from_errno(ec.value());
  return AppError("io", ec.message());
}

AppError app_error_from_db(std::string message) { return AppError("db", std::move(message)); }

AppError app_error_from_json(const std::string& description) { return AppError("invalid_params", description); }

AppError app_error_from_json(const std::string& description, size_t line, size_t column) {
  return AppError("invalid_params",
                  description + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

}  // namespace velkin
