#include "base/json_text.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"

namespace velkin {

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void append_json_string(std::string& out, std::string_view text) {
  // Invalid UTF-8 is rare: the JSON writer itself replaces it.
  if (!is_valid_utf8(text)) {
    out += dump_json(json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string JsonSyntaxError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void line_column_at(std::string_view text, size_t offset, size_t& line, size_t& column) {
  line = 1;
  column = 0;
  if (offset > text.size()) offset = text.size();
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
}

namespace {

// The longest piece of the input that a reader's message repeats; a longer
// one is cut (at a character boundary) and ends with "…".
constexpr size_t kMaxEchoedToken = 64;

// Builds the document like the library's own reader, but keeps the failure
// (and where it happened) instead of throwing it: number overflow included.
class DomReader : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit DomReader(json& root) : json_sax_dom_parser(root, false) {}

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
    failed = true;
    byte = position;
    what = ex.what();
    return false;
  }

  bool failed = false;
  size_t byte = 0;
  std::string what;
};

// The start of the last UTF-8 character that begins at or before `at`.
size_t char_boundary(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// What the JSON reader names after "; expected " when it says what it wanted.
constexpr std::string_view kExpectedNames[] = {
    "true literal",
    "false literal",
    "null literal",
    "string literal",
    "number literal",
    "'['",
    "'{'",
    "']'",
    "'}'",
    "':'",
    "','",
    "<parse error>",
    "end of input",
    "'[', '{', or a literal",
    "unknown token",
};

// Where the quoted input that begins at `start` ends: before a closing
// "'; expected <name>" or a closing "'". The quoted input may itself hold
// quotes and "; expected ", so only the known endings are looked for, from
// the end; without one, the quote runs to the end.
size_t quoted_end(std::string_view what, size_t start) {
  for (std::string_view name : kExpectedNames) {
    const size_t tail = 12 + name.size();  // "'; expected " and the name
    if (what.size() >= start + tail && what.substr(what.size() - name.size()) == name &&
        what.substr(what.size() - tail, 12) == "'; expected ")
      return what.size() - tail;
  }
  if (what.size() > start && what.back() == '\'') return what.size() - 1;
  return what.size();
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: <description>"
// or "[json.exception.out_of_range.406] <description>": the description, with
// the piece of input it quotes (after "last read: '" or "parsing '") cut to
// kMaxEchoedToken bytes.
std::string reader_description(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  if (what.rfind("parse error", 0) == 0) {
    size_t colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  for (std::string_view marker : {std::string_view("last read: '"), std::string_view("parsing '")}) {
    size_t at = what.find(marker);
    if (at == std::string_view::npos) continue;
    size_t start = at + marker.size();
    size_t end = quoted_end(what, start);
    return std::string(what.substr(0, start)) + echoed_text(what.substr(start, end - start)) +
           std::string(what.substr(end));
  }
  return std::string(what);
}

}  // namespace

std::string echoed_text(std::string_view text) {
  if (text.size() <= kMaxEchoedToken) return std::string(text);
  return std::string(text.substr(0, char_boundary(text, kMaxEchoedToken))) + "\u2026";
}

namespace {

// The end of the run of bytes at `p` that stand for themselves inside a
// string: printable ASCII other than the quote and the backslash.
const unsigned char* plain_string_run(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Compared as signed bytes, 0x80 and above are below the space too.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
  return p;
}

// A place in JSON text, and the steps of its grammar that the checker and
// the tree reader share.
class JsonCursor {
 protected:
  explicit JsonCursor(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  void blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(reinterpret_cast<const char*>(p_), w.size()) != w)
      return false;
    p_ += w.size();
    return true;
  }

  bool digits() {
    const unsigned char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }

  // A number's text: how many digits its integer part has, and whether a
  // fraction or an exponent follows.
  bool number_text(size_t& integer_digits, bool& fraction_or_exponent) {
    if (p_ < end_ && *p_ == '-') ++p_;
    const unsigned char* first = p_;
    if (p_ < end_ && *p_ == '0')
      ++p_;
    else if (!digits())
      return false;
    integer_digits = static_cast<size_t>(p_ - first);
    fraction_or_exponent = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      fraction_or_exponent = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      fraction_or_exponent = true;
    }
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

// One pass over JSON text, validating as it goes.
class JsonChecker : JsonCursor {
 public:
  explicit JsonChecker(std::string_view text) : JsonCursor(text) {}

  bool whole_text() {
    for (;;) {
      blanks();
      Step step = value();
      if (step == Step::Failed) return false;
      if (step == Step::Opened) continue;
      // After a value: close what it ends, or go on to the next member.
      for (;;) {
        blanks();
        if (open_.empty()) return p_ == end_;
        if (p_ == end_) return false;
        char closer = open_.back() == '{' ? '}' : ']';
        if (*p_ == closer) {
          ++p_;
          open_.pop_back();
          continue;
        }
        if (*p_ != ',') return false;
        ++p_;
        if (open_.back() == '{' && !member_name()) return false;
        break;
      }
    }
  }

 private:
  enum class Step { Done, Opened, Failed };
  static Step done_if(bool ok) { return ok ? Step::Done : Step::Failed; }

  // A whole value, or the opening of a non-empty array or object (with its
  // first member's name, for an object): its first value comes next.
  Step value() {
    if (p_ == end_) return Step::Failed;
    switch (*p_) {
      case '{':
        ++p_;
        blanks();
        if (p_ < end_ && *p_ == '}') return ++p_, Step::Done;
        open_.push_back('{');
        return member_name() ? Step::Opened : Step::Failed;
      case '[':
        ++p_;
        blanks();
        if (p_ < end_ && *p_ == ']') return ++p_, Step::Done;
        open_.push_back('[');
        return Step::Opened;
      case '"': return done_if(string());
      case 't': return done_if(word("true"));
      case 'f': return done_if(word("false"));
      case 'n': return done_if(word("null"));
      default: return done_if(number());
    }
  }

  // `"name"` and the colon after it.
  bool member_name() {
    blanks();
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    blanks();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    blanks();
    return true;
  }

  bool number() {
    size_t integer_digits;
    bool fraction_or_exponent;
    return number_text(integer_digits, fraction_or_exponent);
  }

  static bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

  bool string() {
    ++p_;  // the opening quote
    for (;;) {
      p_ = plain_string_run(p_, end_);
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') return ++p_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ == end_) return false;
        switch (*p_) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't': ++p_; break;
          case 'u':
            if (end_ - p_ < 5 || !is_hex(p_[1]) || !is_hex(p_[2]) || !is_hex(p_[3]) || !is_hex(p_[4])) return false;
            p_ += 5;
            break;
          default: return false;
        }
        continue;
      }
      // One multi-byte character.
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (static_cast<size_t>(end_ - p_) < len ||
          !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p_), len)))
        return false;
      p_ += len;
    }
  }

  std::vector<char> open_;  // the arrays and objects not yet closed
};

// Builds the tree of the JSON most texts are, much faster than the library's
// reader (which keeps what it read of each token for its messages): strings
// of valid UTF-8 with the standard escapes, integers of up to 18 digits,
// numbers with a fraction or exponent that a double holds, literals, arrays
// and objects (a repeated name keeps its last value, as the library's tree
// does). It gives up at anything else, wrong or not, for the library's reader
// to read the text again; what it does accept comes out exactly as the
// library builds it, number types included.
class PlainJsonReader : JsonCursor {
 public:
  explicit PlainJsonReader(std::string_view text) : JsonCursor(text) {}

