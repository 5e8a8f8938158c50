#pragma once
// Posting an issue report to the maker's report endpoint for the page, which
// may reach no other server itself. The page builds the form's fields; the
// host only sends them, to the one endpoint fixed at build time.
#include <string>
#include <vector>

#include "base/app_error.hpp"
#include "lib/web_fetch.hpp"

namespace velkin {

// The endpoint this program was built with; "" when it has none.
std::string build_feedback_endpoint();

// The form's parts from the page's {"parts": [{"name", "value"} or {"name",
// "filename", "type", "base64"}]}, in order. Throws AppError
// "invalid_params" when they cannot be read.
std::vector<FormPart> read_feedback_parts(const json& args);

// Posts the parts as multipart/form-data; answers {"status", "body"} with
// the endpoint's status and body text. Throws AppError "network" when the
// endpoint cannot be reached or none is configured.
json post_feedback(const std::string& endpoint, const std::vector<FormPart>& parts);

}  // namespace velkin
