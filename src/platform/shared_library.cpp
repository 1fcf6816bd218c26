/*
 * Wraps dlopen and dlsym for Loader. RTLD_NOW resolves all of the library's own references when it
 * opens, so a broken library fails here rather than at a later call. RTLD_LOCAL keeps its symbols
 * from resolving references in libraries loaded afterwards.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace ostrel::shared_library {

Result<Loader> Loader::open(const char* file, std::string_view what) {
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = ::dlerror();
    return fail(ErrorKind::Local,
                "Cannot load " + std::string(what) + ": " + (text ? std::string(text) : std::string("unknown reason")));
  }
  return Loader(handle, file, what);
}

void* Loader::symbol(const char* name) const { return ::dlsym(handle_, name); }

Result<void> Loader::done() {
  if (missing_.empty()) return {};
  ::dlclose(handle_);
  return fail(ErrorKind::Local, "Cannot load " + what_ + ": " + file_ + " lacks " + missing_);
}

}  // namespace ostrel::shared_library
