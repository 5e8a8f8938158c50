#include "mock/mock_params.hpp"

#include <limits>

#include "base/json_text.hpp"

namespace velkin {

namespace {

[[noreturn]] void fail(const std::string& text) { throw app_error_from_json(text); }

// "invalid value: integer `N`, expected TYPE"
[[noreturn]] void bad_integer(const json& v, const char* type) {
  fail("invalid value: integer `" + v.dump() + "`, expected " + type);
}

uint64_t read_unsigned(const json& v, const char* type, uint64_t max) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) bad_integer(v, type);
    return n;
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n < 0 || static_cast<uint64_t>(n) > max) bad_integer(v, type);
    return static_cast<uint64_t>(n);
  }
  fail(invalid_type_text(v, type));
}

}  // namespace

std::string read_json_string(const json& v) {
  if (!v.is_string()) fail(invalid_type_text(v, "a string"));
  return v.get<std::string>();
}

uint16_t read_json_u16(const json& v) {
  return static_cast<uint16_t>(read_unsigned(v, "u16", std::numeric_limits<uint16_t>::max()));
}

uint64_t read_json_u64(const json& v) { return read_unsigned(v, "u64", std::numeric_limits<uint64_t>::max()); }

RecordReader::RecordReader(const json& value, const char* record_name, std::initializer_list<const char*> fields)
    : record_name_(record_name), names_(fields), slots_(fields.size(), nullptr) {
  if (value.is_object()) {
    for (size_t i = 0; i < names_.size(); ++i) {
      auto it = value.find(names_[i]);
      if (it != value.end()) slots_[i] = &*it;
    }
  } else if (value.is_array()) {
    array_size_ = value.size();
    for (size_t i = 0; i < value.size() && i < names_.size(); ++i) slots_[i] = &value[i];
  } else {
    fail(invalid_type_text(value, std::string("struct ") + record_name));
  }
}

const json* RecordReader::optional_field(size_t index) const {
  const json* v = slots_[index];
  return v && !v->is_null() ? v : nullptr;
}

const json* RecordReader::required_field(size_t index) {
  const json* v = slots_[index];
  if (!v && !missing_) missing_ = index;
  return v;
}

std::string RecordReader::string(size_t index) {
  const json* v = required_field(index);
  return v ? read_json_string(*v) : std::string();
}

uint16_t RecordReader::u16(size_t index) {
  const json* v = required_field(index);
  return v ? read_json_u16(*v) : uint16_t{0};
}

std::optional<uint16_t> RecordReader::optional_u16(size_t index) {
  const json* v = optional_field(index);
  if (!v) return std::nullopt;
  return read_json_u16(*v);
}

std::optional<uint64_t> RecordReader::optional_u64(size_t index) {
  const json* v = optional_field(index);
  if (!v) return std::nullopt;
  return read_json_u64(*v);
}

std::optional<std::string> RecordReader::optional_string(size_t index) {
  const json* v = optional_field(index);
  if (!v) return std::nullopt;
  return read_json_string(*v);
}

void RecordReader::finish() const {
  if (array_size_) {
    // An array names a missing field by its position; extra values are
    // reported once every field has been read.
    if (missing_)
      fail("invalid length " + std::to_string(*missing_) + ", expected struct " + record_name_ + " with " +
           std::to_string(names_.size()) + " elements");
    if (*array_size_ > names_.size())
      fail("invalid length " + std::to_string(*array_size_) + ", expected fewer elements in array");
    return;
  }
  if (missing_) fail(std::string("missing field `") + names_[*missing_] + "`");
}

RouteSpec RouteSpec::from_json(const json& value) {
  RecordReader r(value, "RouteSpec", {"method", "path", "status", "headers", "body", "bodyBase64", "delayMs"});
  RouteSpec spec;
  spec.method = r.string(0);
  spec.path = r.string(1);
  spec.status = r.u16(2);
  // An absent list is empty; a list given as null is an error.
  if (const json* h = r.field(3)) spec.headers = read_string_pairs(*h);
  spec.body = r.optional_string(4);
  spec.body_base64 = r.optional_string(5);
  spec.delay_ms = r.optional_u64(6);
  r.finish();
  return spec;
}

std::vector<RouteSpec> route_specs_from_json(const json& value) {
  if (!value.is_array()) fail(invalid_type_text(value, "a sequence"));
  std::vector<RouteSpec> out;
  out.reserve(value.size());
  for (const json& v : value) out.push_back(RouteSpec::from_json(v));
  return out;
}

StartParams StartParams::from_json(const json& value) {
  RecordReader r(value, "StartParams", {"id", "port", "routes", "fallbackStatus"});
  StartParams p;
  p.id = r.string(0);
  // The port is optional, but null is not a port.
  if (const json* port = r.field(1)) p.port = read_json_u16(*port);
  if (const json* routes = r.required_field(2)) p.routes = route_specs_from_json(*routes);
  p.fallback_status = r.optional_u16(3);
  r.finish();
  return p;
}

UpdateParams UpdateParams::from_json(const json& value) {
  RecordReader r(value, "UpdateParams", {"id", "routes"});
  UpdateParams p;
  p.id = r.string(0);
  if (const json* routes = r.required_field(1)) p.routes = route_specs_from_json(*routes);
  r.finish();
  return p;
}

}  // namespace velkin
