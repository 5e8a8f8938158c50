#pragma once
// The text/event-stream parser: bytes in, dispatched events out. Keeps its
// state across chunks, so a line or an event may arrive in any number of
// pieces.
#include <cstddef>
#include <string>
#include <vector>

namespace velkin {

struct SseEvent {
  std::string event;
  std::string data;
  std::string last_event_id;
  bool operator==(const SseEvent&) const = default;
};

class SseParser {
 public:
  // Feeds one chunk; appends the events it completed, in order.
  void feed(const char* data, size_t size, std::vector<SseEvent>& out);
  void feed(std::string_view chunk, std::vector<SseEvent>& out) { feed(chunk.data(), chunk.size(), out); }

 private:
  void end_line(std::vector<SseEvent>& out);
  void dispatch(std::vector<SseEvent>& out);

  std::string line_;        // bytes of the current line
  bool after_cr_ = false;   // the last line ended with a CR
  bool first_line_ = true;  // a leading byte order mark is dropped
  std::string data_;
  std::string event_type_;
  std::string last_event_id_;
};

}  // namespace velkin
