#pragma once
// One blocking HTTP exchange with the maker's servers (the update feed, its
// packages and the issue-report endpoint), made with libcurl off the
// window's thread. Only http and https URLs are followed.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkin {

// One part of a multipart form: a text field, or a file with its name and type.
struct FormPart {
  std::string name;
  std::string value;  // the text, or the file's bytes
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct WebRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // A POST of these parts as multipart/form-data when set; else a GET.
  std::optional<std::vector<FormPart>> form;
  // The answer's body may not be larger.
  size_t max_body = size_t(1) << 20;
  long timeout_seconds = 60;
};

struct WebResponse {
  long status = 0;
  std::string body;
};

// Throws AppError "network" with libcurl's text when no answer arrives (and
// when the body is larger than allowed).
WebResponse web_fetch(const WebRequest& request);

}  // namespace velkin
