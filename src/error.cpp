#include "error.hpp"

#include "platform/fd.hpp"
#include "quote.hpp"

namespace ostrel {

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
