#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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
  // The system's errno and the call that failed, when a system call did:
  // lets a caller tell a full disk from a refused permission without the text.
  int os_error = 0;
  std::string call;

  Error() = default;
  Error(ErrorKind k, std::string c, std::string m) : code(std::move(c)), message(std::move(m)), kind(k) {}

  static Error local(std::string message) { return Error(ErrorKind::Local, {}, std::move(message)); }

  // A failed system call: kind Local, empty code, the errno's text as the message.
  static Error os(int err, std::string call = {});

  // Same message, another area: how callers re-label a failure they pass on.
  Error relabel(ErrorKind k) const& {
    Error e(k, {}, message);
    e.os_error = os_error;
    e.call = call;
    return e;
  }

  // Same code and system cause, a new message: for wrapping the text in context.
  Error with_message(std::string m) const& {
    Error e = *this;
    e.message = std::move(m);
    return e;
  }
};

// strerror text for an errno value, safe to call from any thread.
std::string os_error_text(int err);

// Displaying an error shows its message alone.
inline std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.message; }

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message, std::string code = {}) {
  return std::unexpected(Error(kind, std::move(code), std::move(message)));
}

// The same failure, its text naming the file or folder it is about, for
// where the system's text alone would leave the user nothing to act on.
Error naming(const Error& error, const std::filesystem::path& path);

inline std::unexpected<Error> os_failure(int err, std::string call = {}) {
  return std::unexpected(Error::os(err, std::move(call)));
}

}  // namespace ostrel

namespace ostrel::detail {
template <class T>
T try_value(Result<T>&& result) {
  return std::move(*result);
}
inline void try_value(Result<void>&&) {}
}  // namespace ostrel::detail

// The value of a Result-valued expression; its failure is returned from the
// enclosing function, which must return some Result<U>. A GNU statement
// expression (g++ and clang have it), so that
// `auto text = OSTREL_TRY(read_text(path));` reads as one step; with
// Result<void> it is a statement. `__extension__` exempts this one use from
// -Wpedantic, which the build keeps on for everything else.
#define OSTREL_TRY(expr)                                                      \
  __extension__({                                                             \
    auto ostrel_try_ = (expr);                                                \
    if (!ostrel_try_) return std::unexpected(std::move(ostrel_try_).error()); \
    ::ostrel::detail::try_value(std::move(ostrel_try_));                      \
  })
