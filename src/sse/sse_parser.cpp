/*
 * Cuts incoming bytes into lines and gathers their fields until a blank line turns them into one
 * event. feed finds the line ends, end_line stores a field or, on a blank line, calls dispatch.
 * Events without data are not reported.
 */
#include "sse/sse_parser.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace velkin {

void SseParser::feed(const char* data, size_t size, std::vector<SseEvent>& out) {
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (after_cr_) {
        after_cr_ = false;  // the LF of a CR LF pair
        continue;
      }
      end_line(out);
    } else if (c == '\r') {
      end_line(out);
      // The line ends at the CR at once; the flag makes feed skip an LF that follows, even in the
      // next chunk.
      after_cr_ = true;
    } else {
      after_cr_ = false;
      line_ += c;
    }
  }
}

void SseParser::end_line(std::vector<SseEvent>& out) {
  std::string_view bytes = line_;
  if (first_line_) {
    first_line_ = false;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  }
  // Decoded once the line is whole, so a character split between chunks stays intact.
  const std::string line = lossy_utf8(bytes);
  line_.clear();

  if (line.empty()) {
    dispatch(out);
    return;
  }
  if (line.front() == ':') return;  // a comment

  std::string_view name = line;
  std::string_view value;
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    name = std::string_view(line).substr(0, colon);
    value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }

  if (name == "data") {
    data_.append(value);
    data_ += '\n';
  } else if (name == "event") {
    event_type_.assign(value);
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_event_id_.assign(value);
  }
  // Every other field, "retry" included, is ignored.
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
  if (data_.empty()) {
    // The type is dropped, but the last id stays.
    event_type_.clear();
    return;
  }
  data_.pop_back();  // the line feed after the last data line
  SseEvent ev;
  ev.event = event_type_.empty() ? "message" : std::move(event_type_);
  ev.data = std::move(data_);
  // Copied, not moved: later events without an id field carry it too.
  ev.last_event_id = last_event_id_;
  data_.clear();
  event_type_.clear();
  out.push_back(std::move(ev));
}

}  // namespace velkin
