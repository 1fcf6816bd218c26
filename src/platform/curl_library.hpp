#pragma once

#include <curl/curl.h>

#include "error.hpp"

// The HTTP client library, loaded on first use rather than at start: it and
// the two dozen libraries it needs would otherwise be mapped and relocated
// before the first frame of every run, network or not.
namespace ostrel::curl_library {

// The client's functions this program calls.
struct Api {
  CURLcode (*global_init)(long flags);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* handle);
  CURLUcode (*url_set)(CURLU* handle, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart part, char** content, unsigned int flags);
  void (*free)(void* pointer);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  CURLcode (*easy_pause)(CURL* handle, int bitmask);
  const char* (*easy_strerror)(CURLcode code);
  void (*easy_cleanup)(CURL* handle);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned int extra_count, int timeout_ms, int* ret);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The library of the program's build, loaded and initialised once; every
// later call gives the same answer. Safe from any thread.
Result<const Api*> get();

// Loads the library from `file` (a name the dynamic loader looks up) and
// finds every function, without initialising it; for tests.
Result<Api> load(const char* file);

}  // namespace ostrel::curl_library
