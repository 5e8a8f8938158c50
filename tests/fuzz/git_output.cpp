// What git prints: the first line is the folder relative to the work tree,
// the rest git's output, read as status, as log and as a failure.
#include "fuzz/fuzz_support.hpp"
#include "git/git_text.hpp"
#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [rel_dir, output] = fuzz::split_line(fuzz::text(data, size));
  (void)velkin::git::parse_status(output, rel_dir);
  (void)velkin::git::parse_git_log(velkin::lossy_utf8(output), rel_dir);
  velkin::git::GitOutput failed{std::string(output), velkin::lossy_utf8(rel_dir), false};
  (void)velkin::git::classify_git_error("status", failed);
  (void)velkin::git::is_valid_revision(output);
  (void)velkin::git::is_plain_relative_path(output);
  (void)velkin::git::strip_rel_dir(rel_dir, output);
  (void)velkin::git::parse_unsigned(output);

  // Redacting twice changes nothing more: no user information is left for a
  // second pass to find. (Git's output reaches it as text, read lossily.)
  std::string redacted = velkin::git::redact_credentials(velkin::lossy_utf8(output));
  fuzz::require(velkin::git::redact_credentials(redacted) == redacted);
  return 0;
}
