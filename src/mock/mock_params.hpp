#pragma once
// The typed params of the mock methods and the record reader behind them.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "mock/mock_routes.hpp"

namespace velkin {

// Params of mock.start.
struct StartParams {
  std::string id;
  uint16_t port = 0;
  std::vector<RouteSpec> routes;
  std::optional<uint16_t> fallback_status;

  static StartParams from_json(const json& value);
};

// Params of mock.update.
struct UpdateParams {
  std::string id;
  std::vector<RouteSpec> routes;

  static UpdateParams from_json(const json& value);
};

// Reads a record given as an object with named members (other members
// ignored) or as an array of the values in field order. Fields are read in
// field order; a required field that is absent, and an array with more
// values than fields, are reported by finish() after every present field has
// been read. Every failure throws AppError invalid_params with the reader's
// text.
class RecordReader {
 public:
  RecordReader(const json& value, const char* record_name, std::initializer_list<const char*> fields);

  // The field's value; nullptr when absent (null is a present value).
  const json* field(size_t index) const { return slots_[index]; }
  // The field when it is present and not null.
  const json* optional_field(size_t index) const;
  // The field's value; an absent field is noted as missing.
  const json* required_field(size_t index);

  std::string string(size_t index);
  uint16_t u16(size_t index);
  std::optional<uint16_t> optional_u16(size_t index);
  std::optional<uint64_t> optional_u64(size_t index);
  std::optional<std::string> optional_string(size_t index);

  // Throws the first missing required field, or the surplus of an array.
  void finish() const;

 private:
  std::string record_name_;
  std::optional<size_t> array_size_;  // set when read from an array
  std::vector<const char*> names_;
  std::vector<const json*> slots_;
  std::optional<size_t> missing_;
};

// Value readers with the reader's texts.
std::string read_json_string(const json& v);
uint16_t read_json_u16(const json& v);
uint64_t read_json_u64(const json& v);

}  // namespace velkin
