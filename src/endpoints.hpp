#pragma once

#include <string_view>

// Paths on the website origin; every request goes to the compiled-in origin.
namespace ostrel::endpoints {

inline constexpr std::string_view kAuthorize = "/api/auth/updater/authorize";
inline constexpr std::string_view kAuthorizeRegister = "/api/auth/updater/authorize/register";
inline constexpr std::string_view kToken = "/api/auth/updater/token";
inline constexpr std::string_view kDeviceCode = "/api/auth/device/code";
inline constexpr std::string_view kPasswordLogin = "/api/auth/updater/login";
inline constexpr std::string_view kRevokeSelf = "/api/updater/revoke-self";
inline constexpr std::string_view kManifest = "/api/updater/manifest";

// Every request that carries a scope asks for this one.
inline constexpr std::string_view kScope = "updater:read";

}  // namespace ostrel::endpoints
