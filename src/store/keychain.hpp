#pragma once
// The key store: password items named by service (the application
// identifier) and account, kept in the desktop's Secret Service. Calls never
// prompt and never hang: without a session bus or an unlocked keyring they
// fail at once.
#include <optional>
#include <string>

namespace velkin {

struct KeychainError {
  enum Kind { NoEntry, BadEncoding, Other };
  Kind kind = Other;
  std::string message;
};

class KeychainEntry {
 public:
  KeychainEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  // The item's text. Throws KeychainError (NoEntry when there is no item,
  // BadEncoding "Data is not UTF-8 encoded" when its secret is not text).
  std::string get_password() const;
  // Creates the item or replaces its text. Throws KeychainError.
  void set_password(const std::string& text) const;
  // Deletes the item. Throws KeychainError (NoEntry when there was none).
  void delete_password() const;

  const std::string& account() const { return account_; }

 private:
  std::string service_;
  std::string account_;
};

// The item of this application for an account; only names it.
KeychainEntry keychain_entry(const std::string& account);

}  // namespace velkin
