#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace ostrel::browser {

// Shows a page in the user's default browser; callable from any thread.
using BrowserOpener = std::function<void(std::string_view url)>;

// Starts the desktop's opener with the address and returns at once. Only
// http and https addresses are passed on: anything else could be read by
// the opener as an option or a local file. Failures are dropped silently.
void open_url(std::string_view url);

// The same with another opener program, started as `opener url`.
void open_url_with(const std::filesystem::path& opener, std::string_view url);

}  // namespace ostrel::browser
