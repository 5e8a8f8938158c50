/*
 * Runs the two steps of a self-update: asking the feed for an offer, and fetching and installing
 * the package that offer names. check_for_update hands back the manifest that download_and_install
 * later takes its URL and signature from. Failures travel as exceptions, so a failed step keeps
 * the later ones from running.
 */
#include "lib/update_service.hpp"

#include "lib/minisign.hpp"
#include "lib/update_install.hpp"
#include "lib/update_package.hpp"
#include "lib/web_fetch.hpp"

#ifndef VELKIN_UPDATE_ENDPOINT
#define VELKIN_UPDATE_ENDPOINT ""
#endif
#ifndef VELKIN_UPDATE_PUBKEY
#define VELKIN_UPDATE_PUBKEY ""
#endif

namespace velkin {

namespace {

AppError update_error(std::string message) { return AppError("update", std::move(message)); }

// 1 MiB for the feed's JSON and 512 MiB for the compressed package; web_fetch throws when a body
// would grow larger.
constexpr size_t kManifestLimit = size_t(1) << 20;
constexpr size_t kPackageLimit = size_t(512) << 20;

void require_settings(const UpdateSettings& s) {
  if (s.endpoint.empty()) throw update_error("no update feed is configured for this build");
  if (s.public_key.empty()) throw update_error("no update signing key is configured for this build");
}

}  // namespace

UpdateSettings build_update_settings() {
  UpdateSettings s;
  s.endpoint = VELKIN_UPDATE_ENDPOINT;
  s.public_key = VELKIN_UPDATE_PUBKEY;
  s.current_version = VELKIN_VERSION;
  return s;
}

std::optional<UpdateManifest> check_for_update(const UpdateSettings& settings) {
  require_settings(settings);
  // Read now, so a build with an unreadable key never offers an update it cannot install.
  parse_minisign_public_key(settings.public_key);
  WebRequest request;
  request.url = settings.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.max_body = kManifestLimit;
  WebResponse response = web_fetch(request);
  // Status 204 means there is no update. It must be tested before the parsing, since it passes the
  // 2xx check but has no body to read as JSON.
  if (response.status == 204) return std::nullopt;
  if (response.status < 200 || response.status > 299)
    throw update_error("the update feed answered with status " + std::to_string(response.status));
  // With exceptions turned off, a syntax error comes back as a discarded value and gets the error
  // text below.
  json manifest = json::parse(response.body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    throw update_error("the update feed's answer is not a JSON object");
  return read_update_manifest(manifest, settings.current_version, settings.platform);
}

void download_and_install(const UpdateSettings& settings, const UpdateManifest& update,
                          const std::filesystem::path& executable) {
  require_settings(settings);
  // Read before the download, so a bad key fails without fetching the package.
  MinisignKey key = parse_minisign_public_key(settings.public_key);
  WebRequest request;
  request.url = update.url;
  request.max_body = kPackageLimit;
  request.timeout_seconds = 30 * 60;
  WebResponse response = web_fetch(request);
  if (response.status < 200 || response.status > 299)
    throw update_error("the update download answered with status " + std::to_string(response.status));
  // Checks the bytes as received, before they are unpacked.
  verify_minisign(key, update.signature, response.body);
  install_update(executable, files_from_update_package(response.body));
}

}  // namespace velkin
