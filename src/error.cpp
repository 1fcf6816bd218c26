#include "error.hpp"

#include <cstring>

#include "quote.hpp"

namespace ostrel {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

Error Error::os(int err, std::string call) {
  Error e = Error::local(os_error_text(err));
  e.os_error = err;
  e.call = std::move(call);
  return e;
}

Error naming(const Error& error, const std::filesystem::path& path) {
  return error.with_message(quote::literal(path.string()) + ": " + error.message);
}

}  // namespace ostrel
