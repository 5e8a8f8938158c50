#pragma once
// JSON text in and out: compact output with sorted keys, and parsing with the
// reader's description and a 1-based line and column.
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace velkin {

// A value already written as compact JSON text: an answer carries it as it
// is, without reading it again.
struct JsonText {
  std::string text;
};

// Compact JSON text; keys come out in ascending byte order because json
// objects are sorted maps. Invalid UTF-8 inside strings is replaced.
std::string dump_json(const json& value);

// Appends `text` as a JSON string, exactly as dump_json writes json(text):
// the same escapes, and invalid UTF-8 replaced the same way. For answers
// written as text without building a tree.
void append_json_string(std::string& out, std::string_view text);

// A parse failure: the reader's description and where it happened.
struct JsonSyntaxError {
  std::string description;
  size_t line = 1;
  size_t column = 0;
  std::string text() const;  // "{description} at line L column C"
};

// Parses a whole text as one JSON value (trailing text is an error).
// On failure fills `error` and returns nullopt.
std::optional<json> parse_json_text(std::string_view text, JsonSyntaxError& error);

// Whether the text is exactly one JSON value (RFC 8259, blanks around it
// allowed) in valid UTF-8. Checks only: nothing is built.
bool is_json_text(std::string_view text);

// A piece of input that a message repeats: whole up to 64 bytes, else its
// first 64 bytes (cut at a character boundary) and "…".
std::string echoed_text(std::string_view text);

// Line and column (1-based) of a byte offset in a text.
void line_column_at(std::string_view text, size_t offset, size_t& line, size_t& column);

// How the JSON reader names a value of an unexpected type in its messages,
// for example "integer `5`", "string \"x\"", "map", "sequence".
std::string describe_unexpected(const json& value);
// "invalid type: {describe_unexpected}, expected {expected}"
std::string invalid_type_text(const json& value, std::string_view expected);

}  // namespace velkin
