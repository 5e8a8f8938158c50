/*
 * Sets up the message path between page and host and carries the answers back. add_page_bridge
 * installs the scripts and the handler; each call received can then be wrapped in a PendingAnswer,
 * which keeps WebKit's reply object alive until send returns a string to the page.
 */
#include "lib/page_bridge.hpp"

#include <webkit2/webkit2.h>

#include "bridge_scripts.hpp"
#include "lib/gtk_glue.hpp"

namespace velkin {

namespace {

const char* const kBridgeWorld = "velkin-bridge";
// Where the bridge scripts are injected.
const char* const kAppPages[] = {"velkin://app/*", nullptr};

}  // namespace

void add_page_bridge(WebKitUserContentManager* content) {
  for (WebKitUserScript* script :
       {webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kAppPages, nullptr),
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr)}) {
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference, so the one from creation is released here.
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velkin", kBridgeWorld);
}

// Takes its own references, so the answer can be sent after the signal handler that received the
// call has returned.
PendingAnswer::PendingAnswer(WebKitScriptMessageReply* r, JSCContext* c)
    : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

PendingAnswer::~PendingAnswer() {
  // The pointers are copied into the closure because this object is already gone when the main
  // loop runs it.
  on_main([r = reply, c = context] {
    webkit_script_message_reply_unref(r);
    g_object_unref(c);
  });
}

void PendingAnswer::send(const std::string& text) {
  // Passing the bytes with their length keeps text with embedded NUL characters whole, where a C
  // string would end at the first one.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace velkin
