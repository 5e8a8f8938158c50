#pragma once
// Readers for the members of a method's params.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_error.hpp"

namespace velkin {

// The member's text; else invalid_params "missing string '{name}'".
std::string required_str_param(const json& params, const char* name);
// A copy of the member's array; else invalid_params "missing array '{name}'".
json required_array_param(const json& params, const char* name);
// The member's text when it is a string.
std::optional<std::string> optional_str_param(const json& params, const char* name);
// An integer in the signed 64-bit range; fractions, exponents and larger
// integers count as absent.
std::optional<int64_t> optional_i64_param(const json* member);
std::optional<int64_t> optional_i64_param(const json& params, const char* name);
// A non-negative integer; anything else counts as absent.
std::optional<uint64_t> optional_u64_param(const json* member);
std::optional<uint64_t> optional_u64_param(const json& params, const char* name);
// The member itself when params is an object holding it.
const json* param_member(const json& params, const char* name);

// The required-string-field rule of the record readers:
// invalid_params "missing string field '{name}'".
std::string required_str_field(const json& doc, const char* name);

using StringPairs = std::vector<std::pair<std::string, std::string>>;
// A list of [name, value] pairs. Throws AppError invalid_params carrying the
// JSON reader's text on any other shape.
StringPairs read_string_pairs(const json& value);
// The same, but reports the reader's text without converting it.
std::optional<StringPairs> try_read_string_pairs(const json& value, std::string& error);
json string_pairs_to_json(const StringPairs& pairs);

}  // namespace velkin
