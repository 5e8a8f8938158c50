/*
 * Carries event payloads from any thread to the page as script calls on the main loop. Emitting
 * serialises the payload and queues it; the first push into an idle pump schedules one flush,
 * which takes everything queued by then.
 */
#include "lib/webview_event_sink.hpp"

#include <webkit2/webkit2.h>

#include "base/json_text.hpp"

namespace velkin {

namespace {
// One script stays below this size; longer batches are split in order.
constexpr size_t kScriptLimit = 4 * 1024 * 1024;
}  // namespace

void EventPump::attach(WebKitWebView* view) { view_ = view; }

void EventPump::push(std::string payload_json) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(payload_json));
  if (scheduled_) return;
  scheduled_ = true;
  // This heap-held reference keeps the pump alive until the idle source is gone; GLib then calls
  // the deleter.
  auto* self = new std::shared_ptr<EventPump>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<EventPump>*>(data))->flush();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<EventPump>*>(data); });
}

void EventPump::flush() {
  std::vector<std::string> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the queue and clearing the flag under one lock means a later push schedules its own
    // flush, so no event is stranded.
    batch.swap(queue_);
    scheduled_ = false;
  }
  if (!view_ || batch.empty()) return;
  const std::string head = "window.__VELKIN_HOST__&&window.__VELKIN_HOST__.__deliver([";
  const std::string tail = "]);";
  std::string script;
  auto send = [&] {
    if (script.empty()) return;
    script += tail;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    script.clear();
  };
  for (const auto& payload : batch) {
    // A payload that alone exceeds the limit is still sent, in a script of its own.
    if (!script.empty() && script.size() + payload.size() > kScriptLimit) send();
    script += script.empty() ? head : ",";
    script += "[\"vn-event\",";
    script += payload;
    script += "]";
  }
  send();
}

void WebviewEventSink::emit(json payload) {
  try {
    pump_->push(dump_json(payload));
  } catch (...) {
    // A payload that cannot be written or queued is dropped.
  }
}

}  // namespace velkin
