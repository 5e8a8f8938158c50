/*
 * Prepares WebKit for showing one local page at low memory cost. make_web_context sets the cache
 * model on WebKit's shared default context, and apply_web_settings then works on the settings
 * object it is given, switching features off one at a time.
 */
#include "lib/desktop_web_settings.hpp"

namespace velkin {

WebKitWebContext* make_web_context() {
  // The default context belongs to WebKit and is shared by the whole process, so callers must not
  // unref it.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_web_settings(WebKitSettings* settings, bool gpu) {
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Without a GPU, compositing would run on a software renderer.
  if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page cache holds earlier pages for back and forward navigation, which this window does not
  // have.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_offline_web_application_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_dns_prefetching(settings, FALSE);
}

}  // namespace velkin
