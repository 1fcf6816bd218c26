#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"

// A system library opened while the program runs, rather than linked: one
// the first frame does not need is then neither mapped nor relocated before
// it. Its functions are looked up by name into typed slots.
namespace ostrel::shared_library {

class Loader {
 public:
  // Opens `file` (a name the dynamic loader looks up). `what` names the
  // library in messages: "Cannot load {what}: ...".
  static Result<Loader> open(const char* file, std::string_view what);

  // Looks `name` up into `slot`; the first name that is missing is kept for `done`.
  template <class F>
  void find(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(symbol(name));
    if (!slot && missing_.empty()) missing_ = name;
  }

  // Fails, and closes the library again, when a name was missing; otherwise
  // the library stays loaded for the rest of the run, as its functions are
  // called until exit.
  Result<void> done();

 private:
  Loader(void* handle, std::string file, std::string_view what)
      : handle_(handle), file_(std::move(file)), what_(what) {}
  void* symbol(const char* name) const;

  void* handle_;
  std::string file_;
  std::string what_;
  std::string missing_;
};

// What `load` gives the first time, kept for the process: every later call
// gives the same answer. A function-local static is initialised once, and
// callers on other threads wait for it.
template <class Api, class Load>
Result<const Api*> once(Load load) {
  static const Result<Api> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace ostrel::shared_library
