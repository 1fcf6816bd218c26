#include "platform/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace ostrel::curl_library {
namespace {

// The file of the client's stable interface, the one the headers describe.
constexpr const char* kFile = "libcurl.so.4";

std::string loader_text() {
  const char* text = ::dlerror();
  return text ? text : "unknown reason";
}

}  // namespace

Result<Api> load(const char* file) {
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail(ErrorKind::Local, "Cannot load the HTTP client library: " + loader_text());
  Api api{};
  std::string missing;
  auto find = [&]<class F>(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(::dlsym(library, name));
    if (!slot && missing.empty()) missing = name;
  };
  find(api.global_init, "curl_global_init");
  find(api.url, "curl_url");
  find(api.url_cleanup, "curl_url_cleanup");
  find(api.url_set, "curl_url_set");
  find(api.url_get, "curl_url_get");
  find(api.free, "curl_free");
  find(api.easy_init, "curl_easy_init");
  find(api.easy_setopt, "curl_easy_setopt");
  find(api.easy_getinfo, "curl_easy_getinfo");
  find(api.easy_pause, "curl_easy_pause");
  find(api.easy_strerror, "curl_easy_strerror");
  find(api.easy_cleanup, "curl_easy_cleanup");
  find(api.multi_init, "curl_multi_init");
  find(api.multi_add_handle, "curl_multi_add_handle");
  find(api.multi_remove_handle, "curl_multi_remove_handle");
  find(api.multi_perform, "curl_multi_perform");
  find(api.multi_info_read, "curl_multi_info_read");
  find(api.multi_poll, "curl_multi_poll");
  find(api.multi_cleanup, "curl_multi_cleanup");
  find(api.slist_append, "curl_slist_append");
  find(api.slist_free_all, "curl_slist_free_all");
  if (!missing.empty()) {
    ::dlclose(library);
    return fail(ErrorKind::Local, "Cannot load the HTTP client library: " + std::string(file) + " lacks " + missing);
  }
  // Kept loaded for the rest of the run: its functions are called until exit.
  return api;
}

Result<const Api*> get() {
  // A function-local static is initialised once, and callers on other
  // threads wait for it.
  static const Result<Api> loaded = []() -> Result<Api> {
    auto api = load(kFile);
    if (!api) return api;
    if (const CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      return fail(ErrorKind::Local, std::string("Cannot start the HTTP client library: ") + api->easy_strerror(code));
    }
    return api;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace ostrel::curl_library
