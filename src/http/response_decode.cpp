/*
 * Undoes the content codings of a response body and regroups its headers. decode_content collects
 * the codings from the header values, then runs them backwards through inflate_body or
 * brotli_body. Both replace body only after full success and give up once their output passes the
 * limit, so a failed step leaves its input as it was.
 */
#include "http/response_decode.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "base/result.hpp"

namespace velkin {

namespace {

// Why a body did not decode.
struct DecodeFailure {
  // Tells decode_content whether a second try as raw deflate makes sense.
  bool too_large = false;  // else the data is corrupt
  std::string text;
};

DecodeFailure corrupt(std::string text) { return DecodeFailure{false, std::move(text)}; }

// window_bits picks the format as zlib defines it: 15 for a zlib wrapper, 31 for gzip, -15 for raw
// deflate.
Status<DecodeFailure> inflate_body(std::string& body, int window_bits, size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return Failed{corrupt("cannot start the decoder")};
  std::string out;
  out.reserve(std::min(body.size() * 3, limit));
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(body.data());
  zs.avail_in = 0;
  size_t fed = 0;
  int rc = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && fed < body.size()) {
      size_t n = std::min<size_t>(body.size() - fed, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(body.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Checked after each buffer, so out passes the limit by at most 65536 bytes and a small body
    // that expands hugely is stopped early. The count spans all gzip members.
    if (out.size() > limit) {
      inflateEnd(&zs);
      return Failed{DecodeFailure{true, body_limit_text("decoded body", limit)}};
    }
    if (rc == Z_STREAM_END) {
      // gzip may hold further members.
      if (window_bits > 15 + 16 - 1 && (zs.avail_in > 0 || fed < body.size())) {
        // Reached only with window_bits 31. The reset keeps the format and the unread input, so
        // the next member is appended to out.
        inflateReset(&zs);
        continue;
      }
      break;
    }
    // No input is left and no progress was possible, so the stream was cut short. While input
    // remains, Z_BUF_ERROR just leads to another round.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed >= body.size()) {
      inflateEnd(&zs);
      return Failed{corrupt("unexpected end of compressed data")};
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string text = zs.msg ? zs.msg : "corrupt compressed data";
      inflateEnd(&zs);
      return Failed{corrupt(std::move(text))};
    }
  }
  inflateEnd(&zs);
  body = std::move(out);
  return Ok{};
}

Status<> brotli_body(std::string& body, size_t limit) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t avail_in = body.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(body.data());
  uint8_t buf[65536];
  BrotliDecoderResult rc;
  // The whole input is offered at once, so a call for more input means the data is cut off, and
  // only a full output buffer goes round again.
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() <= limit);
  Status<> result = Ok{};
  if (out.size() > limit) {
    result = Failed{body_limit_text("decoded body", limit)};
  } else if (rc != BROTLI_DECODER_RESULT_SUCCESS) {
    result = Failed{std::string(rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                                    ? "unexpected end of compressed data"
                                    : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st)))};
  }
  BrotliDecoderDestroyInstance(st);
  if (result) body = std::move(out);
  return result;
}

}  // namespace

std::string body_limit_text(std::string_view what, size_t limit) {
  return std::string(what) + " is larger than " + std::to_string(limit) + " bytes";
}

bool decode_content(std::string& body, const std::vector<std::string>& content_encodings, std::string& error,
                    size_t limit) {
  // Values and their list items form one sequence: "deflate, gzip" followed by "br" gives deflate,
  // gzip, br. Empty items and identity are dropped.
  std::vector<std::string> codings;
  for (const auto& value : content_encodings) {
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string c = ascii_lower(trim_header_value(rest.substr(0, comma)));
      if (!c.empty() && c != "identity") codings.push_back(c);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (codings.empty() || body.empty()) return true;
  // Checked before any decoding, so one unknown coding leaves the body entirely as received and
  // not half decoded.
  for (const auto& c : codings)
    if (c != "gzip" && c != "x-gzip" && c != "deflate" && c != "br") return true;  // left as received
  // Content-Encoding lists codings in the order they were applied, so the last is undone first.
  // When a later step fails, body holds the result of the earlier ones.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    if (*it == "gzip" || *it == "x-gzip") {
      if (auto d = inflate_body(body, 15 + 16, limit); !d) {
        error = std::move(d).error().text;
        return false;
      }
    } else if (*it == "deflate") {
      // zlib-wrapped as the standard says, else raw deflate as some servers send.
      auto d = inflate_body(body, 15, limit);
      // The failed try left body unchanged, so the same bytes can be read again as raw deflate.
      // Output over the limit is final and is not retried.
      if (!d && !d.error().too_large) d = inflate_body(body, -15, limit);
      if (!d) {
        error = std::move(d).error().text;
        return false;
      }
    } else if (auto d = brotli_body(body, limit); !d) {
      error = std::move(d).error();
      return false;
    }
  }
  return true;
}

StringPairs response_header_pairs(const std::vector<std::pair<std::string, std::string>>& raw) {
  StringPairs out;
  // order and values run in parallel: values[i] belongs to order[i]. The pairs Set-Cookie a, Date
  // d, Set-Cookie b come out as set-cookie a, set-cookie b, date d.
  std::vector<std::string> order;
  std::vector<std::vector<std::string>> values;
  for (const auto& [name, value] : raw) {
    std::string lower = ascii_lower(name);
    auto it = std::find(order.begin(), order.end(), lower);
    if (it == order.end()) {
      order.push_back(lower);
      values.push_back({});
      it = order.end() - 1;
    }
    values[static_cast<size_t>(it - order.begin())].push_back(lossy_utf8(value));
  }
  for (size_t i = 0; i < order.size(); ++i)
    for (auto& v : values[i]) out.emplace_back(order[i], std::move(v));
  return out;
}

}  // namespace velkin
