/*
 * Loads the HTTP client library at run time by file name, resolves each function the program uses
 * into the Api table of pointers, and starts the library once for the whole process. `load` only
 * opens the library and resolves names; `get` wraps `load` in shared_library::once, so the first
 * call loads it and runs global_init, and every later call gets that same result.
 */
#include "platform/curl_library.hpp"

#include <string>

#include "platform/shared_library.hpp"

namespace ostrel::curl_library {
namespace {

// The file of the client's stable interface, the one the headers describe.
constexpr const char* kFile = "libcurl.so.4";

}  // namespace

Result<Api> load(const char* file) {
  auto library = OSTREL_TRY(shared_library::Loader::open(file, "the HTTP client library"));
  Api api{};
  library.find(api.global_init, "curl_global_init");
  library.find(api.url, "curl_url");
  library.find(api.url_cleanup, "curl_url_cleanup");
  library.find(api.url_set, "curl_url_set");
  library.find(api.url_get, "curl_url_get");
  library.find(api.free, "curl_free");
  library.find(api.easy_init, "curl_easy_init");
  library.find(api.easy_setopt, "curl_easy_setopt");
  library.find(api.easy_getinfo, "curl_easy_getinfo");
  library.find(api.easy_pause, "curl_easy_pause");
  library.find(api.easy_strerror, "curl_easy_strerror");
  library.find(api.easy_cleanup, "curl_easy_cleanup");
  library.find(api.multi_init, "curl_multi_init");
  library.find(api.multi_add_handle, "curl_multi_add_handle");
  library.find(api.multi_remove_handle, "curl_multi_remove_handle");
  library.find(api.multi_perform, "curl_multi_perform");
  library.find(api.multi_info_read, "curl_multi_info_read");
  library.find(api.multi_poll, "curl_multi_poll");
  library.find(api.multi_cleanup, "curl_multi_cleanup");
  library.find(api.slist_append, "curl_slist_append");
  library.find(api.slist_free_all, "curl_slist_free_all");
  // The individual finds return nothing here; the table is returned only if done() succeeds, after
  // every lookup has run.
  OSTREL_TRY(library.done());
  return api;
}

Result<const Api*> get() {
  return shared_library::once<Api>([]() -> Result<Api> {
    auto api = load(kFile);
    if (!api) return api;
    // global_init runs inside the once-wrapper, before any other function of the table is handed
    // out; a non-OK code becomes a Local failure carrying the library's own text for it.
    if (const CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      return fail(ErrorKind::Local, std::string("Cannot start the HTTP client library: ") + api->easy_strerror(code));
    }
    return api;
  });
}

}  // namespace ostrel::curl_library
