/*
 * Checks the text helpers, the JSON reader and the response head parser, mostly with tables of
 * inputs and expected results. JSON is covered twice: `is_json_text` against a hand-written table
 * and strings built around block edges, and `parse_json_text` against the JSON library on
 * generated texts. For the latter, `random_json` mixes valid and broken tokens, and
 * `same_json_tree` compares the results, number kinds included. The generator's seed is fixed, so
 * a failure can be run again.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/ascii.hpp"
#include "base/json_text.hpp"
#include "base/response_head.hpp"
#include "base/utf8.hpp"
#include "support/json_tree.hpp"

namespace velkin {
namespace {

TEST(AsciiText, LowerCasesOnlyAsciiLetters) {
  // The bytes "@", "[", "`" and "{" sit right next to A-Z and a-z, so a range that is off by one
  // shows up. \xC9 and \xC3\x89 are É in Latin-1 and UTF-8 and must stay as they are.
  EXPECT_EQ(ascii_lower("Content-TYPE: X\xC9\xC3\x89 09@[`{"), "content-type: x\xC9\xC3\x89 09@[`{");
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('\xC9'), '\xC9');
}

TEST(AsciiText, HttpTokens) {
  // The text with a NUL is given with its length, 3; built from the bare literal, the view would
  // end at "a" and count as a token.
  struct Case {
    std::string_view text;
    bool token;
  } cases[] = {
      {"GET", true},    {"X-Custom_1", true},   {"!#$%&'*+-.^_`|~", true},
      {"", false},      {"two words", false},   {"a:b", false},
      {"tab\t", false}, {"caf\xC3\xA9", false}, {std::string_view("a\0b", 3), false},
      {"(x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_http_token(c.text), c.token) << c.text;
}

TEST(AsciiText, EachTrimRemovesItsOwnWhiteSpace) {
  using Trim = std::string_view (*)(std::string_view);
  // The cases pin down where the trims differ. `trim_blank` leaves line ends alone,
  // `trim_header_value` drops CR and LF at the end but not at the start, `trim_ascii_whitespace`
  // keeps a vertical tab and `trim_c_space` removes it. \xC2\xA0, the UTF-8 no-break space, stays.
  struct Case {
    Trim trim;
    std::string_view in, out;
  } cases[] = {
      {trim_blank, " \t a b \t ", "a b"},
      {trim_blank, "\r\na\r\n", "\r\na\r\n"},
      {trim_header_value, " \tv a l\t \r\n", "v a l"},
      {trim_header_value, "\r\nv", "\r\nv"},
      {trim_ascii_whitespace, "\n\f\r\t utf-8 \t\r\f\n", "utf-8"},
      {trim_ascii_whitespace, "\vx\v", "\vx\v"},
      {trim_c_space, "\v\f\r\n\t x \t\n\r\f\v", "x"},
      {trim_c_space, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {trim_blank, "  ", ""},
      {trim_c_space, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.trim(c.in), c.out) << c.in;
}

TEST(Utf8Text, Validation) {
  // After "0123456" the three-byte character takes offsets 7 to 9 and so straddles an 8-byte
  // boundary; after "0123456789abcdef" the next one starts right on offset 16. Literals are split
  // after some hex escapes because an escape takes in all hex digits that follow it.
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // lone continuation byte
      {"\xFF", false},
      // Long runs of ASCII around the characters, on and off word boundaries.
      {"0123456789abcdef\xC3\xA9"
       "0123456789abcdef",
       true},
      {"0123456\xE2\x82\xAC"
       "0123456789abcdef\xF0\x9F\x98\x80",
       true},
      {"0123456789abcdefghij\xFF", false},
      {"0123456789abcdef\xE2\x82", false},
      {"0123456\xC3"
       "0123456789abcdef",
       false},  // lead byte followed by ASCII
      {"0123456789abcdef\x80"
       "0123456789abcdef",
       false},
  };
  // `PrintToString` escapes the bytes, so a failure on invalid UTF-8 stays readable.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(JsonText, WholeValueCheck) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"{}", true},
      {" [ ] ", true},
      {"null", true},
      {"-0.5e+10", true},
      {"0", true},
      {R"({"a":[1,2,{"b":null}],"c":"x\"y\\z\/\b\f\n\r\t\u00e9\uD83D","d":true,"e":false})", true},
      {"\t{ \"a\" :\r\n1 }\n", true},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", true},
      {"[[[[[[[[[[]]]]]]]]]]", true},
      {"", false},
      {" ", false},
      {"{", false},
      {"{\"a\":1", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"{\"a\":1]", false},
      {"[1}", false},
      {"{} {}", false},
      {"{}x", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"-", false},
      {"+1", false},
      {"tru", false},
      {"nul", false},
      {"True", false},
      {"\"a", false},
      {"\"a\\x\"", false},
      {"\"\\u12G4\"", false},
      {"\"\\u12\"", false},
      {"\"tab\there\"", false},  // a raw control character
      {std::string_view("\"a\0b\"", 5), false},
      {std::string_view("{}\0", 3), false},
      {"\"\xC3\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"'a'", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_text(c.text), c.valid) << testing::PrintToString(c.text);
  // Nesting far past any recursion limit is still only checked.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(is_json_text(deep));
  // Without its first byte the text has 99,999 opening and 100,000 closing brackets.
  EXPECT_FALSE(is_json_text(deep.substr(1)));
  // Long strings are scanned in blocks: each kind of byte that ends a plain
  // run is found at every place in and across them.
  const struct {
    // \x1F is the last control character JSON forbids in a string, and \x7F is allowed. The lone
    // quote ends the string early, so what follows it breaks the array.
    std::string_view piece;
    bool valid;
  } pieces[] = {
      {"\\n", true},   {"\\u00e9", true}, {"\xC3\xA9", true}, {"\x7F", true},  {"\\q", false},
      {"\x01", false}, {"\x1F", false},   {"\xFF", false},    {"\xC3", false}, {"\"", false},
  };
  for (const auto& [piece, valid] : pieces) {
    // The piece starts at offset `at` + 2, after the bracket and the quote, so it moves over
    // offsets 2 to 42.
    for (size_t at = 0; at <= 40; ++at) {
      // 0 puts the closing quote right behind the piece, where a cut character such as \xC3 runs
      // into it; 17 leaves a further plain run to scan.
      for (size_t after : {size_t(0), size_t(1), size_t(17)}) {
        std::string text = "[\"" + std::string(at, 'a') + std::string(piece) + std::string(after, 'b') + "\"]";
        EXPECT_EQ(is_json_text(text), valid) << testing::PrintToString(text);
      }
    }
  }
}

// A JSON text of random values, with the number forms, escapes and byte
// sequences where readers differ.
std::string random_json(std::mt19937& rng, int depth) {
  // Picks with `rng() % size`, so an entry listed twice comes up twice as often.
  auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
  // The long numbers sit on the edges between kinds: 18446744073709551615 is the largest unsigned
  // 64-bit value and -9223372036854775808 the smallest signed one, and their neighbours fit
  // neither. 2e308 and 1e400 are too large for a double, -1e-400 is too small to be told from
  // zero, and 4.9e-324 is the smallest positive double. The forms from "01" to "+1", and "0x10",
  // are not JSON.
  static const char* const kNumbers[] = {"0",
                                         "-0",
                                         "7",
                                         "-7",
                                         "123456789012345678",
                                         "-123456789012345678",
                                         "1234567890123456789",
                                         "18446744073709551615",
                                         "18446744073709551616",
                                         "-9223372036854775808",
                                         "-9223372036854775809",
                                         "1.5",
                                         "-0.0",
                                         "0.1e+2",
                                         "1E-5",
                                         "2e308",
                                         "1e400",
                                         "-1e-400",
                                         "4.9e-324",
                                         "01",
                                         "1.",
                                         ".5",
                                         "-",
                                         "1e",
                                         "1.5e+",
                                         "+1",
                                         "0x10",
                                         "12345678901234567890123"};
  static const char* const kPieces[] = {"plain",
                                        " ",
                                        "\\n",
                                        "\\t",
                                        "\\\"",
                                        "\\\\",
                                        "\\/",
                                        "\\b\\f\\r",
                                        "\\u00e9",
                                        "\\u0000",
                                        "\\uD83D\\uDE00",
                                        "\\ud800",
                                        "\\udc00x",
                                        "\\ud800\\u0041",
                                        "\\uZZZZ",
                                        "\\x",
                                        "\\'",
                                        "caf\xC3\xA9",
                                        "\xF0\x9F\x98\x80",
                                        "\x7F",
                                        "\xED\xA0\x80",
                                        "\xC0\xAF",
                                        "\xF4\x90\x80\x80",
                                        "\x01",
                                        "\xC3"};
  // The empty string is listed twice to keep many texts compact. \x0B, the vertical tab, is not
  // JSON white space, so picking it breaks the text.
  static const char* const kBlanks[] = {"", "", " ", "\n", "\t\r ", "\x0B"};
  auto blank = [&] { return pick(kBlanks); };
  auto string = [&] {
    std::string s = "\"";
    // Zero to three pieces, so empty strings occur as well.
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) s += pick(kPieces);
    return s + "\"";
  };
  // At depth 0 the choice is among cases 0 to 3, which do not recurse, so the nesting ends. Above
  // that, 4 gives an array and 5 falls to the default, an object.
  switch (depth <= 0 ? rng() % 4 : rng() % 6) {
    case 0: return pick(kNumbers);
    case 1: return string();
    case 2: return pick(std::array{"true", "false", "null", "nul", "True"});
    // Two values in a row, such as "plain" 7, which must be refused wherever they stand.
    case 3: return string() + blank() + pick(kNumbers);
    case 4: {
      std::string s = "[" + blank();
      // Up to three items, with a comma before all but the first; none at all gives an empty
      // array.
      for (int n = static_cast<int>(rng() % 4), i = 0; i < n; ++i)
        s += (i ? "," : "") + blank() + random_json(rng, depth - 1) + blank();
      return s + "]";
    }
    default: {
      std::string s = "{" + blank();
      for (int n = static_cast<int>(rng() % 4), i = 0; i < n; ++i) {
        // Now and then a name again: the last value stays.
        std::string name = rng() % 5 == 0 ? "\"a\"" : string();
        // The name may hold a broken piece and any of the blanks may be a vertical tab, so an
        // object can be spoiled at each of its joints.
        s += (i ? "," : "") + blank() + name + blank() + ":" + blank() + random_json(rng, depth - 1) + blank();
      }
      return s + "}";
    }
  }
}

// The reader builds exactly the tree the JSON library builds, number kinds
// included, and refuses exactly what the library refuses: for generated texts
// of every kind of token, each also cut short and with bytes changed.
TEST(JsonText, ReadsEveryTextAsTheLibraryDoes) {
  // True if both refuse the text, or both accept it and build the same tree. What `error` holds is
  // not compared.
  auto agree = [](const std::string& text) {
    JsonSyntaxError error;
    auto ours = parse_json_text(text, error);
    // The last argument turns exceptions off; a bad text gives a discarded value instead.
    json theirs = json::parse(text.begin(), text.end(), nullptr, false);
    if (theirs.is_discarded()) return !ours.has_value();
    return ours.has_value() && test::same_json_tree(*ours, theirs);
  };
  for (const char* text : {"", " ", "{}", "[]", " [ 1 , -2 , 3.5 ] ", "\xEF\xBB\xBF{}", "{\"a\":1,\"a\":[2]}", "[1]x",
                           "[1,]", "{\"a\":}", "{\"a\" 1}", "[\"\\u00\"]", "\"\\uD83D\\uDE00\"", "[[[[]]]]"})
    EXPECT_TRUE(agree(text)) << text;
  std::mt19937 rng(20261217);
  // Mostly bytes with a meaning in JSON, so that a change is likely to alter the structure, plus a
  // control character and a lone continuation byte.
  const char kBytes[] = {'"', '\\', ',', ':', '}', ']', '{', '[', '0', '-', 'e', '.', ' ', 'u', '\'', '\x01', '\x80'};
  // Counts the texts the reader takes, to show at the end that the comparison was not all
  // refusals.
  size_t accepted = 0;
  for (int i = 0; i < 400; ++i) {
    std::string text = random_json(rng, 3);
    // ASSERT rather than EXPECT, so the first disagreement ends the test instead of flooding the
    // log.
    ASSERT_TRUE(agree(text)) << text;
    JsonSyntaxError ignored;
    accepted += parse_json_text(text, ignored).has_value();
    // The step grows with the text, which keeps it to 16 cuts at most: 40 bytes give a step of 3
    // and 14 cuts, at 0, 3 and so on up to 39.
    for (size_t cut = 0; cut < text.size(); cut += 1 + text.size() / 16)
      ASSERT_TRUE(agree(text.substr(0, cut))) << text;
    for (int k = 0; k < 12 && !text.empty(); ++k) {
      // Starts again from the unchanged text, so the result differs from it in one byte at most.
      std::string changed = text;
      changed[rng() % changed.size()] = kBytes[rng() % sizeof kBytes];
      ASSERT_TRUE(agree(changed)) << changed;
    }
  }
  // Both kinds of text are common among the generated ones.
  EXPECT_GT(accepted, 80u);
  EXPECT_LT(accepted, 320u);
}

TEST(ResponseHeadText, ReadsTheFinalHeadLineByLine) {
  ResponseHead head;
  // The order matters, since `head` carries its state from line to line: the 404 status line
  // replaces the interim 100, and the folded line continues "X-Long: one" just before it.
  struct Step {
    std::string_view line;
    bool ends_head;
  } steps[] = {
      {"HTTP/1.1 100 Continue\r\n", false},
      {"X-Interim: dropped\r\n", false},
      {"\r\n", false},  // an interim head does not end the response head
      {"HTTP/1.1 404 Not Found\r\n", false},
      {"Content-Type:  text/plain \t\r\n", false},
      {"X-Long: one\r\n", false},
      {" \t two\r\n", false},  // folded
      {"no colon here\r\n", false},
      {"Empty:\n", false},
      {"\r\n", true},
  };
  for (const auto& s : steps) EXPECT_EQ(head.read_line(s.line), s.ends_head) << s.line;
  EXPECT_EQ(head.status, 404);
  // The interim header and the line without a colon are gone, the folded value is joined with a
  // single space, and a header with nothing after its colon is kept as empty. Comparing the
  // vectors also checks the order.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Content-Type", "text/plain"}, {"X-Long", "one two"}, {"Empty", ""}};
  EXPECT_EQ(head.headers, want);

  ResponseHead bare;  // no status line at all: the blank line ends the head
  EXPECT_TRUE(bare.read_line("\r\n"));
  EXPECT_EQ(bare.status, 0);
}

}  // namespace
}  // namespace velkin
