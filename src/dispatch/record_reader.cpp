/*
 * Fills a record from a JSON object or array by walking its field table, and supplies the value
 * readers such tables use. Each reader checks the JSON type first and returns a Failed text
 * instead of throwing, and read_record hands the first such text straight back. The integer
 * readers all narrow down to read_unsigned_value, which does the range check, and the nullable
 * ones deal with null before they delegate.
 */
#include "dispatch/record_reader.hpp"

#include <limits>

namespace velkin {

ReadStatus read_record(const json& value, std::string_view record, const std::vector<RecordField>& fields) {
  std::optional<size_t> missing;  // the first required field left out
  if (value.is_object()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      auto it = value.find(fields[i].name);
      if (it != value.end()) {
        // Returning here leaves the fields already read with their new values, so a failed record
        // may be partly filled.
        if (auto read = fields[i].read(*it); !read) return read;
      } else if (fields[i].presence == Presence::Required && !missing) {
        // Only noted, not returned: a wrong value in a later field must be reported ahead of an
        // absent one.
        missing = i;
      }
    }
    if (missing) return Failed{std::string("missing field `") + fields[*missing].name + "`"};
    return Ok{};
  }
  if (value.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < value.size()) {
        if (auto read = fields[i].read(value[i]); !read) return read;
      } else if (fields[i].presence != Presence::Defaulted && !missing) {
        // The index is the field's, not the array's size: for one value and a table of Required,
        // Defaulted, Required, the message says length 2.
        missing = i;
      }
    }
    if (missing)
      return Failed{"invalid length " + std::to_string(*missing) + ", expected struct " + std::string(record) +
                    " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements")};
    // Surplus values are never read, only counted; four values for three fields give "invalid
    // length 4".
    if (value.size() > fields.size())
      return Failed{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
    return Ok{};
  }
  return Failed{invalid_type_text(value, "struct " + std::string(record))};
}

ReadResult<std::string> read_string_value(const json& v) {
  if (!v.is_string()) return Failed{invalid_type_text(v, "a string")};
  return v.get<std::string>();
}

ReadResult<std::optional<std::string>> read_nullable_string(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = read_string_value(v);
  if (!s) return Failed{std::move(s).error()};
  return std::optional<std::string>(std::move(s).value());
}

ReadResult<bool> read_bool_value(const json& v) {
  if (!v.is_boolean()) return Failed{invalid_type_text(v, "a boolean")};
  return v.get<bool>();
}

ReadResult<uint64_t> read_unsigned_value(const json& v, const char* type, uint64_t max) {
  auto out_of_range = [&] { return Failed{"invalid value: integer `" + v.dump() + "`, expected " + type}; };
  // This test comes first because is_number_integer is also true for unsigned values, and one
  // above the int64_t maximum would turn negative in the branch below.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) return out_of_range();
    return n;
  }
  // Signed values are negative numbers from parsed text, or signed integers set by code. The sign
  // is checked before the cast, which would otherwise turn -1 into a huge number.
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n < 0 || static_cast<uint64_t>(n) > max) return out_of_range();
    return static_cast<uint64_t>(n);
  }
  // Floating point numbers end here even when whole: 1.0 is an invalid type, not an invalid value.
  return Failed{invalid_type_text(v, type)};
}

namespace {

// The maximum of T bounds the value, so the final cast loses nothing: 70000 read as uint16_t fails
// with "invalid value: integer `70000`, expected u16".
template <class T>
ReadResult<T> read_unsigned_as(const json& v, const char* type) {
  auto n = read_unsigned_value(v, type, std::numeric_limits<T>::max());
  if (!n) return Failed{std::move(n).error()};
  return static_cast<T>(*n);
}

// Null succeeds with an empty optional, so the caller can't tell it from a field left out whose
// target was already empty.
template <class T>
ReadResult<std::optional<T>> read_nullable_unsigned(const json& v, const char* type) {
  if (v.is_null()) return std::optional<T>();
  auto n = read_unsigned_as<T>(v, type);
  if (!n) return Failed{std::move(n).error()};
  return std::optional<T>(*n);
}

}  // namespace

ReadResult<uint16_t> read_u16_value(const json& v) { return read_unsigned_as<uint16_t>(v, "u16"); }
ReadResult<uint32_t> read_u32_value(const json& v) { return read_unsigned_as<uint32_t>(v, "u32"); }
ReadResult<uint64_t> read_u64_value(const json& v) { return read_unsigned_as<uint64_t>(v, "u64"); }
ReadResult<std::optional<uint16_t>> read_nullable_u16(const json& v) {
  return read_nullable_unsigned<uint16_t>(v, "u16");
}
ReadResult<std::optional<uint32_t>> read_nullable_u32(const json& v) {
  return read_nullable_unsigned<uint32_t>(v, "u32");
}
ReadResult<std::optional<uint64_t>> read_nullable_u64(const json& v) {
  return read_nullable_unsigned<uint64_t>(v, "u64");
}

// The first element that is not a string fails the whole list, with a text that does not give its
// index.
ReadResult<std::vector<std::string>> read_string_list(const json& v) {
  return read_list<std::string>(v, read_string_value);
}

}  // namespace velkin
