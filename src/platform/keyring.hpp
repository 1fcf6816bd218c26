#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

// Generic secrets of the user's default keyring (the Secret Service), each
// addressed by a service and an account name.
namespace ostrel::keyring {

// Failures carry the keyring's text; a name the keyring cannot take at all
// has the code codes::kKeyringUnaddressable, a refusal of the keyring none.

// Adds the item, or replaces the secret of the one already there.
Result<void> store(std::string_view service, std::string_view account, std::string_view secret);

// The stored bytes; none when there is no such item.
Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account);

// Deletes the item; true when one was there.
Result<bool> remove(std::string_view service, std::string_view account);

}  // namespace ostrel::keyring
