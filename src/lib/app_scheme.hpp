#pragma once
// The application's own origin in the web view: "velkin://app/..." answered
// from the embedded interface files, and which navigations the view may make.
#include <webkit2/webkit2.h>

#include <string>

#include "lib/assets.hpp"

namespace velkin {

// Registers the "velkin" scheme on the context (secure, CORS-enabled), served
// from `assets` with `content_security_policy` on every response. Both must
// outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets,
                         const std::string* content_security_policy);

// The view's "decide-policy" handler: the view stays on the application's
// page and opens no windows; links to the web, mail and phone go to the
// system's handlers. `window` (a GtkWindow*) parents them.
gboolean decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer window);

}  // namespace velkin
