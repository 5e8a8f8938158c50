// The event-stream parser, fed whole and split at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sse/sse_parser.hpp"

using velkin::SseEvent;
using velkin::SseParser;

namespace {

struct Case {
  const char* name;
  // A std::string can hold a NUL byte. The case that needs one uses the s suffix, since a plain
  // literal would end there.
  std::string stream;
  // Written as type, data and last id. The type is "message" where the stream names none.
  std::vector<SseEvent> events;
};

std::vector<SseEvent> parse_chunks(const std::vector<std::string>& chunks) {
  // One parser takes all the chunks, so a half-read line, the pending data and the last id carry
  // over from one to the next.
  SseParser p;
  std::vector<SseEvent> out;
  for (const auto& c : chunks) p.feed(c, out);
  return out;
}

const std::vector<Case>& cases() {
  using namespace std::string_literals;
  // Two cases need a closer look. `event: lost` has no data, so its blank line emits nothing and z
  // comes out as "message". With two byte order marks, the second becomes part of the field name,
  // which is then unknown, so x is lost and only y arrives.
  static const std::vector<Case> all = {
      {"two data lines join with a line feed", "data: a\ndata: b\n\n", {{"message", "a\nb", ""}}},
      {"event name and a value without its blank", "event: tick\ndata:x  y\n\n", {{"tick", "x  y", ""}}},
      {"only one leading blank is removed", "data:  two\n\n", {{"message", " two", ""}}},
      {"id survives dispatches and an empty id clears it",
       "id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\nid:\ndata: d\n\n",
       {{"message", "a", "7"}, {"message", "b", "7"}, {"message", "c", ""}, {"message", "d", ""}}},
      {"an id holding NUL is ignored", "id: 1\nid: a\0b\ndata: x\n\n"s, {{"message", "x", "1"}}},
      {"comments and empty data emit nothing and drop the type",
       ": hello\n\nevent: lost\n\ndata: z\n\n",
       {{"message", "z", ""}}},
      {"CR LF, CR and LF end lines alike",
       "data: a\r\n\r\ndata: b\r\rdata: c\n\n",
       {{"message", "a", ""}, {"message", "b", ""}, {"message", "c", ""}}},
      {"a bare field name is an empty value", "data\n\n", {{"message", "", ""}}},
      {"data ending in an empty line keeps one line feed", "data: a\ndata\n\n", {{"message", "a\n", ""}}},
      {"retry and unknown fields are ignored", "retry: 1000\nfoo: bar\ndata: r\n\n", {{"message", "r", ""}}},
      {"the field name is case-sensitive", "Data: no\nEVENT: x\n\n", {}},
      {"a colon in the value stays", "data: a:b: c\n\n", {{"message", "a:b: c", ""}}},
      {"a leading byte order mark is dropped",
       "\xEF\xBB\xBF"
       "data: bom\n\n",
       {{"message", "bom", ""}}},
      {"only the first byte order mark is dropped",
       "\xEF\xBB\xBF\n\xEF\xBB\xBF"
       "data: x\n\ndata: y\n\n",
       {{"message", "y", ""}}},
      {"invalid UTF-8 becomes U+FFFD",
       "data: a\xFF"
       "b\n\n",
       {{"message",
         "a\xEF\xBF\xBD"
         "b",
         ""}}},
      {"multi-byte text passes through",
       "event: \xC3\xA9t\xC3\xA9\ndata: \xE2\x9C\x93\n\n",
       {{"\xC3\xA9t\xC3\xA9", "\xE2\x9C\x93", ""}}},
      {"an event without its blank line is not dispatched", "data: a\n\ndata: never\n", {{"message", "a", ""}}},
  };
  return all;
}

TEST(sse_parser, WholeStream) {
  for (const auto& c : cases()) EXPECT_EQ(parse_chunks({c.stream}), c.events) << c.name;
}

// The split runs from 0 to the full size, so an empty first or last chunk is covered too. Some
// splits fall inside a CR LF pair, a UTF-8 character or the byte order mark.
TEST(sse_parser, EverySplitIntoTwoChunks) {
  for (const auto& c : cases())
    for (size_t i = 0; i <= c.stream.size(); ++i)
      EXPECT_EQ(parse_chunks({c.stream.substr(0, i), c.stream.substr(i)}), c.events) << c.name << " split at " << i;
}

// Cuts a three-byte sequence at both inner points, which a single split cannot do.
TEST(sse_parser, ByteByByte) {
  for (const auto& c : cases()) {
    std::vector<std::string> bytes;
    for (char ch : c.stream) bytes.emplace_back(1, ch);
    EXPECT_EQ(parse_chunks(bytes), c.events) << c.name;
  }
}

TEST(sse_parser, EventsLeaveWithTheChunkThatCompletesThem) {
  SseParser p;
  std::vector<SseEvent> out;
  // The CR ends the data line, but the event still waits for its blank line.
  p.feed(std::string("data: a\r"), out);
  EXPECT_TRUE(out.empty());
  // The LF belongs to the earlier CR. The second CR ends an empty line and dispatches at once,
  // without waiting to see whether an LF follows.
  p.feed(std::string("\n\r"), out);  // CR LF split, then the blank line
  ASSERT_EQ(out.size(), 1u);
  p.feed(std::string("\ndata: b\n"), out);  // the LF after the CR is skipped
  EXPECT_EQ(out.size(), 1u);
  p.feed(std::string("\n"), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].data, "b");
}

}  // namespace