  bool read(json& root) {
    json* slot = &root;  // where the next value goes
    for (;;) {
      blanks();
      if (p_ == end_) return false;
      if (*p_ == '{' || *p_ == '[') {
        const bool object = *p_ == '{';
        ++p_;
        *slot = object ? json::object() : json::array();
        blanks();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
        } else {
          open_.push_back(slot);
          if (!(object ? member(*slot, slot) : element(*slot, slot))) return false;
          continue;
        }
      } else if (!scalar(*slot)) {
        return false;
      }
      // After a value: close what it ends, or go on to the next member.
      for (;;) {
        blanks();
        if (open_.empty()) return p_ == end_;
        if (p_ == end_) return false;
        json& top = *open_.back();
        if (*p_ == (top.is_object() ? '}' : ']')) {
          ++p_;
          open_.pop_back();
          continue;
        }
        if (*p_ != ',') return false;
        ++p_;
        blanks();
        if (!(top.is_object() ? member(top, slot) : element(top, slot))) return false;
        break;
      }
    }
  }

 private:
  // A new last element of an open array. Its elements stay where they are
  // while it is open: a new one is added only once the one before is whole.
  static bool element(json& array, json*& slot) {
    slot = &array.get_ref<json::array_t&>().emplace_back();
    return true;
  }

