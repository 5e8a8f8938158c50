/*
 * Turns the page's JSON report into form parts and posts them in a single request.
 * read_feedback_parts checks the whole list before anything is sent, so one bad part rejects the
 * report. post_feedback takes the endpoint as an argument and reports an empty one as a network
 * error.
 */
#include "lib/feedback_post.hpp"

#include "mock/mock_routes.hpp"

#ifndef VELKIN_FEEDBACK_ENDPOINT
// A build that does not define the endpoint still compiles; post_feedback then refuses to send.
#define VELKIN_FEEDBACK_ENDPOINT ""
#endif

namespace velkin {

namespace {

constexpr size_t kMaxParts = 16;
// A report's texts and a 2 MB screenshot fit well below this.
constexpr size_t kMaxBytes = size_t(8) << 20;

AppError bad(const std::string& what) { return AppError("invalid_params", "invalid report: " + what); }

std::string text_of(const json& part, const char* name) {
  auto it = part.find(name);
  if (it == part.end() || !it->is_string()) throw bad(std::string("missing string '") + name + "'");
  return it->get<std::string>();
}

}  // namespace

std::string build_feedback_endpoint() { return VELKIN_FEEDBACK_ENDPOINT; }

std::vector<FormPart> read_feedback_parts(const json& args) {
  auto list = args.find("parts");
  if (list == args.end() || !list->is_array()) throw bad("missing array 'parts'");
  if (list->size() > kMaxParts) throw bad("too many parts");
  std::vector<FormPart> parts;
  size_t total = 0;
  for (const json& item : *list) {
    if (!item.is_object()) throw bad("a part is not an object");
    FormPart part;
    part.name = text_of(item, "name");
    // The presence of "base64" alone decides that a part is a file; "filename" and "type" are then
    // required, and a "value" beside it is ignored.
    if (item.contains("base64")) {
      auto bytes = decode_base64_strict(text_of(item, "base64"));
      if (!bytes) throw bad("a file part is not valid base64");
      part.value = std::move(*bytes);
      part.filename = text_of(item, "filename");
      part.content_type = text_of(item, "type");
    } else {
      part.value = text_of(item, "value");
    }
    // File parts count at their decoded size: 4,000 base64 characters add about 3,000 bytes.
    total += part.value.size();
    if (total > kMaxBytes) throw bad("the report is too large");
    parts.push_back(std::move(part));
  }
  return parts;
}

json post_feedback(const std::string& endpoint, const std::vector<FormPart>& parts) {
  if (endpoint.empty()) throw AppError("network", "no report endpoint is configured for this build");
  WebRequest request;
  request.url = endpoint;
  request.form = parts;
  request.max_body = size_t(64) << 10;
  request.timeout_seconds = 60;
  WebResponse response = web_fetch(request);
  // The status is handed on as received, so an HTTP error status does not throw here.
  return json{{"body", response.body}, {"status", response.status}};
}

}  // namespace velkin
