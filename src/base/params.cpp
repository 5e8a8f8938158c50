/*
 * Reads values out of JSON parameter objects and checks their types on the way. Lookups by name go
 * through param_member, whose nullptr the required readers turn into an invalid_params error and
 * the optional ones into nullopt; a member of the wrong type is treated the same way. Lists of
 * string pairs are checked by try_read_string_pairs, which reports an error text that
 * read_string_pairs converts into an exception.
 */
#include "base/params.hpp"

#include "base/json_text.hpp"

namespace velkin {

// The pointer refers into `params`, so it is good only while that object lives and is not changed.
// A member that holds JSON null still gives a non-null pointer.
const json* param_member(const json& params, const char* name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

std::string required_str_param(const json& params, const char* name) {
  const json* m = param_member(params, name);
  if (!m || !m->is_string()) throw AppError("invalid_params", std::string("missing string '") + name + "'");
  return m->get<std::string>();
}

json required_array_param(const json& params, const char* name) {
  const json* m = param_member(params, name);
  if (!m || !m->is_array()) throw AppError("invalid_params", std::string("missing array '") + name + "'");
  return *m;
}

std::optional<std::string> optional_str_param(const json& params, const char* name) {
  const json* m = param_member(params, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<int64_t> optional_i64_param(const json* m) {
  if (!m) return std::nullopt;
  // is_number_integer() is also true for unsigned values, so these are kept out here and
  // range-checked below. Otherwise 9223372036854775808 would turn into a negative number.
  if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<int64_t>();
  if (m->is_number_unsigned()) {
    uint64_t v = m->get<uint64_t>();
    if (v <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

std::optional<int64_t> optional_i64_param(const json& params, const char* name) {
  return optional_i64_param(param_member(params, name));
}

std::optional<uint64_t> optional_u64_param(const json* m) {
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer()) {
    int64_t v = m->get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<uint64_t> optional_u64_param(const json& params, const char* name) {
  return optional_u64_param(param_member(params, name));
}

std::string required_str_field(const json& doc, const char* name) {
  const json* m = param_member(doc, name);
  if (!m || !m->is_string()) throw AppError("invalid_params", std::string("missing string field '") + name + "'");
  return m->get<std::string>();
}

// `error` is written only when the result is nullopt; pairs read before the bad element are
// dropped.
std::optional<StringPairs> try_read_string_pairs(const json& value, std::string& error) {
  if (!value.is_array()) {
    error = invalid_type_text(value, "a sequence");
    return std::nullopt;
  }
  StringPairs out;
  out.reserve(value.size());
  for (const json& el : value) {
    if (!el.is_array()) {
      error = invalid_type_text(el, "a tuple of size 2");
      return std::nullopt;
    }
    // Items are checked in order, as the reader meets them.
    for (size_t i = 0; i < el.size() && i < 2; ++i) {
      if (!el[i].is_string()) {
        error = invalid_type_text(el[i], "a string");
        return std::nullopt;
      }
    }
    // Lengths are checked after the first two items, so [1] reports a wrong type, ["a"] reports
    // length 1, and ["a","b",3] reports length 3 whatever its third item is.
    if (el.size() < 2) {
      error = "invalid length " + std::to_string(el.size()) + ", expected a tuple of size 2";
      return std::nullopt;
    }
    if (el.size() > 2) {
      error = "invalid length " + std::to_string(el.size()) + ", expected fewer elements in array";
      return std::nullopt;
    }
    out.emplace_back(el[0].get<std::string>(), el[1].get<std::string>());
  }
  return out;
}

StringPairs read_string_pairs(const json& value) {
  std::string error;
  auto pairs = try_read_string_pairs(value, error);
  if (!pairs) throw app_error_from_json(error);
  return *pairs;
}

json string_pairs_to_json(const StringPairs& pairs) {
  // Starting from an array makes an empty list come out as [] rather than null.
  json out = json::array();
  for (const auto& [k, v] : pairs) out.push_back(json::array({k, v}));
  return out;
}

}  // namespace velkin
