#pragma once

#include <string_view>

#include "error.hpp"
#include "tokens.hpp"

// The sign-in that runs inside the program: one request with the user's
// name, password and optional one-time code.
namespace ostrel::password_login {

Result<tokens::Issued> login(std::string_view origin, std::string_view client_id, std::string_view identifier,
                             std::string_view password, std::string_view one_time_code);

}  // namespace ostrel::password_login
