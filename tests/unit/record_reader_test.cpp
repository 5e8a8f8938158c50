// The params-record reader: which failure a record with several faults gets.
#include <gtest/gtest.h>

#include "dispatch/record_reader.hpp"

using namespace velkin;

namespace {

// The fields' starting values show through when a record leaves them out, since the reader writes
// into these members directly.
struct Sample {
  std::string a;
  std::optional<std::string> b;
  // Starts true, so the later check for false passes only if the reader wrote the field.
  bool c = true;
};

// "ok" when the record reads, else the reader's text.
std::string read_sample(const json& v, Sample& out) {
  // The list order is also the array order: `["x","y",false]` fills a, b and c in turn.
  auto r = read_record(v, "Sample",
                       {record_field("a", Presence::Required, out.a, read_string_value),
                        record_field("b", Presence::Optional, out.b, read_nullable_string),
                        record_field("c", Presence::Defaulted, out.c, read_bool_value)});
  return r ? "ok" : r.error();
}

// A wrong value outranks a missing field: {"b":1} also lacks a, yet the integer is reported. It
// outranks surplus too: [5,null,true,1] complains about the 5, not the length. An array may stop
// before the defaulted c but not before the optional b, so ["x",null] reads and ["x"] does not.
TEST(RecordReader, WrongValuesComeBeforeMissingFieldsAndSurplus) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"a":"x"})", "ok"},
      {R"({})", "missing field `a`"},
      {R"({"b":1})", "invalid type: integer `1`, expected a string"},
      {R"({"a":"x","c":null})", "invalid type: null, expected a boolean"},
      {R"(["x",null])", "ok"},
      {R"(["x"])", "invalid length 1, expected struct Sample with 3 elements"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["x",null,true,1])", "invalid length 4, expected fewer elements in array"},
      {R"([5,null,true,1])", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
  };
  for (const auto& c : cases) {
    Sample s;
    EXPECT_EQ(read_sample(json::parse(c.input), s), c.expected) << c.input;
  }

  Sample s;
  ASSERT_EQ(read_sample(json::parse(R"(["x","y",false])"), s), "ok");
  EXPECT_EQ(s.a, "x");
  EXPECT_EQ(s.b, "y");
  EXPECT_FALSE(s.c);
  std::string one;
  // A single field gives "1 element", without the plural s.
  auto r = read_record(json::array(), "One", {record_field("a", Presence::Required, one, read_string_value)});
  EXPECT_EQ(r.error(), "invalid length 0, expected struct One with 1 element");
}

}  // namespace
