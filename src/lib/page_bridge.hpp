#pragma once
// The channel between the page and the host. The host's message handler lives
// in a script world of its own: the page's scripts, and the scripts of any
// frame inside it, run in the main world and cannot enter it; only the relay
// runs there, and only in the top frame of the application's own page. So no
// frame can reach the host. The bridge object the page calls is defined in the
// main world before the page's scripts run.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace velkin {

// Injects the relay and the bridge object into the application's pages and
// registers the "velkin" message handler in the relay's world. The caller
// connects "script-message-with-reply-received::velkin".
void add_page_bridge(WebKitUserContentManager* content);

// A pending answer to one page call; answered on the main thread.
struct PendingAnswer {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  PendingAnswer(WebKitScriptMessageReply* r, JSCContext* c);
  // The last reference may go on any thread; the web view's objects are
  // released on the main thread.
  ~PendingAnswer();
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  void send(const std::string& text);
};
using Answer = std::shared_ptr<PendingAnswer>;

}  // namespace velkin
