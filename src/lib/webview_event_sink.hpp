#pragma once
// Engine events for the page: every payload goes to the web view as the
// event "vn-event", in the order emitted.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/event_sink.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace velkin {

// The queue between the emitting threads and the GTK main thread. Events are
// delivered in batches from an idle callback of the main loop.
class EventPump : public std::enable_shared_from_this<EventPump> {
 public:
  // Main thread only; events queued before a view is attached are dropped.
  void attach(WebKitWebView* view);
  // Any thread; never blocks on the main loop.
  void push(std::string payload_json);
  // Main thread: evaluates the queued events in the page.
  void flush();

 private:
  std::mutex mutex_;
  std::vector<std::string> queue_;
  bool scheduled_ = false;
  WebKitWebView* view_ = nullptr;  // touched on the main thread only
};

class WebviewEventSink : public EventSink {
 public:
  explicit WebviewEventSink(std::shared_ptr<EventPump> pump) : pump_(std::move(pump)) {}
  void emit(json payload) override;

 private:
  std::shared_ptr<EventPump> pump_;
};

}  // namespace velkin
