#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Generic secrets of the user's default keyring (the Secret Service), each
// addressed by a service and an account name.
namespace ostrel::keyring {

struct Failure {
  // True when the entry could not be addressed at all (a name the keyring
  // cannot take); false when the keyring itself refused the operation.
  bool unaddressable = false;
  std::string text;
};

// Adds the item, or replaces the secret of the one already there.
std::expected<void, Failure> store(std::string_view service, std::string_view account, std::string_view secret);

// The stored bytes; none when there is no such item.
std::expected<std::optional<std::string>, Failure> lookup(std::string_view service, std::string_view account);

// Deletes the item; true when one was there.
std::expected<bool, Failure> remove(std::string_view service, std::string_view account);

}  // namespace ostrel::keyring
