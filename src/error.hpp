#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <utility>

namespace ostrel {

// The area a failure arose in. Nothing branches on it; it records where.
enum class ErrorKind : std::uint8_t {
  Transport = 1,
  Redirect = 2,
  SignIn = 3,
  Manifest = 4,
  Download = 5,
  Archive = 6,
  Local = 7,
};

struct Error {
  std::string code;
  std::string message;
  ErrorKind kind = ErrorKind::Local;

  Error() = default;
  Error(ErrorKind k, std::string c, std::string m) : code(std::move(c)), message(std::move(m)), kind(k) {}

  static Error local(std::string message) { return Error(ErrorKind::Local, {}, std::move(message)); }

  // Same message, another area: how callers re-label a failure they pass on.
  Error relabel(ErrorKind k) const& { return Error(k, {}, message); }
};

// Displaying an error shows its message alone.
inline std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.message; }

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message, std::string code = {}) {
  return std::unexpected(Error(kind, std::move(code), std::move(message)));
}

}  // namespace ostrel
