#include "browser.hpp"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "environment.hpp"
#include "platform/process.hpp"
#include "platform/url.hpp"

namespace ostrel::browser {

void open_url(std::string_view url) { open_url_with("/usr/bin/xdg-open", url); }

void open_url_with(const std::filesystem::path& opener, std::string_view url) {
  const auto parsed = url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
  // The parser's serialisation starts with the scheme, so the opener can never take it for an option.
  auto child = process::spawn({opener, {parsed->href()}, environment::inherited(), false});
  if (!child) return;
  // The opener may wait for the browser; reap it elsewhere so the caller never does.
  auto owned = std::make_shared<process::Child>(std::move(*child));
  try {
    std::thread([owned]() noexcept { (void)owned->wait(); }).detach();
  } catch (const std::system_error&) {
    (void)owned->wait();  // no thread to spare: wait here rather than kill the opener
  }
}

}  // namespace ostrel::browser