  // `"name":` of an open object, and the member it names.
  bool member(json& object, json*& slot) {
    if (p_ == end_ || *p_ != '"' || !string(name_)) return false;
    blanks();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    slot = &object.get_ref<json::object_t&>()[std::move(name_)];
    name_.clear();
    return true;
  }

  bool scalar(json& slot) {
    switch (*p_) {
      case '"': {
        std::string text;
        if (!string(text)) return false;
        slot = std::move(text);
        return true;
      }
      case 't': return word("true") && (slot = true, true);
      case 'f': return word("false") && (slot = false, true);
      case 'n': return word("null") && (slot = nullptr, true);
      default: return number(slot);
    }
  }

  bool number(json& slot) {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    size_t integer_digits;
    bool fraction_or_exponent;
    if (!number_text(integer_digits, fraction_or_exponent)) return false;
    if (!fraction_or_exponent) {
      // Longer ones may not fit; the library decides what they become.
      if (integer_digits > 18) return false;
      uint64_t value = 0;
      for (const unsigned char* d = start + negative; d < p_; ++d) value = value * 10 + (*d - '0');
      if (negative)
        slot = -static_cast<int64_t>(value);
      else
        slot = value;
      return true;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_), value);
    if (ec != std::errc() || end != reinterpret_cast<const char*>(p_) || !std::isfinite(value)) return false;
    slot = value;
    return true;
  }

  // Four hex digits, or -1.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned char c = *p_++;
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  bool string(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      const unsigned char* run = plain_string_run(p_, end_);
      out.append(reinterpret_cast<const char*>(p_), static_cast<size_t>(run - p_));
      p_ = run;
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') return ++p_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (end_ - p_ < 2) return false;
        const unsigned char escape = p_[1];
        p_ += 2;
        switch (escape) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            int unit = hex4();
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
            char32_t cp = static_cast<char32_t>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
              p_ += 2;
              int low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default: return false;
        }
        continue;
      }
      // One multi-byte character.
      const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (static_cast<size_t>(end_ - p_) < len ||
          !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p_), len)))
        return false;
      out.append(reinterpret_cast<const char*>(p_), len);
      p_ += len;
    }
  }

  std::vector<json*> open_;  // the arrays and objects not yet closed
  std::string name_;         // the member name being read
};

}  // namespace

bool is_json_text(std::string_view text) { return JsonChecker(text).whole_text(); }

std::optional<json> parse_json_text(std::string_view text, JsonSyntaxError& error) {
  json root;
  if (PlainJsonReader(text).read(root)) return root;
  // Read again by the library's reader, which says what is wrong (or reads
  // what the plain reader leaves to it).
  root = nullptr;
  DomReader reader(root);
  json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false);
  if (!reader.failed) return root;
  error.description = reader_description(reader.what);
  size_t offset = reader.byte == 0 ? 0 : reader.byte - 1;
  line_column_at(text, offset + 1, error.line, error.column);
  return std::nullopt;
}

std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + dump_json(value);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type_text(const json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

}  // namespace velkin
