#pragma once
// The one reader of params records. A record comes as an object with named
// members (other members are ignored) or as an array of its values in field
// order. A field table names each field, whether it may be left out, and how
// its value is read. Failures are values holding the JSON reader's text; a
// method turns one into AppError invalid_params with `into_params_error`.
//
// The order of the messages:
// - the values present are read in field order, and the first wrong value is
//   the failure;
// - then the first required field that is absent: "missing field `{name}`"
//   for an object, "invalid length {index}, expected struct {Record} with
//   {N} elements" for an array;
// - then an array's surplus: "invalid length {size}, expected fewer elements
//   in array".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "base/json_text.hpp"
#include "base/params.hpp"
#include "base/result.hpp"

namespace velkin {

// A value read from a params record, or the reader's text.
template <class T>
using ReadResult = Result<T, std::string>;
using ReadStatus = Status<std::string>;

// How a field may be left out of a record.
enum class Presence {
  Required,   // an object and an array must hold it
  Optional,   // an object may leave it out; an array must hold it
  Defaulted,  // an object may leave it out, and an array may end before it
};

struct RecordField {
  const char* name;
  Presence presence;
  // Reads a present value (null included) into the record.
  std::function<ReadStatus(const json&)> read;
};

// Reads a record whose fields are given by the table; a field left out
// keeps the value the record already holds.
ReadStatus read_record(const json& value, std::string_view record, const std::vector<RecordField>& fields);

// A field read by `reader` (a function of the json value giving a
// ReadResult) and stored in `target`.
template <class T, class Reader>
RecordField record_field(const char* name, Presence presence, T& target, Reader reader) {
  return RecordField{name, presence, [&target, reader](const json& v) -> ReadStatus {
                       auto r = reader(v);
                       if (!r) return Failed{std::move(r).error()};
                       target = std::move(r).value();
                       return Ok{};
                     }};
}

// Value readers, with the reader's texts.
ReadResult<std::string> read_string_value(const json& v);
// Null reads as absent.
ReadResult<std::optional<std::string>> read_nullable_string(const json& v);
ReadResult<bool> read_bool_value(const json& v);
// A non-negative integer up to `max`; `type` names it in the messages
// ("u16", "u32", "u64").
ReadResult<uint64_t> read_unsigned_value(const json& v, const char* type, uint64_t max);
ReadResult<uint16_t> read_u16_value(const json& v);
ReadResult<uint32_t> read_u32_value(const json& v);
ReadResult<uint64_t> read_u64_value(const json& v);
// Null reads as absent.
ReadResult<std::optional<uint16_t>> read_nullable_u16(const json& v);
ReadResult<std::optional<uint32_t>> read_nullable_u32(const json& v);
ReadResult<std::optional<uint64_t>> read_nullable_u64(const json& v);
// An array of strings.
ReadResult<std::vector<std::string>> read_string_list(const json& v);
// An array whose every element `read_item` reads.
template <class T, class ItemReader>
ReadResult<std::vector<T>> read_list(const json& v, ItemReader read_item);

// The reader's text as AppError invalid_params; the value when there is one.
template <class T>
T into_params_error(ReadResult<T> result) {
  if (!result) throw app_error_from_json(result.error());
  return std::move(result).value();
}

template <class T, class ItemReader>
ReadResult<std::vector<T>> read_list(const json& v, ItemReader read_item) {
  if (!v.is_array()) return Failed{invalid_type_text(v, "a sequence")};
  std::vector<T> out;
  out.reserve(v.size());
  for (const json& el : v) {
    ReadResult<T> item = read_item(el);
    if (!item) return Failed{std::move(item).error()};
    out.push_back(std::move(item).value());
  }
  return out;
}

}  // namespace velkin
