/*
 * Turns JSON values and parse failures into text for messages. parse_json_text takes its position
 * from line_column_at, and invalid_type_text puts the phrase from describe_unexpected before what
 * was expected.
 */
#include "dispatch/json_text.hpp"

#include <regex>

namespace velkin {

std::string dump_json(const json& value) {
  // With the default handler, a string holding invalid UTF-8 would make dump throw; here the bad
  // bytes come out as U+FFFD.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string JsonSyntaxError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void line_column_at(std::string_view text, size_t offset, size_t& line, size_t& column) {
  line = 1;
  column = 0;
  // Input that ends too early is reported one past its last byte, so the offset is cut back to the
  // text.
  if (offset > text.size()) offset = text.size();
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      // Columns count bytes, so a two-byte UTF-8 character moves the column by two.
      ++column;
    }
  }
}

std::optional<json> parse_json_text(std::string_view text, JsonSyntaxError& error) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // what(): "[json.exception.parse_error.101] parse error at line 1, column 2: <description>"
    std::string what = e.what();
    static const std::regex shape(R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error(?: at line \d+, column \d+)?: (.*)$)");
    std::smatch m;
    // A message of another shape is kept whole.
    error.description = std::regex_match(what, m, shape) ? m[1].str() : what;
    size_t offset = e.byte == 0 ? 0 : e.byte - 1;
    line_column_at(text, offset + 1, error.line, error.column);
    return std::nullopt;
  }
}

std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + dump_json(value);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type_text(const json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

}  // namespace velkin
