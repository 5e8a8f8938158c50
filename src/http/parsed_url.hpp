#pragma once
// An absolute URL as the transport's parser reads it. The normalised form
// percent-encodes what a browser would in the path, query and fragment, and
// writes the scheme and host in lower case.
#include <optional>
#include <string>

namespace velkin {

class ParsedUrl {
 public:
  ParsedUrl();
  ~ParsedUrl();
  ParsedUrl(const ParsedUrl& other);
  ParsedUrl& operator=(const ParsedUrl& other);

  // Parses an absolute URL; on failure fills the parser's error text.
  static std::optional<ParsedUrl> parse(const std::string& text, std::string& error);
  // Resolves a reference (relative or absolute) against this URL.
  std::optional<ParsedUrl> resolve(const std::string& reference, std::string& error) const;

  std::string text() const;    // normalised form
  std::string scheme() const;  // lower case
  std::string host() const;    // "" when none
  int port() const;            // the scheme's default when none is written
  bool same_origin(const ParsedUrl& other) const;

 private:
  void* handle_ = nullptr;  // CURLU*
};

}  // namespace velkin
