#include "error.hpp"

#include "platform/fd.hpp"

namespace ostrel {

Error Error::os(int err, std::string call) {
  Error e = Error::local(os_error_text(err));
  e.os_error = err;
  e.call = std::move(call);
  return e;
}

}  // namespace ostrel
