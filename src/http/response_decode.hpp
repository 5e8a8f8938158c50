#pragma once
// Reading a response: its header pairs as the caller sees them, and its body
// with the content codings undone, within the body limit.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/params.hpp"
#include "http/http_state.hpp"

namespace velkin {

// The most response body bytes a send reads, as received and again once
// decoded: the largest body the body cache can keep. A send past it fails
// with kind "body".
constexpr size_t kMaxResponseBody = BodyCache::kMaxBytes;

// Undoes the content codings named by the Content-Encoding values (gzip,
// deflate, br); an unknown coding leaves the body as it is. False with an
// error text when the body does not decode or decodes to more than `limit`
// bytes (decoding stops there).
bool decode_content(std::string& body, const std::vector<std::string>& content_encodings, std::string& error,
                    size_t limit = kMaxResponseBody);
// "{what} is larger than {limit} bytes"
std::string body_limit_text(std::string_view what, size_t limit);

// The header pairs of a response: names in lower case, values as UTF-8 with
// replacement, all values of one name together in order of first appearance.
StringPairs response_header_pairs(const std::vector<std::pair<std::string, std::string>>& raw);

}  // namespace velkin
