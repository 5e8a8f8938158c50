/*
 * Connects WebKit's custom scheme to the embedded interface files and decides which navigations
 * the view may make. Registration gives WebKit a small heap object that comes back as user data
 * with each request; the handler lets serve_asset work out the answer and wraps it in a WebKit
 * response. The navigation handler is separate and shares no state with the scheme.
 */
#include "lib/app_scheme.hpp"

#include <libsoup/soup.h>

#include "lib/commands.hpp"

namespace velkin {

namespace {

// Borrows both pointers: deleting this object, which WebKit triggers through the callback given at
// registration, leaves the table and the policy text alone.
struct SchemeSource {
  const AssetTable* assets;
  const std::string* content_security_policy;
};

// Failures take the same path as files, so a 404 or 500 also carries the security policy and the
// other headers.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* source = static_cast<SchemeSource*>(data);
  AssetResponse r = serve_asset(*source->assets, webkit_uri_scheme_request_get_uri(request));
  gsize size = r.body.size();
  // Copies the body, because `r` dies with this function while WebKit may still be reading the
  // stream.
  GBytes* bytes = g_bytes_new(r.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  // Drops the parameters: "text/html; charset=utf-8" becomes "text/html", and a type without a
  // semicolon stays whole.
  std::string mime = r.content_type.substr(0, r.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The page reads the type from the headers too (WebAssembly streaming
  // compilation insists on it).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Security-Policy", source->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Gives up only the local references. `headers` is absent here because the response already owns
  // it.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable* assets,
                         const std::string* content_security_policy) {
  webkit_web_context_register_uri_scheme(context, "velkin", &on_scheme_request,
                                         new SchemeSource{assets, content_security_policy},
                                         [](gpointer data) { delete static_cast<SchemeSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velkin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velkin");
}

// Returning FALSE leaves the decision to WebKit's default; TRUE says it has been settled here.
gboolean decide_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer window) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Anything that is neither a link click nor a new window, such as a reload, is left to WebKit.
  if (!link && !new_window) return FALSE;
  if (!new_window && target.rfind("velkin://app/", 0) == 0) return FALSE;
  // Links to the web, mail and phone go to the system's handlers; the view
  // itself never leaves the application's page or opens other windows.
  if (url_in_opener_scope(target))
    gtk_show_uri_on_window(GTK_WINDOW(window), target.c_str(), GDK_CURRENT_TIME, nullptr);
  // Reached whether or not something was opened: a clicked ftp: link is simply dropped.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace velkin
